#include "vrml/VRMLFormat.h"

#include <cmath>

#include "vrml/NumberFormat.h"

namespace vrml {
namespace {

using ostra::utils::Cross;
using ostra::utils::Dot;
using ostra::utils::Length;
using ostra::utils::Normalized;
using ostra::utils::Plane;
using ostra::utils::PlaneFromPoints;

constexpr double kPi = 3.14159265358979323846;

void AppendNumber(ostra_ustring& out, double value, int precision) {
  char text[kNumberCapacity];
  const std::size_t n = TrimmedToChars(text, value, precision);
  for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<char16_t>(text[i]));
}

// Turns negated zero components into plain zeros (an axis (0, 0, 1) got by
// negating (0, 0, -1) would otherwise print as -0 -0 1). Returns true, or
// false when there is no axis to write (zero or not finite).
bool Finish(Vector3d& axis) {
  axis.x += 0.0;
  axis.y += 0.0;
  axis.z += 0.0;
  return ostra::utils::IsNonZero(axis) && std::isfinite(axis.x) && std::isfinite(axis.y) && std::isfinite(axis.z);
}

// A half turn about the unit `axis` takes `from` onto `to`, within the
// linear tolerance.
bool HalfTurnCarries(const Vector3d& axis, const Vector3d& from, const Vector3d& to) {
  return ostra::utils::EqualWithin(2.0 * Dot(axis, from) * axis - from, to);
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool IsNoncharacter(char32_t cp) { return (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE; }

}  // namespace

void AppendVrmlString(std::u16string_view text, std::string& out) {
  constexpr char32_t kReplacement = 0xFFFD;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      const bool paired = cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
      cp = paired ? 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00) : kReplacement;
    }
    if (cp == u'"' || cp == u'\\') {
      out.push_back('\\');
    } else if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
      cp = u' ';
    } else if (IsNoncharacter(cp)) {
      cp = kReplacement;
    }
    AppendUtf8(out, cp);
  }
}

ostra_ustring FormatNumber(double value, int precision) {
  ostra_ustring out;
  AppendNumber(out, value, precision);
  return out;
}

ostra_ustring FormatVector(double x, double y, double z) {
  ostra_ustring out;
  AppendNumber(out, x, 3);
  out.push_back(u' ');
  AppendNumber(out, y, 3);
  out.push_back(u' ');
  AppendNumber(out, z, 3);
  return out;
}

ostra_ustring FormatVector(const Vector3d& v) { return FormatVector(v.x, v.y, v.z); }

ostra_ustring FormatPoint(const Point3d& p) { return FormatVector(p.x, p.y, p.z); }

ostra_ustring FormatRotation(const Vector3d& axis, float angle) {
  ostra_ustring out;
  AppendNumber(out, axis.x, 6);
  out.push_back(u' ');
  AppendNumber(out, axis.y, 6);
  out.push_back(u' ');
  AppendNumber(out, axis.z, 6);
  out.push_back(u' ');
  AppendNumber(out, angle, 6);
  return out;
}

bool RotationFromFrame(Vector3d& d, Vector3d& u, Vector3d& axis, double& angle) {
  constexpr double tol = ostra::utils::kLinearTolerance;
  const Vector3d A{0, 0, -1};
  const Vector3d B{0, 1, 0};
  const Point3d origin{0, 0, 0};

  axis = {0, 0, -1};
  angle = 0.0;

  // No direction: the default frame.
  if (!ostra::utils::Normalize(d)) return false;
  ostra::utils::Normalize(u);
  // An up that fixes no frame with d: the frame's own up, or z when d runs
  // along it.
  if (!ostra::utils::SpanPlane(d, u)) u = ostra::utils::SpanPlane(d, B) ? B : Vector3d{0, 0, 1};
  const Vector3d side = Normalized(Cross(d, u));
  u = Normalized(Cross(side, d));

  const Vector3d C = Cross(A, d);
  const double c = Length(C);
  const Vector3d M1 = 0.5 * (A + d);
  const Vector3d E = Cross(B, u);
  const double e = Length(E);
  const Vector3d M2 = 0.5 * (B + u);

  // The rotation axis lies in the plane bisecting A and d and in the plane
  // bisecting B and u; degenerate planes are replaced as below.
  Plane p1;
  if (c < tol) {
    if (Dot(A, d) >= 0) {
      // d is A: a roll about the viewing axis.
      const Vector3d G = Cross(B, u);
      if (Dot(G, axis) < 0) axis = -axis;
      angle = std::atan2(Length(G), Dot(B, u));
      Finish(axis);
      return angle >= tol;
    }
    p1 = PlaneFromPoints(origin, {1, 0, 0}, {0, 1, 0});
  } else {
    p1 = PlaneFromPoints(origin, C, M1);
  }

  Plane p2;
  if (e < tol) {
    if (Dot(B, u) >= 0) {
      // u is B: a turn about the up axis.
      axis = u;
      if (Dot(axis, C) < 0) axis = -axis;
      angle = std::atan2(c, Dot(A, d));
      return Finish(axis);
    }
    p2 = PlaneFromPoints(origin, {1, 0, 0}, {0, 0, 1});
  } else {
    p2 = PlaneFromPoints(origin, E, M2);
  }

  ostra::utils::Line line;
  if (ostra::utils::IntersectPlanes(p1, p2, line)) {
    axis = Normalized(line.direction);
  } else {
    // Parallel planes: the axis lies in the plane of A and B, so the two
    // bisecting planes cannot find it. A half turn about the up vectors'
    // bisector is the answer when it carries both vectors home.
    const Vector3d half = Normalized(M2);
    if (HalfTurnCarries(half, A, d) && HalfTurnCarries(half, B, u)) {
      axis = half;
      angle = kPi;
      return Finish(axis);
    }
    // Any other turn: the third pair, A x B onto d x u, has its own
    // bisecting plane, and it meets the first one in the axis.
    axis = Normalized(Cross(p1.normal, Cross(d, u) - Cross(A, B)));
    if (!ostra::utils::IsNonZero(axis)) {
      axis = half;
      angle = kPi;
      return Finish(axis);
    }
  }

  const Vector3d q = Dot(axis, d) * axis;
  const Vector3d a = A - q;
  const Vector3d b = d - q;
  const Vector3d G = Cross(a, b);
  if (Dot(G, axis) < 0) axis = -axis;
  angle = std::atan2(Length(G), Dot(a, b));
  return Finish(axis);
}

}  // namespace vrml
