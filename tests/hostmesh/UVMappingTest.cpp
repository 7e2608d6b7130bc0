#include "FaceUVMapping.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using tessary::uv::CFaceUVMapping;
using tessary::uv::UVQ;
using tessary::uv::Vec3;

void ExpectUVQ(const UVQ& actual, const UVQ& expected) {
  EXPECT_NEAR(actual.u, expected.u, 1e-12);
  EXPECT_NEAR(actual.v, expected.v, 1e-12);
  EXPECT_NEAR(actual.q, expected.q, 1e-12);
}

TEST(FaceUVMapping, PlanarProjectionFollowsTheFaceAndTheTextureSize) {
  struct Case {
    const char* name;
    Vec3 normal;
    Vec3 point;
    UVQ expected;  // texture 4 wide, 2 high
  } cases[] = {
      {"floor", {0, 0, 1}, {8, 3, 0}, {2, 1.5, 1}},
      {"ceiling seen from below", {0, 0, -5}, {8, 3, 7}, {2, -1.5, 1}},
      {"wall facing -y", {0, -1, 0}, {8, 0, 3}, {2, 1.5, 1}},
      {"wall facing +x", {1, 0, 0}, {2, 8, 3}, {2, 1.5, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectUVQ(CFaceUVMapping::Planar(c.normal, 4, 2).Evaluate(c.point), c.expected);
  }
  // A size that is no size counts as one model unit.
  ExpectUVQ(CFaceUVMapping::Planar({0, 0, 1}, 0, -3).Evaluate({5, 6, 0}), {5, 6, 1});
}

// A wall quad textured with a projective (keystoned) map: the stored values
// come from one matrix, so points between the vertices follow it too.
TEST(FaceUVMapping, StoredCoordinatesAreExactAtVerticesAndProjectiveBetween) {
  // Wall in the plane y = 2, normal -y; plane coordinates a = x, b = z.
  auto uvqOf = [](double a, double b) {
    return UVQ{0.5 * a + 0.1 * b + 0.2, 0.3 * b - 0.05 * a, 1.0 + 0.02 * a - 0.03 * b};
  };
  const std::vector<Vec3> points = {{0, 2, 0}, {10, 2, 0}, {10, 2, 6}, {0, 2, 6}};
  std::vector<UVQ> coords;
  for (const Vec3& p : points) coords.push_back(uvqOf(p.x, p.z));
  coords[2].u += 1e-3;  // a stored value off the map must still come back as stored

  const CFaceUVMapping map = CFaceUVMapping::Stored(points, coords, {0, -1, 0}, 4, 2);
  ASSERT_TRUE(map.IsFitted());
  for (std::size_t i = 0; i < points.size(); ++i) {
    const UVQ got = map.Evaluate(points[i]);
    EXPECT_EQ(got.u, coords[i].u);
    EXPECT_EQ(got.v, coords[i].v);
    EXPECT_EQ(got.q, coords[i].q);
  }
  // Interior point: the least-squares fit moves by a fraction of the offset.
  const UVQ inside = map.Evaluate({3, 2, 4});
  const UVQ exact = uvqOf(3, 4);
  EXPECT_NEAR(inside.u, exact.u, 1e-3);
  EXPECT_NEAR(inside.v, exact.v, 1e-12);
  EXPECT_NEAR(inside.q, exact.q, 1e-12);
  // Off the plane: projected onto it along the normal.
  ExpectUVQ(map.Evaluate({3, 7, 4}), inside);
}

TEST(FaceUVMapping, StoredCoordinatesOfALineFallBackToThePlanarProjection) {
  const std::vector<Vec3> points = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  const std::vector<UVQ> coords = {{0, 0, 1}, {7, 7, 1}, {9, 9, 1}};
  const CFaceUVMapping map = CFaceUVMapping::Stored(points, coords, {0, 0, 1}, 2, 2);
  EXPECT_FALSE(map.IsFitted());
  ExpectUVQ(map.Evaluate({1, 0, 0}), {7, 7, 1});
  ExpectUVQ(map.Evaluate({4, 6, 0}), {2, 3, 1});
}

}  // namespace
