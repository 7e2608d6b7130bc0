#include "FaceUVMapping.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>

namespace tessary::uv {

namespace {

double Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

Vec3 Cross(const Vec3& a, const Vec3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

Vec3 Minus(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

[[gnu::always_inline]] inline bool Normalize(Vec3& v) {
  const double length = std::sqrt(Dot(v, v));
  if (!(length > 0.0) || !std::isfinite(length)) return false;
  v = {v.x / length, v.y / length, v.z / length};
  return true;
}

bool Less(const Vec3& a, const Vec3& b) {
  if (a.x != b.x) return a.x < b.x;
  if (a.y != b.y) return a.y < b.y;
  return a.z < b.z;
}

bool IsFinite(const Vec3& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

double SizeOrOne(double size) { return size > 0.0 && std::isfinite(size) ? size : 1.0; }

// The face's horizontal direction and the direction up the face, both unit
// vectors in the plane with normal n, (axisA, axisB, n) right-handed.
void PlaneAxes(Vec3 n, Vec3& axisA, Vec3& axisB) {
  if (!Normalize(n)) n = {0, 0, 1};
  axisA = Cross({0, 0, 1}, n);
  // hypot is never below either leg, so a long leg settles it without the call.
  const bool upright =
      std::fabs(n.x) > 1e-9 || std::fabs(n.y) > 1e-9 || std::hypot(n.x, n.y) > 1e-9;
  if (!upright || !Normalize(axisA)) axisA = {1, 0, 0};
  axisB = Cross(n, axisA);
  Normalize(axisB);
}

// Solves the symmetric 3x3 system m x = r in place by Gaussian elimination
// with partial pivoting; false when m is (nearly) singular.
bool Solve3(double m[3][3], double r[3][3]) {
  double scale = 0.0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) scale = std::fmax(scale, std::fabs(m[i][j]));
  if (!(scale > 0.0)) return false;
  for (int col = 0; col < 3; ++col) {
    int pivot = col;
    for (int row = col + 1; row < 3; ++row)
      if (std::fabs(m[row][col]) > std::fabs(m[pivot][col])) pivot = row;
    if (!(std::fabs(m[pivot][col]) > 1e-12 * scale)) return false;
    for (int k = 0; k < 3; ++k) {
      std::swap(m[col][k], m[pivot][k]);
      std::swap(r[col][k], r[pivot][k]);
    }
    for (int row = 0; row < 3; ++row) {
      if (row == col) continue;
      const double f = m[row][col] / m[col][col];
      for (int k = 0; k < 3; ++k) {
        m[row][k] -= f * m[col][k];
        r[row][k] -= f * r[col][k];
      }
    }
  }
  for (int row = 0; row < 3; ++row)
    for (int k = 0; k < 3; ++k) r[row][k] /= m[row][row];
  return true;
}

bool Same(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// The last planar projection made on this thread, its axes and its scale
// remembered apart: neighbouring faces often share their plane's direction,
// and faces of one material share the texture size.
struct LastPlanar {
  bool haveAxes = false, haveSize = false;
  Vec3 normal{0, 0, 0};
  Vec3 axisA{1, 0, 0}, axisB{0, 1, 0};
  double width = 0, height = 0;
  double inverseWidth = 1, inverseHeight = 1;
};
thread_local LastPlanar lastPlanar;

// This thread's memo, looked up once per call: the compiler would otherwise
// repeat the thread-local look-up at each use.
[[gnu::noinline]] LastPlanar& ThreadLastPlanar() { return lastPlanar; }

}  // namespace

CFaceUVMapping CFaceUVMapping::Planar(const Vec3& normal, double width, double height) {
  LastPlanar& last = ThreadLastPlanar();
  if (!last.haveAxes || !Same(normal.x, last.normal.x) || !Same(normal.y, last.normal.y) ||
      !Same(normal.z, last.normal.z)) {
    PlaneAxes(normal, last.axisA, last.axisB);
    last.normal = normal;
    last.haveAxes = true;
  }
  if (!last.haveSize || !Same(width, last.width) || !Same(height, last.height)) {
    last.inverseWidth = 1.0 / SizeOrOne(width);
    last.inverseHeight = 1.0 / SizeOrOne(height);
    last.width = width;
    last.height = height;
    last.haveSize = true;
  }
  CFaceUVMapping m;
  m.axisA = last.axisA;
  m.axisB = last.axisB;
  m.rows[0][0] = last.inverseWidth;
  m.rows[1][1] = last.inverseHeight;
  return m;
}

CFaceUVMapping CFaceUVMapping::Stored(std::span<const Vec3> points, std::span<const UVQ> coords,
                                      const Vec3& normal, double width, double height) {
  CFaceUVMapping m = Planar(normal, width, height);
  if (points.size() != coords.size()) return m;
  m.atVertex.reserve(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (IsFinite(points[i])) m.atVertex.emplace_back(points[i], coords[i]);
  }
  // A position listed twice keeps its first value.
  std::stable_sort(m.atVertex.begin(), m.atVertex.end(),
                   [](const auto& a, const auto& b) { return Less(a.first, b.first); });
  if (points.size() < 3) return m;

  // Least squares for each of u, v, q as c0 a + c1 b + c2 over the vertices,
  // in plane coordinates centred on the vertices' mean for conditioning.
  Vec3 centre{0, 0, 0};
  for (const Vec3& p : points) centre = {centre.x + p.x, centre.y + p.y, centre.z + p.z};
  const double n = static_cast<double>(points.size());
  centre = {centre.x / n, centre.y / n, centre.z / n};

  double normal3[3][3] = {};
  double rhs[3][3] = {};  // rhs[k][c]: sum of basis k times component c
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Vec3 d = Minus(points[i], centre);
    const double basis[3] = {Dot(d, m.axisA), Dot(d, m.axisB), 1.0};
    const double value[3] = {coords[i].u, coords[i].v, coords[i].q};
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) {
        normal3[r][c] += basis[r] * basis[c];
        rhs[r][c] += basis[r] * value[c];
      }
    }
  }
  if (!Solve3(normal3, rhs)) return m;
  for (int c = 0; c < 3; ++c) {
    for (int k = 0; k < 3; ++k) {
      if (!std::isfinite(rhs[k][c])) return m;
    }
  }
  m.origin = centre;
  for (int c = 0; c < 3; ++c) {
    for (int k = 0; k < 3; ++k) m.rows[c][k] = rhs[k][c];
  }
  m.fitted = true;
  return m;
}

const UVQ* CFaceUVMapping::StoredAt(const Vec3& point) const {
  if (!IsFinite(point)) return nullptr;
  auto it = std::lower_bound(atVertex.begin(), atVertex.end(), point,
                             [](const auto& entry, const Vec3& p) { return Less(entry.first, p); });
  if (it != atVertex.end() && !Less(point, it->first)) return &it->second;
  return nullptr;
}

}  // namespace tessary::uv
