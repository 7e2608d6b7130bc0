// Reading screenshots in tests: the mean colour of a part of a picture.
#pragma once

#include <array>
#include <cstddef>

#include "TextureImage.h"

namespace tsy_test {

// The mean colour of the rectangle [x0, x1) x [y0, y1) of `picture`.
inline std::array<double, 3> Mean(const tessary::image::Pixels& picture, int x0, int y0, int x1, int y1) {
  std::array<double, 3> sum{};
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const std::size_t at = 4 * (static_cast<std::size_t>(y) * picture.width + x);
      for (int c = 0; c < 3; ++c) sum[c] += picture.rgba[at + c];
    }
  }
  for (double& s : sum) s /= static_cast<double>((x1 - x0) * (y1 - y0));
  return sum;
}

}  // namespace tsy_test
