// A mesh's polygons as one run of indices and the corners of each, the form
// the geometry builder reads besides the import library's faces.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace tessary {

// Every count is 3 or more, and every index names one of the mesh's
// vertices.
struct FlatFaces {
  std::unique_ptr<unsigned[]> indices;  // of every face, one after another
  std::vector<std::uint8_t> counts;     // the corners of each face
  // Gives the memory back once the faces have been read: none are left.
  void Release() {
    indices.reset();
    std::vector<std::uint8_t>().swap(counts);
  }
};

}  // namespace tessary
