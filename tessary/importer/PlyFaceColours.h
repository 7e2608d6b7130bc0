// The colours a PLY file gives its faces, which the import library's PLY
// reader leaves out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tessary {

// Reads the red, green and blue (and alpha) properties of the file's face
// element, in any of the three PLY formats, into `rgba` (4 bytes per face, in
// the file's order; alpha 255 where the file gives none). Byte values are
// taken as they are, floating-point ones as 0 to 1. True with `rgba` empty
// when the faces have no colour; false, with the reason in `problem`, when
// the file gives colours that cannot be read.
bool ReadPlyFaceColours(const std::string& path, std::vector<std::uint8_t>& rgba, std::string& problem);

// The names of the properties of the PLY file's vertex element that name a
// colour channel (red, Red, diffuse_red, r, ... in any letter case), joined
// by ", "; empty when there are none. The import library reads only some
// spellings: a mesh without colours whose file names some has lost them.
std::string PlyVertexColourNames(const std::string& path);

}  // namespace tessary
