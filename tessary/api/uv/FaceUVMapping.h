// Texture coordinates (u, v, q) for the points of one side of a planar face.
#pragma once

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

namespace tessary::uv {

struct Vec3 {
  double x, y, z;
};

// Homogeneous texture coordinate; the plain coordinate is (u/q, v/q).
struct UVQ {
  double u, v, q;
};

// Maps model-space points of one face side to texture coordinates.
//
// Two kinds of mapping:
//  - stored: the face side carries (u, v, q) at its vertices. A vertex
//    position gives back its stored value bit for bit; any other point of
//    the face plane gets the projective map (u, v, q) = M (a, b, 1), where
//    (a, b) are plane coordinates and M is the least-squares fit of the
//    stored values (exact when they come from one projective map, as
//    positioned textures do);
//  - planar: u runs along the face's horizontal direction (x for a
//    horizontal face) and v up the face, divided by the texture's width
//    and height in model units; q is 1.
// Points off the face plane are projected onto it along the normal.
class CFaceUVMapping {
 public:
  // Planar projection for a side whose outward normal is given. A width or
  // height that is not a positive finite number counts as 1.
  static CFaceUVMapping Planar(const Vec3& normal, double width, double height);

  // Stored coordinates: coords[i] belongs to points[i]. Falls back to the
  // planar projection with the given size when the points do not span the
  // plane (fewer than 3 or all on one line) or the spans differ in length;
  // stored vertex values are still returned exactly then.
  static CFaceUVMapping Stored(std::span<const Vec3> points, std::span<const UVQ> coords,
                               const Vec3& normal, double width, double height);

  // Inline: called for every corner of every face.
  UVQ Evaluate(const Vec3& point) const {
    if (!atVertex.empty()) {
      if (const UVQ* stored = StoredAt(point)) return *stored;
    }
    const double dx = point.x - origin.x, dy = point.y - origin.y, dz = point.z - origin.z;
    const double a = dx * axisA.x + dy * axisA.y + dz * axisA.z;
    const double b = dx * axisB.x + dy * axisB.y + dz * axisB.z;
    return {rows[0][0] * a + rows[0][1] * b + rows[0][2],
            rows[1][0] * a + rows[1][1] * b + rows[1][2],
            rows[2][0] * a + rows[2][1] * b + rows[2][2]};
  }

  // True when the stored values were fitted by a projective map (not the
  // planar fallback).
  bool IsFitted() const { return fitted; }

 private:
  // (u, v, q) = rows · (dot(p - origin, axisA), dot(p - origin, axisB), 1)
  Vec3 origin{0, 0, 0};
  Vec3 axisA{1, 0, 0};
  Vec3 axisB{0, 1, 0};
  double rows[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  bool fitted = false;
  // The stored value at a vertex position, or null.
  const UVQ* StoredAt(const Vec3& point) const;

  // Stored values by vertex position, sorted by (x, y, z) for look-up.
  std::vector<std::pair<Vec3, UVQ>> atVertex;
};

}  // namespace tessary::uv
