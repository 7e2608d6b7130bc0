/*
 * Tests the geometry helpers: transformations built from a host's 16-entry column-major matrix
 * with a trailing weight, their composition, inversion, mirroring and identity checks, then vector
 * normalization, tolerance comparisons and plane and line intersections. Random cases come from a
 * fixed-seed mt19937, so every run sees the same inputs. The identity and pristine flags, m, t and
 * w are inspected directly beside the results of ApplyToPoint and ApplyToVector.
 */
#include "support/Geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using namespace ostra::utils;

// The label is streamed into each failure so a failing check inside a loop can be told apart.
void ExpectNear(const Vector3d& actual, const Vector3d& expected, double tol, const char* what) {
  EXPECT_NEAR(actual.x, expected.x, tol) << what;
  EXPECT_NEAR(actual.y, expected.y, tol) << what;
  EXPECT_NEAR(actual.z, expected.z, tol) << what;
}

// Zeroing e[3], e[7] and e[11] leaves no projective row, and keeping the weight in 0.5 to 2 keeps
// it away from zero; the translation sits in e[12] to e[14].
Transformation RandomTransformation(std::mt19937& rng) {
  std::uniform_real_distribution<double> entry(-2.0, 2.0);
  std::uniform_real_distribution<double> offset(-10.0, 10.0);
  std::uniform_real_distribution<double> weight(0.5, 2.0);
  double e[16];
  for (double& v : e) v = entry(rng);
  e[3] = e[7] = e[11] = 0.0;
  e[12] = offset(rng);
  e[13] = offset(rng);
  e[14] = offset(rng);
  e[15] = weight(rng);
  return Transformation::FromHost(e);
}

TEST(GeometryTest, ComposeAppliesRightOperandFirst) {
  std::mt19937 rng(20261212);
  std::uniform_real_distribution<double> coord(-50.0, 50.0);
  for (int i = 0; i < 200; ++i) {
    const Transformation a = RandomTransformation(rng);
    const Transformation b = RandomTransformation(rng);
    const Point3d p{coord(rng), coord(rng), coord(rng)};
    const Transformation ab = Compose(a, b);
    // The tolerance works out to 1e-6, leaving room for rounding when coordinates up to 50 pass
    // through two random matrices.
    ExpectNear(ab.ApplyToPoint(p), a.ApplyToPoint(b.ApplyToPoint(p)), 1e-9 * 1000, "point");
    // The same coordinates taken as a vector check the order for the linear part alone, where
    // translation drops out.
    ExpectNear(ab.ApplyToVector(p), a.ApplyToVector(b.ApplyToVector(p)), 1e-9 * 1000, "vector");
    EXPECT_FALSE(ab.identity);

    Transformation inv;
    // Inverse reports success and writes into inv.
    ASSERT_TRUE(a.Inverse(inv));
    ExpectNear(inv.ApplyToPoint(a.ApplyToPoint(p)), p, 1e-6, "inverse");
  }
}

TEST(GeometryTest, ComposeWithIdentity) {
  double e[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 1, 2, 3, 1};
  const Transformation b = Transformation::FromHost(e);

  const Transformation left = Compose(Transformation::Identity(), b);
  EXPECT_FALSE(left.identity);
  EXPECT_FALSE(left.pristine);
  // With identity on the left the result still carries b's numbers: m[4] holds b's y scale 3.
  EXPECT_EQ(left.m[4], 3.0);

  const Transformation right = Compose(b, Transformation::Identity());
  EXPECT_FALSE(right.identity);
  EXPECT_FALSE(right.pristine);
  // With identity on the right, b's matrix, translation and weight come through bit for bit.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(right.m[i], b.m[i]);
  EXPECT_EQ(right.t, b.t);
  EXPECT_EQ(right.w, b.w);

  const Transformation both = Compose(Transformation::Identity(), Transformation::Identity());
  // Only two identities keep both flags.
  EXPECT_TRUE(both.identity);
  EXPECT_TRUE(both.pristine);

  // The identity flag wins over whatever numbers the value holds.
  Transformation flagged = b;
  flagged.identity = true;
  EXPECT_EQ(flagged.ApplyToPoint({1, 1, 1}), (Point3d{1, 1, 1}));
  const Transformation through = Compose(b, flagged);
  // Compose honours the flag too, so composing with flagged behaves as b alone.
  EXPECT_EQ(through.ApplyToPoint({1, 1, 1}), b.ApplyToPoint({1, 1, 1}));
}

TEST(GeometryTest, HostMatrixIsColumnMajorWithWeight) {
  // Columns: x axis -> (0, 1, 0), y axis -> (-1, 0, 0), z axis -> (0, 0, 1),
  // translation (10, 20, 30), weight 2.
  const double e[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 10, 20, 30, 2};
  const Transformation t = Transformation::FromHost(e);
  EXPECT_FALSE(t.identity);
  EXPECT_EQ(t.w, 0.5);
  EXPECT_EQ(t.XAxis(), (Vector3d{0, 1, 0}));
  EXPECT_EQ(t.YAxis(), (Vector3d{-1, 0, 0}));
  // Worked through: (1, 0, 0) maps to the x axis (0, 1, 0), plus translation gives (10, 21, 30),
  // times w 0.5 gives (5, 10.5, 15).
  EXPECT_EQ(t.ApplyToPoint({1, 0, 0}), (Point3d{5, 10.5, 15}));
  // Vectors are scaled by w as well: (0, 2, 0) maps to (-2, 0, 0), then halves to (-1, 0, 0).
  EXPECT_EQ(t.ApplyToVector({0, 2, 0}), (Vector3d{-1, 0, 0}));
  EXPECT_EQ(t.Origin(), (Point3d{5, 10, 15}));
  EXPECT_DOUBLE_EQ(t.XScale(), 0.5);

  double back[16];
  t.ToHost(back);
  // ToHost restores the weight 2 from w, so the round trip matches every entry.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(back[i], e[i]) << i;

  double zeroWeight[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 0};
  // A zero weight gives the plain translation for the origin instead of failing.
  EXPECT_EQ(Transformation::FromHost(zeroWeight).ApplyToPoint({}), (Point3d{1, 2, 3}));
}

// The cases follow the sign of the determinant: an odd count of negated axes mirrors, two cancel,
// and the uniform -2 negates all three.
TEST(GeometryTest, Mirroring) {
  struct Case {
    Transformation t;
    bool mirrored;
  } const cases[] = {
      {Transformation::Identity(), false},
      {Transformation::Scale(-1, 1, 1), true},
      {Transformation::Scale(-1, -1, 1), false},
      {Transformation::Scale(1, 1, -1), true},
      {Transformation::UniformScale(-2), true},
      {Compose(Transformation::Scale(1, 1, -1), Transformation::Scale(-1, 1, 1)), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.t.IsMirrored(), c.mirrored)
        << c.t.m[0] << " " << c.t.m[4] << " " << c.t.m[8];
  }
}

TEST(GeometryTest, IdentityWithinTolerance) {
  // Entries 0..8 of m, then t.x, t.y, t.z, then w.
  for (int entry = 0; entry < 13; ++entry) {
    for (const double delta : {0.0009, -0.0009, 0.0011, -0.0011}) {
      Transformation t = Transformation::Scale(1, 1, 1);
      if (entry < 9) {
        t.m[entry] += delta;
      } else if (entry == 9) {
        t.t.x += delta;
      } else if (entry == 10) {
        t.t.y += delta;
      } else if (entry == 11) {
        t.t.z += delta;
      } else {
        t.w += delta;
      }
      // Each of the thirteen slots is checked on its own, with deltas just inside and just outside
      // the 0.001 tolerance.
      EXPECT_EQ(t.IsIdentity(0.001), std::fabs(delta) < 0.001) << entry << " " << delta;
    }
  }
}

TEST(GeometryTest, NormalizeAndLengthGuard) {
  Vector3d tiny{1e-11, 0, 0};
  // Below the length guard Normalize fails and zeroes the vector, and Length reports 0.
  EXPECT_FALSE(Normalize(tiny));
  EXPECT_EQ(tiny, (Vector3d{}));
  EXPECT_EQ(Length({1e-11, 0, 0}), 0.0);

  Vector3d v{3, 4, 0};
  EXPECT_TRUE(Normalize(v));
  ExpectNear(v, {0.6, 0.8, 0}, 1e-15, "3 4 0");

  Vector3d nearlyUnit{1.0 + 1e-21, 0, 0};
  const Vector3d before = nearlyUnit;
  // A vector already of unit length is accepted and left untouched.
  EXPECT_TRUE(NormalizeUnlessUnit(nearlyUnit));
  EXPECT_EQ(nearlyUnit, before);
  Vector3d twice{0, 2, 0};
  EXPECT_TRUE(NormalizeUnlessUnit(twice));
  EXPECT_EQ(twice, (Vector3d{0, 1, 0}));

  // The direction runs from the first point to the second, scaled to unit: (0, 0, 4) becomes (0,
  // 0, 1).
  EXPECT_EQ(Direction({1, 1, 1}, {1, 1, 5}), (Vector3d{0, 0, 1}));
  EXPECT_EQ(Cross({1, 0, 0}, {0, 1, 0}), (Vector3d{0, 0, 1}));
}

TEST(GeometryTest, Comparisons) {
  struct Case {
    Vector3d a, b;
    bool within, equalOrOpposite;
  } const cases[] = {
      {{1, 2, 3}, {1, 2, 3}, true, true},
      {{1, 2, 3}, {1.0009, 2, 3}, true, true},
      {{1, 2, 3}, {1.0011, 2, 3}, false, false},
      {{0, 0, 1}, {0, 0, -1}, false, true},
      {{0, 0, 1}, {0, 0.0009, -1}, false, true},
      // Each coordinate within tolerance, the distance not.
      {{0, 0, 0}, {0.0008, 0.0008, 0.0008}, false, true},
  };
  for (const auto& c : cases) {
    // EqualWithin goes by distance: in the last case each coordinate differs by 0.0008 but the
    // distance is about 0.0014; EqualOrOpposite still accepts that case, so the two do not apply
    // the same test.
    EXPECT_EQ(EqualWithin(c.a, c.b), c.within) << c.b.x << " " << c.b.y << " " << c.b.z;
    EXPECT_EQ(EqualOrOpposite(c.a, c.b), c.equalOrOpposite) << c.b.x << " " << c.b.y;
  }
  // Any nonzero coordinate counts, however tiny, while negative zero does not.
  EXPECT_TRUE(IsNonZero({0, -0.0, 1e-300}));
  EXPECT_FALSE(IsNonZero({0, -0.0, 0}));
}

TEST(GeometryTest, PlanesAndLines) {
  Line line;
  ASSERT_TRUE(IntersectPlanes({{0, 0, 1}, 0}, {{0, -1, 0}, 0}, line));
  ExpectNear(line.point, {0, 0, 0}, 1e-12, "point");
  // The line runs along the cross product of the normals: (0, 0, 1) x (0, -1, 0) is (1, 0, 0).
  EXPECT_EQ(line.direction, (Vector3d{1, 0, 0}));

  // z = 2 and y = 3.
  const Plane z2{{0, 0, 1}, -2}, y3{{0, 1, 0}, -3};
  ASSERT_TRUE(IntersectPlanes(z2, y3, line));
  EXPECT_NEAR(Dot(z2.normal, line.point) + z2.d, 0.0, 1e-12);
  EXPECT_NEAR(Dot(y3.normal, line.point) + y3.d, 0.0, 1e-12);
  // z = 2 and z = 5 are parallel, so no line is produced.
  EXPECT_FALSE(IntersectPlanes(z2, {{0, 0, -1}, 5}, line));

  const Plane fromPoints = PlaneFromPoints({0, 0, 2}, {1, 0, 2}, {0, 1, 2});
  EXPECT_EQ(fromPoints.normal, (Vector3d{0, 0, 1}));
  // The normal is (1, 0, 0) x (0, 1, 0) and d is minus its dot with the first point, -2.
  EXPECT_EQ(fromPoints.d, -2.0);

  Point3d hit;
  ASSERT_TRUE(IntersectLinePlane({{1, 2, 5}, {0, 0, -1}}, fromPoints, hit));
  EXPECT_EQ(hit, (Point3d{1, 2, 2}));
  // A line parallel to the plane gives no hit.
  EXPECT_FALSE(IntersectLinePlane({{1, 2, 5}, {1, 0, 0}}, fromPoints, hit));

  const Line xAxis{{0, 0, 0}, {1, 0, 0}};
  // The distance from the x axis is sqrt(3 * 3 + 4 * 4), which is 5.
  EXPECT_DOUBLE_EQ(DistanceToLine({5, 3, 4}, xAxis), 5.0);
  EXPECT_TRUE(IsOnLine({7, 0.0009, 0}, xAxis));
  EXPECT_FALSE(IsOnLine({7, 0.0011, 0}, xAxis));
}

}  // namespace
