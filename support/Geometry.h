// Points, vectors, transformations, planes and lines shared by the walker and
// the writer. Model space is z-up, in inches.
#pragma once

#include <cmath>

namespace ostra::utils {

// Linear tolerance: coordinates closer than this are the same.
inline constexpr double kLinearTolerance = 0.001;
// Its square, for comparisons of squared distances and of dot products.
inline constexpr double kSquaredTolerance = kLinearTolerance * kLinearTolerance;
// Squared lengths at or below this count as zero.
inline constexpr double kLengthGuard = 1e-20;

// A point or a vector: three doubles.
struct Vector3d {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;

  Vector3d& operator+=(const Vector3d& b) noexcept {
    x += b.x;
    y += b.y;
    z += b.z;
    return *this;
  }
  friend bool operator==(const Vector3d&, const Vector3d&) = default;
};
using Point3d = Vector3d;

inline Vector3d operator+(const Vector3d& a, const Vector3d& b) noexcept {
  return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline Vector3d operator-(const Vector3d& a, const Vector3d& b) noexcept {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline Vector3d operator-(const Vector3d& a) noexcept { return {-a.x, -a.y, -a.z}; }
inline Vector3d operator*(double s, const Vector3d& a) noexcept {
  return {s * a.x, s * a.y, s * a.z};
}
inline Vector3d operator*(const Vector3d& a, double s) noexcept { return s * a; }

inline double Dot(const Vector3d& a, const Vector3d& b) noexcept {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline Vector3d Cross(const Vector3d& a, const Vector3d& b) noexcept {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double LengthSquared(const Vector3d& a) noexcept { return Dot(a, a); }
// sqrt of the squared length when that is above kLengthGuard, else 0.
inline double Length(const Vector3d& a) noexcept {
  const double sq = LengthSquared(a);
  return sq > kLengthGuard ? std::sqrt(sq) : 0.0;
}

// Scales `v` to unit length and returns true. A vector whose squared length
// is at or below kLengthGuard becomes (0, 0, 0) and the result is false.
bool Normalize(Vector3d& v) noexcept;
// As Normalize, but leaves `v` untouched (and returns true) when its squared
// length is already within kLengthGuard of 1.
bool NormalizeUnlessUnit(Vector3d& v) noexcept;
// Normalized copy of `v` ((0, 0, 0) for a zero-length vector).
Vector3d Normalized(Vector3d v) noexcept;
// Neither vector is zero and they are not parallel: the cross product of
// their unit vectors is longer than 1e-6 (so the two fix a frame).
bool SpanPlane(const Vector3d& a, const Vector3d& b) noexcept;
// normalize(p2 - p1).
Vector3d Direction(const Point3d& p1, const Point3d& p2) noexcept;

// Every coordinate differs by less than `tol` and the squared distance is
// below tol squared.
bool EqualWithin(const Vector3d& a, const Vector3d& b, double tol = kLinearTolerance) noexcept;
// a equals b or -b, each coordinate differing by at most kLinearTolerance.
bool EqualOrOpposite(const Vector3d& a, const Vector3d& b) noexcept;
// Any coordinate differs from exactly 0.
inline bool IsNonZero(const Vector3d& a) noexcept {
  return a.x != 0.0 || a.y != 0.0 || a.z != 0.0;
}

// A plane: the points p with Dot(normal, p) + d == 0; `normal` is unit length
// (or zero for a plane built from three collinear points).
struct Plane {
  Vector3d normal;
  double d = 0.0;
};

// A line through `point` along `direction` (unit length where it matters).
struct Line {
  Point3d point;
  Vector3d direction;
};

// The plane through three points: normal = normalize((p2-p1) x (p3-p1)),
// d = -(normal . p1).
Plane PlaneFromPoints(const Point3d& p1, const Point3d& p2, const Point3d& p3) noexcept;

// Distance of `p` from `line`: |direction x (p - point)|; `line.direction`
// must be unit length for this to be a distance.
double DistanceToLine(const Point3d& p, const Line& line) noexcept;
// The distance above is below kLinearTolerance.
bool IsOnLine(const Point3d& p, const Line& line) noexcept;

// Intersection line of two planes. False (and `out` untouched) when the
// normals' cross product is exactly zero or the planes are parallel within
// kSquaredTolerance.
bool IntersectPlanes(const Plane& a, const Plane& b, Line& out) noexcept;
// Intersection point of a line and a plane. False (and `out` untouched) when
// |normal . direction| < kSquaredTolerance.
bool IntersectLinePlane(const Line& line, const Plane& plane, Point3d& out) noexcept;

// An affine transformation: p -> (m p + t) w.
//
// `m` is row-major (m[0] m[1] m[2] / m[3] m[4] m[5] / m[6] m[7] m[8]); its
// columns are the images of the x, y and z axes. `w` is a uniform factor
// applied after the matrix and the translation.
//
// `identity` short-cuts every application: when set, points and vectors come
// back unchanged whatever the numbers hold. `pristine` is set only by
// Identity() and survives composition only when both sides carry it.
struct Transformation {
  double m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  Vector3d t;
  double w = 1.0;
  bool identity = true;
  bool pristine = true;

  // The unit matrix, t = 0, w = 1, both flags set. (Also what a default
  // constructed Transformation is.)
  static Transformation Identity() noexcept { return {}; }

  // From the host's 16 values: a column-major 4x4 matrix with the translation
  // in e[12..14] and a weight in e[15]; w = 1 / e[15]. A weight of 0 or one
  // that is not finite is read as 1 (it would make every point infinite).
  // Both flags cleared.
  static Transformation FromHost(const double e[16]) noexcept;
  // Back to the host's 16 values (e[3], e[7], e[11] are 0; e[15] = 1 / w).
  // With the identity flag set, the unit matrix is written.
  void ToHost(double e[16]) const noexcept;

  // m = s on the diagonal; flags cleared.
  static Transformation UniformScale(double s) noexcept;
  // m = diag(sx, sy, sz); flags cleared.
  static Transformation Scale(double sx, double sy, double sz) noexcept;
  // m = unit matrix, t = `offset`; flags cleared.
  static Transformation Translation(const Vector3d& offset) noexcept;

  // (m p + t) w, or p when the identity flag is set.
  Point3d ApplyToPoint(const Point3d& p) const noexcept;
  // (m v) w, or v when the identity flag is set.
  Vector3d ApplyToVector(const Vector3d& v) const noexcept;

  // The image of the origin: t w (the origin itself with the identity flag).
  Point3d Origin() const noexcept;
  // Columns 0, 1, 2 of m, without w.
  Vector3d XAxis() const noexcept { return {m[0], m[3], m[6]}; }
  Vector3d YAxis() const noexcept { return {m[1], m[4], m[7]}; }
  Vector3d ZAxis() const noexcept { return {m[2], m[5], m[8]}; }
  // Lengths of the vector images of the unit axes (w included).
  double XScale() const noexcept;
  double YScale() const noexcept;
  double ZScale() const noexcept;

  // Determinant of m (1 with the identity flag set).
  double Determinant() const noexcept;
  // Every entry of m within `tol` of the unit matrix, of t within `tol` of 0
  // and w within `tol` of 1 (true with the identity flag set).
  bool IsIdentity(double tol = kLinearTolerance) const noexcept;
  // The determinant of m is negative: the transformation mirrors.
  bool IsMirrored() const noexcept;

  // The transformation undoing this one. False (and `out` untouched) when m
  // is singular or w is 0.
  bool Inverse(Transformation& out) const noexcept;
};

// The transformation that applies `b` first and then `a`, so that
// Compose(a, b).ApplyToPoint(p) == a.ApplyToPoint(b.ApplyToPoint(p)).
// With a's identity flag set the result is `b` unchanged; otherwise
// m = ma mb, t = ma tb + ta / wb, w = wa wb, identity cleared, pristine = both.
Transformation Compose(const Transformation& a, const Transformation& b) noexcept;
inline Transformation operator*(const Transformation& a, const Transformation& b) noexcept {
  return Compose(a, b);
}

}  // namespace ostra::utils
