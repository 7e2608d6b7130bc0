// A triangle as Coin hands it to a callback, placed in the scene, with its
// area: shared by every reader that measures what a document shows.
#pragma once

#include <Inventor/SbLinear.h>
#include <Inventor/SoPrimitiveVertex.h>

#include <cmath>

namespace tessary::check {

// Places the corners of a, b and c by `model` into `p` and returns the
// triangle's area, worked out in double: float cross products lose the area
// of thin triangles.
inline double PlaceTriangle(const SbMatrix& model, const SoPrimitiveVertex* a, const SoPrimitiveVertex* b,
                            const SoPrimitiveVertex* c, SbVec3f (&p)[3]) {
  model.multVecMatrix(a->getPoint(), p[0]);
  model.multVecMatrix(b->getPoint(), p[1]);
  model.multVecMatrix(c->getPoint(), p[2]);
  const double u[3] = {double(p[1][0]) - p[0][0], double(p[1][1]) - p[0][1], double(p[1][2]) - p[0][2]};
  const double v[3] = {double(p[2][0]) - p[0][0], double(p[2][1]) - p[0][1], double(p[2][2]) - p[0][2]};
  const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  return 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
}

}  // namespace tessary::check
