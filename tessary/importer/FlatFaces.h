// A mesh's polygons as one run of indices and the corners of each, the form
// the geometry builder reads besides the import library's faces.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tessary {

// Every count is 3 or more, and every index names one of the mesh's
// vertices.
struct FlatFaces {
  const unsigned* indices = nullptr;
  const std::uint8_t* counts = nullptr;
  std::size_t faces = 0;
};

}  // namespace tessary
