// The files a model names are read only from the model's own folder and
// the folders below it, judged once "..", absolute paths and links are
// resolved: the importer's buffers and material libraries, and the
// textures of every model.
#pragma once

#include "ModelStore.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace tessary {

// The path, absolute, with "..", "." and links resolved as far as it exists
// ("dir/" as "dir").
std::filesystem::path ResolvedPath(const std::string& file, std::error_code& ec);

// Whether `file` lies in `folder` (a resolved path) or below it, once
// resolved.
bool InsideFolder(const std::filesystem::path& folder, const std::string& file);

// Where the image file a model names is: as given when absolute, else
// beside the model file. Paths written on another machine (absolute, or
// with back slashes) fall back to the bare file name beside the model.
std::string FindImageFile(const Model& model, const std::string& file);

// Leaves out the textures whose image (as FindImageFile finds it) lies
// outside the model's folder, or is reached through a link that leads out
// of it: their materials keep their colour. Adds a warning naming each
// (once). Images whose path starts with `ownFiles` (the importer's own
// folder of embedded images, when not empty) are the model's own.
void DropTexturesOutsideFolder(Model& model, const std::string& ownFiles, std::vector<std::string>& warnings);

}  // namespace tessary
