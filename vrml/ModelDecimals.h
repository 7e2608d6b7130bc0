// The decimals a model's size needs: shared by the writer, which rounds the
// compact form's points to them, and by the check, which must know how far
// that rounding may have moved a point.
#pragma once

#include <cmath>

#include "NumberFormat.h"

namespace vrml {

// The fewest decimals that keep every point of a model `diagonal` across
// within a millionth of that of its place: the smallest d with
// 0.5 * 10^-d * sqrt(3) <= 1e-6 * diagonal (a rounded coordinate moves by
// at most half a step, a point by sqrt(3) times that), at most
// kMaxPrecision. A diagonal that is 0 or not finite is taken as 1.
inline int DecimalsForSize(double diagonal) {
  if (!std::isfinite(diagonal) || diagonal <= 0.0) diagonal = 1.0;
  const double bound = 1e-6 * diagonal;
  int decimals = 0;
  double halfStep = 0.5 * std::sqrt(3.0);  // sqrt(3) times half of 10^-decimals
  while (decimals < kMaxPrecision && halfStep > bound) {
    ++decimals;
    halfStep /= 10.0;
  }
  return decimals;
}

}  // namespace vrml
