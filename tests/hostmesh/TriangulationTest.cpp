#include "FaceTriangulator.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// Total area of the triangles measured along the unit normal; every one of
// them must wind counter-clockwise about it.
double CounterClockwiseArea(const Triangulation& out, const Point& unitNormal) {
  double sum = 0;
  for (std::size_t t = 0; t < out.TriangleCount(); ++t) {
    const Point& a = out.vertices.at(out.indices[3 * t]);
    const Point& b = out.vertices.at(out.indices[3 * t + 1]);
    const Point& c = out.vertices.at(out.indices[3 * t + 2]);
    const double oriented = Dot(Cross(Sub(b, a), Sub(c, a)), unitNormal) / 2;
    EXPECT_GT(oriented, 0.0) << "triangle " << t << " must wind counter-clockwise";
    sum += oriented;
  }
  return sum;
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

    const double sum = CounterClockwiseArea(out, n);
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

// ---- Loops that cross ----------------------------------------------------

// An axis-aligned rectangle as a loop.
std::vector<std::pair<double, double>> Rect(double x0, double y0, double x1, double y1) {
  return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

// The area the odd rule keeps of axis-aligned rectangles: the cells of
// their grid covered an odd number of times.
double OddArea(const std::vector<std::vector<std::pair<double, double>>>& rects) {
  std::vector<double> xs, ys;
  for (const auto& r : rects) {
    for (auto [x, y] : r) {
      xs.push_back(x);
      ys.push_back(y);
    }
  }
  std::sort(xs.begin(), xs.end());
  std::sort(ys.begin(), ys.end());
  double area = 0;
  for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
    for (std::size_t j = 0; j + 1 < ys.size(); ++j) {
      const double cx = (xs[i] + xs[i + 1]) / 2, cy = (ys[j] + ys[j + 1]) / 2;
      int covered = 0;
      for (const auto& r : rects) {
        const auto [x0, x1] = std::minmax({r[0].first, r[2].first});
        const auto [y0, y1] = std::minmax({r[0].second, r[2].second});
        covered += x0 < cx && cx < x1 && y0 < cy && cy < y1;
      }
      if (covered % 2 == 1) area += (xs[i + 1] - xs[i]) * (ys[j + 1] - ys[j]);
    }
  }
  return area;
}

// Square holes of side 5 in a square of 10, each shifted up and right from
// the one before, so that every two of them cross.
std::vector<std::vector<std::pair<double, double>>> ShiftedSquares(std::size_t holes) {
  std::vector<std::vector<std::pair<double, double>>> loops = {kSquare10};
  for (std::size_t h = 0; h < holes; ++h) {
    const double x = 1 + 4.0 * static_cast<double>(h) / static_cast<double>(holes);
    const double y = 1 + 3.0 * static_cast<double>(h) / static_cast<double>(holes);
    loops.push_back(Rect(x, y, x + 5, y + 5));
  }
  return loops;
}

void Flatten(const Face& face, std::vector<Point>& points, std::vector<std::size_t>& sizes) {
  points.clear();
  sizes.clear();
  for (const auto& loop : face.loops) {
    points.insert(points.end(), loop.begin(), loop.end());
    sizes.push_back(loop.size());
  }
}

TEST(FaceTriangulator, LoopsThatCrossKeepWhatTheOddRuleKeeps) {
  const double s = std::sqrt(0.5);
  const auto two = std::vector<std::vector<std::pair<double, double>>>{kSquare10, Rect(1, 1, 6, 6), Rect(3, 3, 8, 8)};
  const auto outside = std::vector<std::vector<std::pair<double, double>>>{kSquare10, Reversed(Rect(8, 8, 12, 12))};
  const auto repeated = std::vector<std::vector<std::pair<double, double>>>{
      kSquare10, Rect(1, 1, 6, 6), Rect(1, 1, 6, 6), Rect(3, 3, 8, 8)};
  const auto many = ShiftedSquares(60);
  // Thin triangles that all meet at the origin, and a band across them.
  std::vector<std::vector<std::pair<double, double>>> fan = {Rect(-1001, -1, 1001, 1001)};
  for (int k = 0; k < 2000; ++k) fan.push_back({{0, 0}, {k - 1000.0, 1000}, {k - 999.5, 1000}});
  fan.push_back(Rect(-900, 250, 900, 750));
  // The outer loop less the triangles and the band, and twice the parts of
  // the triangles within the band back, which three loops cover.
  const double fanArea = 2002.0 * 1002 - 2000 * 250.0 - 1800.0 * 500 + 2 * 2000 * 125.0;
  struct Case {
    Face face;
    double area;
  } cases[] = {
      {InPlane("two holes that cross", two), OddArea(two)},
      {InPlane("a hole that crosses the outer loop", outside), OddArea(outside)},
      {InPlane("a hole repeated, and one crossing it", repeated), OddArea(repeated)},
      {InPlane("60 holes that all cross", many), OddArea(many)},
      {InPlane("60 holes that all cross, tilted", many, {3, -2, 7}, {s, 0, s}, {0, 1, 0}), OddArea(many)},
      {InPlane("2000 holes meeting at one point, and one crossing them all", fan), fanArea},
      // A hole folded flat, its edges lying along one another, across two
      // triangles that cross: put in from the ends with fewer loop edges, the
      // library loses one of the overlapping edges. The flat hole covers
      // nothing; the area is worked out from where the other two cross.
      {InPlane("a hole folded flat across two triangles that cross",
               {{{4, 3}, {2, 6}, {0, 3}}, {{2, 5}, {4, 3}, {1, 6}}, {{0, 7}, {5, 3}, {0, 4}}}),
       452007.0 / 71162},
      {InPlane("an outline crossing itself, seen from behind", {{{0, 0}, {2, 2}, {2, 0}, {0, 2}}}, {0, 0, 0},
               {0, 0, 1}, {1, 0, 0}),
       2},
  };
  CFaceTriangulator triangulator;
  Triangulation out;
  std::vector<Point> points;
  std::vector<std::size_t> sizes;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.face.name);
    Flatten(c.face, points, sizes);
    ASSERT_TRUE(triangulator.Triangulate(points, sizes, c.face.normal, out));
    ASSERT_GT(out.vertices.size(), points.size()) << "a point is added where loops cross";
    const double len = std::sqrt(Dot(c.face.normal, c.face.normal));
    const Point n{c.face.normal.x / len, c.face.normal.y / len, c.face.normal.z / len};
    for (std::size_t i = 0; i < out.vertices.size(); ++i) {
      ASSERT_NEAR(Dot(Sub(out.vertices[i], points[0]), n), 0.0, 1e-12) << "vertex " << i << " off the face's plane";
    }
    const double sum = CounterClockwiseArea(out, n);
    EXPECT_NEAR(sum, c.area, 1e-9 * c.area);
  }
}

// Holes folded flat (their points on one line) among loops that cross, which
// neither order of insertion takes: such a hole covers nothing, so the face
// comes out as it does without it.
TEST(FaceTriangulator, FlatHolesAmongCrossingLoopsChangeNothing) {
  using Loops = std::vector<std::vector<std::pair<double, double>>>;
  const struct {
    const char* name;
    Loops loops;
    std::size_t flat;  // the flat hole
  } cases[] = {
      {"a flat hole among crossing triangles",
       {{{7, 6}, {0, 3}, {4, 1}}, {{0, 0}, {0, 1}, {7, 5}}, {{5, 0}, {5, 6}, {5, 5}}, {{7, 0}, {4, 6}, {0, 2}}},
       2},
      {"a hole of two points in an outline that crosses itself",
       {{{0, 0}, {4, 5}, {6, 3}, {2, 8}, {3, 6}, {8, 1}, {8, 8}}, {{0, 5}, {7, 6}, {0, 5}}},
       1},
  };
  CFaceTriangulator triangulator;
  Triangulation out;
  std::vector<Point> points;
  std::vector<std::size_t> sizes;
  const auto area = [&](const Loops& loops) {
    Flatten(InPlane("", loops), points, sizes);
    EXPECT_TRUE(triangulator.Triangulate(points, sizes, {0, 0, 1}, out));
    return CounterClockwiseArea(out, {0, 0, 1});
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Loops without = c.loops;
    without.erase(without.begin() + static_cast<std::ptrdiff_t>(c.flat));
    const double expected = area(without);
    EXPECT_GT(expected, 0.0);
    EXPECT_NEAR(area(c.loops), expected, 1e-9 * expected);
    // The points of the face are its own, in their order.
    for (std::size_t i = 0; i < points.size(); ++i) EXPECT_EQ(out.vertices[i].x, points[i].x) << i;
  }
}

TEST(FaceTriangulator, LoopsThatCrossTooOftenAreRefusedAndCanBeCancelled) {
  // A thousand holes that all cross one another meet at about a million
  // points.
  const Face face = InPlane("1000 holes that all cross", ShiftedSquares(1000));
  std::vector<Point> points;
  std::vector<std::size_t> sizes;
  Flatten(face, points, sizes);
  CFaceTriangulator triangulator;
  Triangulation out{{{9, 9, 9}}, {0, 0, 0}};
  EXPECT_FALSE(triangulator.Triangulate(points, sizes, face.normal, out));
  EXPECT_TRUE(triangulator.TooManyCrossings());
  EXPECT_FALSE(triangulator.Cancelled());
  EXPECT_TRUE(out.vertices.empty());
  EXPECT_TRUE(out.indices.empty());

  // Allowed to add them all, the face is still stopped by the cancel query.
  int asked = 0;
  static int* counter = nullptr;
  counter = &asked;
  triangulator.SetMaxCrossingPoints(std::size_t{1} << 40);
  triangulator.SetCancelQuery([]() -> int { return ++*counter == 3; });
  EXPECT_FALSE(triangulator.Triangulate(points, sizes, face.normal, out));
  EXPECT_TRUE(triangulator.Cancelled());
  EXPECT_FALSE(triangulator.TooManyCrossings());
  EXPECT_EQ(asked, 3);
  EXPECT_TRUE(out.vertices.empty());

  // A face within the cap, with a query that never stops it: asked at
  // least once every few thousand points, added ones included.
  const Face fewer = InPlane("200 holes that all cross", ShiftedSquares(200));
  Flatten(fewer, points, sizes);
  asked = 0;
  triangulator.SetMaxCrossingPoints(CFaceTriangulator::kDefaultMaxCrossingPoints);
  triangulator.SetCancelQuery([]() -> int { return ++*counter == 0; });
  ASSERT_TRUE(triangulator.Triangulate(points, sizes, fewer.normal, out));
  EXPECT_FALSE(triangulator.TooManyCrossings());
  EXPECT_GE(static_cast<std::size_t>(asked), out.vertices.size() / 5000);
  EXPECT_GT(out.vertices.size(), 200u * 199u) << "every two holes cross twice";
}

TEST(FaceTriangulator, SelfCrossingOutlineIsSplitWhereItCrosses) {
  // A bow tie: the outline crosses itself; the crossing point is added and
  // both lobes are covered.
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

// ---- Holes that repeat or touch -----------------------------------------

// A face given as positions by loop; the loops may name one position many
// times.
struct LoopFace {
  std::string name;
  std::vector<Point> points;
  std::vector<std::size_t> sizes;
  std::size_t triangles = 0;  // what the region inside the outer loop and in no hole needs
  double area = 0;
  void Loop(std::initializer_list<std::pair<double, double>> loop) {
    for (auto [x, y] : loop) points.push_back({x, y, 0});
    sizes.push_back(loop.size());
  }
};

// Faces with so many holes that work quadratic in them would take minutes.
// A region of V distinct points whose boundary has B edges and whose Euler
// characteristic is X needs 2V - B - 2X triangles; holes that only touch
// leave X = 1 - holes.
std::vector<LoopFace> TouchingHoleFaces() {
  constexpr std::size_t kHoles = 20000;
  std::vector<LoopFace> faces(5);
  LoopFace& same = faces[0];
  same.name = "one hole repeated";
  same.Loop({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
  for (std::size_t h = 0; h < kHoles; ++h) same.Loop({{2, 2}, {2, 8}, {8, 8}, {8, 2}});
  same.triangles = 8;
  same.area = 100 - 36;

  LoopFace& mixed = faces[1];
  mixed.name = "one hole repeated, either way round";
  mixed.Loop({{0, 0}, {0, 10}, {10, 10}, {10, 0}});
  for (std::size_t h = 0; h < kHoles; ++h) {
    if (h % 2 == 0) mixed.Loop({{2, 2}, {2, 8}, {8, 8}, {8, 2}});
    else mixed.Loop({{2, 2}, {8, 2}, {8, 8}, {2, 8}});
  }
  mixed.triangles = 8;
  mixed.area = 100 - 36;

  // Unit holes on the black squares of a board, each touching up to four
  // others at its corners; one cell of margin.
  LoopFace& board = faces[2];
  board.name = "holes touching at their corners";
  const std::size_t side = 200;  // side * side / 2 = kHoles
  const double extent = static_cast<double>(side + 2);
  board.Loop({{0, 0}, {extent, 0}, {extent, extent}, {0, extent}});
  for (std::size_t j = 0; j < side; ++j) {
    for (std::size_t i = j % 2; i < side; i += 2) {
      const double x = static_cast<double>(i + 1), y = static_cast<double>(j + 1);
      board.Loop({{x, y}, {x, y + 1}, {x + 1, y + 1}, {x + 1, y}});
    }
  }
  // Two corners of the board are on white squares only.
  const std::size_t gridPoints = (side + 1) * (side + 1) - 2;
  board.triangles = 2 * (4 + gridPoints) - (4 + 4 * kHoles) - 2 * (1 - static_cast<double>(kHoles));
  board.area = extent * extent - static_cast<double>(kHoles);

  // Notches: each hole shares its bottom edge with the outer loop.
  LoopFace& notches = faces[3];
  notches.name = "holes sharing an edge with the outer loop";
  {
    std::vector<Point>& p = notches.points;
    for (std::size_t x = 0; x <= 2 * kHoles + 1; ++x) p.push_back({static_cast<double>(x), 0, 0});
    p.push_back({2.0 * kHoles + 1, 5, 0});
    p.push_back({0, 5, 0});
    notches.sizes.push_back(p.size());
    for (std::size_t k = 0; k < kHoles; ++k) {
      const double a = static_cast<double>(2 * k + 1);
      notches.Loop({{a, 0}, {a, 2}, {a + 1, 2}, {a + 1, 0}});
    }
  }
  notches.triangles = (2 * kHoles + 4) + 2 * kHoles - 2;
  notches.area = (2.0 * kHoles + 1) * 5 - 2.0 * kHoles;

  // Thin triangles all meeting at the centre, with gaps between them.
  LoopFace& fan = faces[4];
  fan.name = "holes meeting at one point";
  fan.Loop({{-2, -2}, {2, -2}, {2, 2}, {-2, 2}});
  const double pi = 3.14159265358979323846;
  for (std::size_t k = 0; k < kHoles; ++k) {
    const double a = 2 * pi * static_cast<double>(k) / kHoles, b = a + pi / kHoles;
    const double r = 1 + 0.1 * static_cast<double>(k % 7);
    fan.Loop({{0, 0}, {r * std::cos(b), r * std::sin(b)}, {r * std::cos(a), r * std::sin(a)}});
  }
  fan.triangles = 2 * (5 + 2 * kHoles) - (4 + 3 * kHoles) - 2 * (1 - static_cast<double>(kHoles));
  fan.area = 16;
  for (std::size_t k = 0; k < kHoles; ++k) {
    const double r = 1 + 0.1 * static_cast<double>(k % 7);
    fan.area -= r * r * std::sin(pi / kHoles) / 2;
  }
  return faces;
}

TEST(FaceTriangulator, HolesThatRepeatOrTouchAreLeftOutOnce) {
  CFaceTriangulator triangulator;
  Triangulation out;
  for (const LoopFace& face : TouchingHoleFaces()) {
    SCOPED_TRACE(face.name);
    ASSERT_TRUE(triangulator.Triangulate(face.points, face.sizes, {0, 0, 1}, out));
    EXPECT_EQ(out.vertices.size(), face.points.size()) << "no point may be added";
    EXPECT_EQ(out.TriangleCount(), face.triangles);
    const double sum = CounterClockwiseArea(out, {0, 0, 1});
    EXPECT_NEAR(sum, face.area, 1e-9 * face.area);
  }
}

int cancelAsked = 0;
int CancelAtOnce() { return ++cancelAsked; }
int NeverCancel() {
  ++cancelAsked;
  return 0;
}

TEST(FaceTriangulator, TheCancelQueryIsAskedOftenAndStopsTheFace) {
  const LoopFace face = TouchingHoleFaces()[2];
  CFaceTriangulator triangulator;
  Triangulation out;

  cancelAsked = 0;
  triangulator.SetCancelQuery(&NeverCancel);
  ASSERT_TRUE(triangulator.Triangulate(face.points, face.sizes, {0, 0, 1}, out));
  EXPECT_FALSE(triangulator.Cancelled());
  EXPECT_EQ(out.TriangleCount(), face.triangles);
  // At least once every few thousand of the face's points.
  EXPECT_GE(static_cast<std::size_t>(cancelAsked), face.points.size() / 5000);

  cancelAsked = 0;
  triangulator.SetCancelQuery(&CancelAtOnce);
  EXPECT_FALSE(triangulator.Triangulate(face.points, face.sizes, {0, 0, 1}, out));
  EXPECT_TRUE(triangulator.Cancelled());
  EXPECT_EQ(cancelAsked, 1) << "the first answer to stop ends the face";
  EXPECT_TRUE(out.vertices.empty());
  EXPECT_TRUE(out.indices.empty());

  // The query's answer is not kept from one face to the next.
  triangulator.SetCancelQuery(nullptr);
  EXPECT_TRUE(triangulator.Triangulate(face.points, face.sizes, {0, 0, 1}, out));
  EXPECT_FALSE(triangulator.Cancelled());
}

}  // namespace
