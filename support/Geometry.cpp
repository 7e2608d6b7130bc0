/*
 * Implements the vector helpers, the tolerance tests, the plane and line intersections and the
 * affine Transformation, whose identity flag lets each operation skip its arithmetic. Every
 * builder here except Identity clears both flags, so only a default Transformation takes the short
 * cut. Compose and Inverse keep the row-major m, the translation t and the trailing factor w
 * consistent, so that Compose(a, b) applied to p equals a applied after b. FromHost and ToHost
 * transpose the 3x3 block and turn the host weight into its reciprocal and back.
 */
#include "support/Geometry.h"

namespace ostra::utils {

bool Normalize(Vector3d& v) noexcept {
  const double sq = LengthSquared(v);
  // The negated test also sends a NaN length to the zero branch, since NaN compares false.
  if (!(sq > kLengthGuard)) {
    v = {};
    return false;
  }
  const double inv = 1.0 / std::sqrt(sq);
  v = {v.x * inv, v.y * inv, v.z * inv};
  return true;
}

bool NormalizeUnlessUnit(Vector3d& v) noexcept {
  // The guard applies to the squared length, so only vectors that are almost exactly unit are
  // skipped: a length of 1.00001 gives a squared length about 2e-5 away from 1, far above the
  // guard, so it is renormalized.
  if (std::fabs(LengthSquared(v) - 1.0) <= kLengthGuard) return true;
  return Normalize(v);
}

Vector3d Normalized(Vector3d v) noexcept {
  Normalize(v);
  return v;
}

bool SpanPlane(const Vector3d& a, const Vector3d& b) noexcept {
  const Vector3d c = Cross(Normalized(a), Normalized(b));
  // For unit vectors the cross product's length is the sine of their angle, so 1e-12 on its square
  // means an angle above about 1e-6 radians. A zero input normalizes to zero and yields false.
  return Dot(c, c) > 1e-12;
}

Vector3d Direction(const Point3d& p1, const Point3d& p2) noexcept { return Normalized(p2 - p1); }

bool EqualWithin(const Vector3d& a, const Vector3d& b, double tol) noexcept {
  const Vector3d d = a - b;
  // The per-coordinate tests reject cheaply, and the squared length tightens them. With 0.0009 on
  // every axis each coordinate passes, but the squared distance 2.43e-6 exceeds 1e-6, so the
  // result is false.
  return std::fabs(d.x) < tol && std::fabs(d.y) < tol && std::fabs(d.z) < tol &&
         LengthSquared(d) < tol * tol;
}

namespace {

bool CloseEachCoordinate(const Vector3d& a, const Vector3d& b) noexcept {
  return std::fabs(a.x - b.x) <= kLinearTolerance && std::fabs(a.y - b.y) <= kLinearTolerance &&
         std::fabs(a.z - b.z) <= kLinearTolerance;
}

}  // namespace

bool EqualOrOpposite(const Vector3d& a, const Vector3d& b) noexcept {
  // Raw coordinates are compared without scaling, so the tolerance is only meaningful for vectors
  // of similar, typically unit, length.
  return CloseEachCoordinate(a, b) || CloseEachCoordinate(a, -b);
}

Plane PlaneFromPoints(const Point3d& p1, const Point3d& p2, const Point3d& p3) noexcept {
  Plane plane;
  // Collinear points give a zero cross product, so the normal becomes zero and d becomes 0.
  plane.normal = Normalized(Cross(p2 - p1, p3 - p1));
  plane.d = -Dot(plane.normal, p1);
  return plane;
}

double DistanceToLine(const Point3d& p, const Line& line) noexcept {
  return Length(Cross(line.direction, p - line.point));
}

bool IsOnLine(const Point3d& p, const Line& line) noexcept {
  return DistanceToLine(p, line) < kLinearTolerance;
}

bool IntersectPlanes(const Plane& a, const Plane& b, Line& out) noexcept {
  const Vector3d cross = Cross(a.normal, b.normal);
  if (!IsNonZero(cross)) return false;
  const Vector3d direction = Normalized(cross);
  // With a unit normal, p0 = -d n lies on plane a. The vector toward lies in a and is
  // perpendicular to the line, so stepping along it from p0 stays in a until it meets b.
  const Point3d p0 = -a.d * a.normal;
  const Vector3d toward = Normalized(Cross(a.normal, direction));
  const double denom = Dot(b.normal, toward);
  // Nearly parallel normals give a tiny but nonzero cross product, which passes the exact test
  // above. They are caught here instead, by the small dot product.
  if (std::fabs(denom) < kSquaredTolerance) return false;
  const double s = -(Dot(b.normal, p0) + b.d) / denom;
  out.point = p0 + s * toward;
  out.direction = direction;
  return true;
}

bool IntersectLinePlane(const Line& line, const Plane& plane, Point3d& out) noexcept {
  const double denom = Dot(plane.normal, line.direction);
  if (std::fabs(denom) < kSquaredTolerance) return false;
  // Solves Dot(n, point + s direction) + d = 0 for s. For the plane z = 2 (n = (0,0,1), d = -2)
  // and a line from the origin along z, s = 2.
  const double s = -(Dot(plane.normal, line.point) + plane.d) / denom;
  out = line.point + s * line.direction;
  return true;
}

Transformation Transformation::FromHost(const double e[16]) noexcept {
  Transformation r;
  // Row r, column c of the host matrix is e[c*4 + r], so m[1] (row 0, column 1) reads e[4].
  r.m[0] = e[0];
  r.m[1] = e[4];
  r.m[2] = e[8];
  r.m[3] = e[1];
  r.m[4] = e[5];
  r.m[5] = e[9];
  r.m[6] = e[2];
  r.m[7] = e[6];
  r.m[8] = e[10];
  r.t = {e[12], e[13], e[14]};
  const double weight = e[15];
  // For example, e[15] = 2 gives w = 0.5, which halves every transformed point.
  r.w = (weight != 0.0 && std::isfinite(weight)) ? 1.0 / weight : 1.0;
  r.identity = false;
  r.pristine = false;
  return r;
}

void Transformation::ToHost(double e[16]) const noexcept {
  // With the flag set, the stored numbers are ignored.
  const Transformation& s = identity ? Transformation() : *this;
  e[0] = s.m[0];
  e[1] = s.m[3];
  e[2] = s.m[6];
  e[3] = 0.0;
  e[4] = s.m[1];
  e[5] = s.m[4];
  e[6] = s.m[7];
  e[7] = 0.0;
  e[8] = s.m[2];
  e[9] = s.m[5];
  e[10] = s.m[8];
  e[11] = 0.0;
  e[12] = s.t.x;
  e[13] = s.t.y;
  e[14] = s.t.z;
  // This undoes the reciprocal taken in FromHost, so a host weight round-trips.
  e[15] = 1.0 / s.w;
}

Transformation Transformation::Scale(double sx, double sy, double sz) noexcept {
  Transformation r;
  r.m[0] = sx;
  r.m[4] = sy;
  r.m[8] = sz;
  r.identity = false;
  r.pristine = false;
  return r;
}

Transformation Transformation::UniformScale(double s) noexcept { return Scale(s, s, s); }

Transformation Transformation::Translation(const Vector3d& offset) noexcept {
  Transformation r;
  r.t = offset;
  r.identity = false;
  r.pristine = false;
  return r;
}

Point3d Transformation::ApplyToPoint(const Point3d& p) const noexcept {
  if (identity) return p;
  // w scales the translated result as well, not only the matrix part.
  return {(m[0] * p.x + m[1] * p.y + m[2] * p.z + t.x) * w,
          (m[3] * p.x + m[4] * p.y + m[5] * p.z + t.y) * w,
          (m[6] * p.x + m[7] * p.y + m[8] * p.z + t.z) * w};
}

Vector3d Transformation::ApplyToVector(const Vector3d& v) const noexcept {
  if (identity) return v;
  return {(m[0] * v.x + m[1] * v.y + m[2] * v.z) * w, (m[3] * v.x + m[4] * v.y + m[5] * v.z) * w,
          (m[6] * v.x + m[7] * v.y + m[8] * v.z) * w};
}

Point3d Transformation::Origin() const noexcept { return identity ? Point3d{} : w * t; }

// w is included, so a weight of 0.5 halves each axis scale.
double Transformation::XScale() const noexcept { return Length(ApplyToVector({1, 0, 0})); }
double Transformation::YScale() const noexcept { return Length(ApplyToVector({0, 1, 0})); }
double Transformation::ZScale() const noexcept { return Length(ApplyToVector({0, 0, 1})); }

double Transformation::Determinant() const noexcept {
  if (identity) return 1.0;
  // The triple product of m's columns equals its determinant. w is not part of it.
  return Dot(Cross(XAxis(), YAxis()), ZAxis());
}

bool Transformation::IsIdentity(double tol) const noexcept {
  if (identity) return true;
  static constexpr double kUnit[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int i = 0; i < 9; ++i) {
    // The negated comparison makes a NaN entry fail the test.
    if (!(std::fabs(m[i] - kUnit[i]) <= tol)) return false;
  }
  return std::fabs(t.x) <= tol && std::fabs(t.y) <= tol && std::fabs(t.z) <= tol &&
         std::fabs(w - 1.0) <= tol;
}

bool Transformation::IsMirrored() const noexcept { return Determinant() < 0.0; }

bool Transformation::Inverse(Transformation& out) const noexcept {
  if (identity) {
    out = *this;
    return true;
  }
  const double det = Determinant();
  // A non-finite determinant is refused too, leaving out untouched.
  if (det == 0.0 || w == 0.0 || !std::isfinite(det)) return false;
  // Adjugate over determinant, with the uniform factor folded in.
  const double f = 1.0 / (det * w);
  Transformation r;
  r.m[0] = (m[4] * m[8] - m[5] * m[7]) * f;
  r.m[1] = (m[2] * m[7] - m[1] * m[8]) * f;
  r.m[2] = (m[1] * m[5] - m[2] * m[4]) * f;
  r.m[3] = (m[5] * m[6] - m[3] * m[8]) * f;
  r.m[4] = (m[0] * m[8] - m[2] * m[6]) * f;
  r.m[5] = (m[2] * m[3] - m[0] * m[5]) * f;
  r.m[6] = (m[3] * m[7] - m[4] * m[6]) * f;
  r.m[7] = (m[1] * m[6] - m[0] * m[7]) * f;
  r.m[8] = (m[0] * m[4] - m[1] * m[3]) * f;
  // p = m^-1 (q / w - t) = (m^-1 / w) q - (m^-1 / w) (w t).
  const Vector3d wt = w * t;
  r.t = {-(r.m[0] * wt.x + r.m[1] * wt.y + r.m[2] * wt.z),
         -(r.m[3] * wt.x + r.m[4] * wt.y + r.m[5] * wt.z),
         -(r.m[6] * wt.x + r.m[7] * wt.y + r.m[8] * wt.z)};
  // The factor is already folded into r.m, so w is 1.
  r.w = 1.0;
  r.identity = false;
  r.pristine = false;
  out = r;
  return true;
}

Transformation Compose(const Transformation& a, const Transformation& b) noexcept {
  if (a.identity) return b;
  Transformation r;
  if (b.identity) {
    // b leaves every point as it is, whatever its numbers hold.
    r = a;
  } else {
    const double* x = a.m;
    const double* y = b.m;
    for (int row = 0; row < 3; ++row) {
      for (int col = 0; col < 3; ++col) {
        // This is the row-major product: entry (row, col) sums x[row][k] times y[k][col].
        r.m[row * 3 + col] =
            x[row * 3] * y[col] + x[row * 3 + 1] * y[3 + col] + x[row * 3 + 2] * y[6 + col];
      }
    }
    const Vector3d mt{x[0] * b.t.x + x[1] * b.t.y + x[2] * b.t.z,
                      x[3] * b.t.x + x[4] * b.t.y + x[5] * b.t.z,
                      x[6] * b.t.x + x[7] * b.t.y + x[8] * b.t.z};
    // Since a(b(p)) = wa (ma (wb (mb p + tb)) + ta) = wa wb (ma mb p + ma tb + ta / wb), t takes
    // ta divided by wb.
    r.t = mt + (1.0 / b.w) * a.t;
    r.w = a.w * b.w;
  }
  r.identity = false;
  r.pristine = a.pristine && b.pristine;
  return r;
}

}  // namespace ostra::utils
