#include "FaceTriangulator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using tessary::mesh::CFaceTriangulator;
using tessary::mesh::Point;
using tessary::mesh::Triangulation;

Point Sub(const Point& a, const Point& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Point Cross(const Point& a, const Point& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double Dot(const Point& a, const Point& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Area of a planar loop measured along the unit normal.
double LoopArea(const std::vector<Point>& loop, const Point& unitNormal) {
  Point sum{0, 0, 0};
  for (std::size_t i = 0; i < loop.size(); ++i) {
    const Point c = Cross(loop[i], loop[(i + 1) % loop.size()]);
    sum = {sum.x + c.x, sum.y + c.y, sum.z + c.z};
  }
  return std::fabs(Dot(sum, unitNormal)) / 2;
}

struct Face {
  std::string name;
  std::vector<std::vector<Point>> loops;  // outer first
  Point normal;
};

// Lays 2-D loops into the plane spanned by u and v.
Face InPlane(std::string name, std::vector<std::vector<std::pair<double, double>>> loops2d,
             Point origin = {0, 0, 0}, Point u = {1, 0, 0}, Point v = {0, 1, 0}) {
  Face f{std::move(name), {}, Cross(u, v)};
  for (const auto& loop : loops2d) {
    std::vector<Point> l;
    for (auto [a, b] : loop) {
      l.push_back({origin.x + a * u.x + b * v.x, origin.y + a * u.y + b * v.y,
                   origin.z + a * u.z + b * v.z});
    }
    f.loops.push_back(std::move(l));
  }
  return f;
}

std::vector<std::pair<double, double>> Reversed(std::vector<std::pair<double, double>> loop) {
  return {loop.rbegin(), loop.rend()};
}

const std::vector<std::pair<double, double>> kSquare10 = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
const std::vector<std::pair<double, double>> kHoleA = {{1, 1}, {1, 4}, {4, 4}, {4, 1}};
const std::vector<std::pair<double, double>> kHoleB = {{6, 6}, {8, 6}, {9, 8}, {7, 9}, {6, 8}};
// A comb: non-convex, five teeth.
const std::vector<std::pair<double, double>> kComb = {
    {0, 0}, {10, 0}, {10, 5}, {9, 5}, {9, 1}, {8, 1}, {8, 5}, {7, 5}, {7, 1}, {6, 1},
    {6, 5}, {5, 5}, {5, 1}, {4, 1}, {4, 5}, {3, 5}, {3, 1}, {2, 1}, {2, 5}, {0, 5}};
const std::vector<std::pair<double, double>> kCombHole = {{0.5, 2}, {1.5, 2}, {1.5, 4}, {0.5, 4}};

std::vector<Face> Faces() {
  const double s = std::sqrt(0.5);
  return {
      InPlane("square", {kSquare10}),
      InPlane("clockwise square", {Reversed(kSquare10)}),
      InPlane("comb", {kComb}),
      InPlane("square with two holes", {kSquare10, kHoleA, kHoleB}),
      InPlane("holes wound like the outer loop", {kSquare10, Reversed(kHoleA), Reversed(kHoleB)}),
      InPlane("comb with a hole", {kComb, kCombHole}),
      InPlane("tilted square with two holes", {kSquare10, kHoleA, kHoleB}, {3, -2, 7},
              {s, 0, s}, {0, 1, 0}),
      InPlane("wall seen from behind", {kComb, kCombHole}, {0, 0, 0}, {0, 0, 1}, {1, 0, 0}),
  };
}

TEST(FaceTriangulator, TrianglesCoverTheFaceWithTheExpectedCount) {
  CFaceTriangulator triangulator;
  Triangulation out;
  for (const Face& face : Faces()) {
    SCOPED_TRACE(face.name);
    std::vector<Point> points;
    std::vector<std::size_t> sizes;
    for (const auto& loop : face.loops) {
      points.insert(points.end(), loop.begin(), loop.end());
      sizes.push_back(loop.size());
    }
    ASSERT_TRUE(triangulator.Triangulate(points, sizes, face.normal, out));

    const std::size_t holes = face.loops.size() - 1;
    EXPECT_EQ(out.TriangleCount(), points.size() + 2 * holes - 2);
    ASSERT_EQ(out.vertices.size(), points.size()) << "no point may be added to a valid face";

    const double len = std::sqrt(Dot(face.normal, face.normal));
    const Point n{face.normal.x / len, face.normal.y / len, face.normal.z / len};
    double faceArea = LoopArea(face.loops[0], n);
    for (std::size_t h = 1; h < face.loops.size(); ++h) faceArea -= LoopArea(face.loops[h], n);

    double sum = 0;
    for (std::size_t t = 0; t < out.TriangleCount(); ++t) {
      const Point& a = out.vertices.at(out.indices[3 * t]);
      const Point& b = out.vertices.at(out.indices[3 * t + 1]);
      const Point& c = out.vertices.at(out.indices[3 * t + 2]);
      const double oriented = Dot(Cross(Sub(b, a), Sub(c, a)), n) / 2;
      EXPECT_GT(oriented, 0.0) << "triangle " << t << " must wind counter-clockwise";
      sum += oriented;
    }
    EXPECT_NEAR(sum, faceArea, 1e-9 * faceArea);
  }
}

TEST(FaceTriangulator, RefusesWhatCannotBeAFace) {
  const std::vector<Point> square = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  const double nan = std::nan("");
  struct Case {
    std::string name;
    std::vector<Point> points;
    std::vector<std::size_t> sizes;
    Point normal;
  } cases[] = {
      {"no loops", square, {}, {0, 0, 1}},
      {"two points", {{0, 0, 0}, {1, 0, 0}}, {2}, {0, 0, 1}},
      {"sizes short of the points", square, {3}, {0, 0, 1}},
      {"sizes beyond the points", square, {4, 3}, {0, 0, 1}},
      {"hole of two points", {square[0], square[1], square[2], square[3], {0.2, 0.2, 0}, {0.4, 0.4, 0}}, {4, 2}, {0, 0, 1}},
      {"zero normal", square, {4}, {0, 0, 0}},
      {"not a number", {{0, 0, 0}, {nan, 0, 0}, {1, 1, 0}}, {3}, {0, 0, 1}},
  };
  CFaceTriangulator triangulator;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Triangulation out{{{9, 9, 9}}, {0, 0, 0}};
    EXPECT_FALSE(triangulator.Triangulate(c.points, c.sizes, c.normal, out));
    EXPECT_TRUE(out.vertices.empty());
    EXPECT_TRUE(out.indices.empty());
  }
}

TEST(FaceTriangulator, HoleTouchingTheOutlineLeavesTheRestCovered) {
  // The hole shares the corner (0, 0) with the outline.
  const std::vector<Point> points = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0},
                                     {0, 0, 0}, {1, 3, 0},  {3, 1, 0}};
  const std::size_t sizes[] = {4, 3};
  CFaceTriangulator triangulator;
  Triangulation out;
  ASSERT_TRUE(triangulator.Triangulate(points, sizes, {0, 0, 1}, out));
  double area = 0;
  for (std::size_t t = 0; t < out.TriangleCount(); ++t) {
    const Point& a = out.vertices.at(out.indices[3 * t]);
    const Point& b = out.vertices.at(out.indices[3 * t + 1]);
    const Point& c = out.vertices.at(out.indices[3 * t + 2]);
    const double oriented = Cross(Sub(b, a), Sub(c, a)).z / 2;
    EXPECT_GE(oriented, 0.0);
    area += oriented;
  }
  EXPECT_NEAR(area, 100.0 - 4.0, 1e-9);
}

TEST(FaceTriangulator, SelfCrossingOutlineIsSplitWhereItCrosses) {
  // A bow tie: the outline crosses itself; the tessellator adds the
  // crossing point and covers both lobes.
  const std::vector<Point> bowTie = {{0, 0, 0}, {2, 2, 0}, {2, 0, 0}, {0, 2, 0}};
  const std::size_t sizes[] = {4};
  CFaceTriangulator triangulator;
  Triangulation out;
  ASSERT_TRUE(triangulator.Triangulate(bowTie, sizes, {0, 0, 1}, out));
  ASSERT_EQ(out.vertices.size(), 5u);
  EXPECT_DOUBLE_EQ(out.vertices[4].x, 1.0);
  EXPECT_DOUBLE_EQ(out.vertices[4].y, 1.0);
  EXPECT_EQ(out.TriangleCount(), 2u);
}

}  // namespace
