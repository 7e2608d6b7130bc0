// Opens models in the common 3-D formats (OBJ, glTF, COLLADA, PLY, STL, 3DS,
// FBX and every other format the import library reads) as the same in-memory
// model the stand-in loads from its own ".tsym" files, so that nothing
// reading the model through the TS* calls can tell the difference. How the
// formats map onto the model is described in docs/import.md.
#pragma once

#include "ModelStore.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tessary {

// True when the path names a file in the stand-in's own format: its
// extension is ".tsym", in any letter case. Such files go to LoadModelFile;
// every other file goes to ImportModelFile.
bool IsOwnModelPath(std::string_view path);

// Reads the file at path (UTF-8) with the import library, which picks its
// reader by the file's extension (and, failing that, its contents). On
// failure returns null and sets error to "<path>: <reason>", where the reason
// is the import library's own when it gives one. Never throws.
//
// Texture images embedded in the file are written to a folder of their own
// under the system's temporary folder; the model owns that folder and
// removes it when it is destroyed.
std::unique_ptr<Model> ImportModelFile(const std::string& path, std::string& error);

// What becomes of the import library's reading of the file once the model
// is made: freed, or left for the end of the process (a process that ends
// right after the import need not free its many small blocks one by one).
enum class LibrarySceneAfterImport { Freed, LeftToProcessEnd };

// Same, appending what the import had to leave out (one line each) to
// `warnings`.
std::unique_ptr<Model> ImportModelFile(const std::string& path, std::string& error,
                                       std::vector<std::string>& warnings,
                                       LibrarySceneAfterImport scene = LibrarySceneAfterImport::Freed);

}  // namespace tessary
