// A reader of its own for the commonest binary PLY file: positions (with
// or without normals and colours) and polygons (with or without colours),
// nothing else. The import library's PLY reader keeps every value
// of such a file in small objects of their own before it makes the mesh,
// which costs most of the time a large mesh takes to read; this one reads
// the positions straight into the mesh and the polygons in one pass.
#pragma once

#include "FlatFaces.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct aiScene;

namespace tessary {

// A plain PLY file's scene: one mesh, whose faces are kept here, in the form
// the geometry builder reads, instead of in the mesh.
struct PlainPly {
  std::unique_ptr<aiScene> scene;
  FlatFaces faces;
  // Red, green, blue and alpha of each face, when the file gives them.
  std::vector<std::uint8_t> faceColours;
};

// The scene the import library makes of the file (but for where the faces
// are kept), when the file is a
// little-endian binary PLY whose header holds (besides comments) just
//   element vertex N   with   property float x, y, z (and nx, ny, nz)
//                             (and uchar red, green, blue (and alpha))
//   element face M     with   property list uchar int vertex_indices
//                             (and uchar red, green, blue (and alpha))
// (uint8 for uchar, uint, int32 or uint32 for int, vertex_index for
// vertex_indices), N and M not zero, every face has 3 or more corners, every
// index names a vertex and the faces end the file. Null for any other
// file, which the import library then reads (and judges) as before.
std::unique_ptr<PlainPly> ReadPlainPly(const std::string& path);

}  // namespace tessary
