// CTsySideLineMatcher answers exactly as the plain scan it replaces, on
// random inputs shaped like real faces (rings of segments, grid-aligned
// outlines, nearly collinear runs) and on wild numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "walker/SideLineMatcher.h"

namespace {

using ostra::utils::Line;
using ostra::utils::Point3d;

// The reference: every side against every line, in order.
std::vector<std::uint32_t> PlainFirstLines(const std::vector<Point3d>& a, const std::vector<Point3d>& b,
                                           const std::vector<Line>& lines) {
  std::vector<std::uint32_t> first(a.size(), CTsySideLineMatcher::kNone);
  for (std::size_t s = 0; s < a.size(); ++s) {
    for (std::size_t e = 0; e < lines.size(); ++e) {
      if (ostra::utils::IsOnLine(a[s], lines[e]) && ostra::utils::IsOnLine(b[s], lines[e])) {
        first[s] = static_cast<std::uint32_t>(e);
        break;
      }
    }
  }
  return first;
}

Line LineThrough(const Point3d& a, const Point3d& b) { return Line{a, ostra::utils::Direction(a, b)}; }

struct SidesAndLines {
  std::vector<Point3d> a, b;
  std::vector<Line> lines;
  void Side(const Point3d& p, const Point3d& q) {
    a.push_back(p);
    b.push_back(q);
  }
};

// A ring of `n` segments of radius `r` (lines in ring order, starting at a
// random segment), with the ring's segments and random chords as sides.
SidesAndLines Ring(std::mt19937& random, std::size_t n, double r, double z) {
  SidesAndLines input;
  std::vector<Point3d> ring(n);
  const double step = 2.0 * M_PI / static_cast<double>(n);
  for (std::size_t i = 0; i < n; ++i) ring[i] = {r * std::cos(step * i), r * std::sin(step * i), z};
  const std::size_t offset = random() % n;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t k = (i + offset) % n;
    input.lines.push_back(LineThrough(ring[k], ring[(k + 1) % n]));
  }
  std::uniform_int_distribution<std::size_t> pick(0, n - 1);
  for (std::size_t i = 0; i < n; ++i) {
    input.Side(ring[(i + 1) % n], ring[i]);
    const std::size_t j = pick(random), k = pick(random);
    input.Side(ring[j], ring[k]);
  }
  return input;
}

// A staircase-and-comb outline on a unit grid: many edges share lines, and
// diagonals between grid points run along edge lines.
SidesAndLines Grid(std::mt19937& random, int size) {
  SidesAndLines input;
  std::uniform_int_distribution<int> coord(0, size);
  std::vector<Point3d> points;
  for (int i = 0; i < 4 * size; ++i) points.push_back({double(coord(random)), double(coord(random)), 0.0});
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    Point3d p = points[i];
    Point3d q = points[i + 1];
    if (random() % 2) q.y = p.y; else q.x = p.x;  // axis-parallel edge
    if (p == q) continue;
    input.lines.push_back(LineThrough(p, q));
  }
  std::uniform_int_distribution<std::size_t> pick(0, points.size() - 1);
  for (std::size_t i = 0; i < 3 * points.size(); ++i) {
    Point3d p = points[pick(random)];
    Point3d q = points[pick(random)];
    if (i % 3 == 0) q.y = p.y;
    input.Side(p, q);
  }
  return input;
}

// The edges of a wall with a grid of square windows: the edges of a row or
// column of windows share one line. Sides join window corners (along rows
// and columns, as a triangulation of the wall does, and at random).
SidesAndLines Windows(std::mt19937& random, int perSide) {
  SidesAndLines input;
  std::vector<Point3d> corners;
  for (int i = 0; i < perSide; ++i) {
    for (int j = 0; j < perSide; ++j) {
      const double x = 1 + 2 * i, y = 1 + 2 * j;
      const Point3d c[4] = {{x, y, 0}, {x, y + 1, 0}, {x + 1, y + 1, 0}, {x + 1, y, 0}};
      for (int k = 0; k < 4; ++k) input.lines.push_back(LineThrough(c[k], c[(k + 1) % 4]));
      corners.insert(corners.end(), c, c + 4);
    }
  }
  std::uniform_int_distribution<std::size_t> pick(0, corners.size() - 1);
  for (std::size_t i = 0; i < corners.size(); ++i) {
    const Point3d& p = corners[i];
    input.Side(p, {p.x + 2, p.y, 0});  // to the next window of the row
    input.Side(p, {p.x, p.y + 2, 0});  // of the column
    input.Side(p, {p.x + 1, p.y + 1, 0});
    input.Side(p, corners[pick(random)]);
  }
  return input;
}

// Lines that run along one another to well within the tolerance (shifted,
// turned, with directions of other lengths, each copy a little off the one
// before), a few such bundles within the tolerance of each other, and sides
// whose ends lie just inside and just outside each line's tolerance.
SidesAndLines NearlyCollinear(std::mt19937& random) {
  SidesAndLines input;
  struct Run {
    double offset, turn, length;
  };
  const Run runs[] = {{0, 0, 1},      {0.5e-5, 0, 1},  {-0.5e-5, 4e-8, 1}, {0.2e-5, -4e-8, 1.5},
                      {2e-4, 0, 0.6}, {2.05e-4, 0, 1}, {6e-4, 0, 1}};
  // Lines 0 and 3 share a bundle, 1 and 4 another; a side at 1.5e-3 lies
  // on lines 3 and 4 only (their directions are shorter): line 3 is first,
  // although the bundle of 1 and 4 starts before line 3.
  input.lines.push_back(Line{{0, 0, 0}, {1, 0, 0}});
  input.lines.push_back(Line{{0, 2e-4, 0}, {1.5, 0, 0}});
  input.lines.push_back(LineThrough({50, -1, 0}, {50, 1, 0}));
  input.lines.push_back(Line{{0, 0, 0}, {0.6, 0, 0}});
  input.lines.push_back(Line{{0, 2e-4, 0}, {0.6, 0, 0}});
  for (int i = 0; i < 10; ++i) input.Side({i * 10.0, 1.5e-3, 0}, {i * 10.0 + 5, 1.5e-3, 0});
  std::vector<double> offsets;
  for (int copy = 0; copy < 30; ++copy) {
    for (const Run& run : runs) {
      const double offset = run.offset + copy * 1e-7;
      input.lines.push_back(Line{{0.0, offset, 0.0}, {run.length, run.length * run.turn, 0.0}});
      const double reach = ostra::utils::kLinearTolerance / run.length;
      for (double d : {-1e-6, -1e-9, 0.0, 1e-9, 1e-6}) {
        offsets.push_back(offset + reach + d);
        offsets.push_back(offset - reach + d);
      }
    }
  }
  std::uniform_real_distribution<double> x(0.0, 100.0);
  std::uniform_int_distribution<std::size_t> pick(0, offsets.size() - 1);
  for (int i = 0; i < 6000; ++i) {
    const double x0 = x(random), x1 = x(random);
    input.Side({x0, offsets[pick(random)], 0.0}, {x1, offsets[pick(random)], 0.0});
  }
  // Other lines crossing them.
  for (int i = 1; i < 100; ++i) input.lines.push_back(LineThrough({double(i), -1, 0}, {double(i), 1, 0}));
  return input;
}

TEST(SideLineMatcher, AgreesWithThePlainScan) {
  struct Case {
    const char* name;
    SidesAndLines input;
    bool everySideFound = false;  // a zero-length line holds every point
  };
  std::mt19937 random(20261212);
  std::vector<Case> cases;
  cases.push_back({"coarse ring", Ring(random, 500, 100.0, 0.0)});
  // Neighbouring segment lines pass within the tolerance of many vertices.
  cases.push_back({"fine ring", Ring(random, 3000, 10.0, 5.0)});
  cases.push_back({"grid", Grid(random, 12)});
  cases.push_back({"windows", Windows(random, 12)});
  cases.push_back({"nearly collinear", NearlyCollinear(random)});
  {
    // A deep tree, whose two halves take the line groups in turn: a small
    // wall's lines, and sides between random points of its grid, along a
    // row or column half of the time.
    SidesAndLines many = Windows(random, 8);
    std::uniform_int_distribution<int> coord(0, 17);
    for (int i = 0; i < 40000; ++i) {
      const Point3d p{double(coord(random)), double(coord(random)), 0};
      Point3d q{double(coord(random)), double(coord(random)), 0};
      if (i % 4 == 0) q.y = p.y;
      if (i % 4 == 1) q.x = p.x;
      many.Side(p, q);
    }
    cases.push_back({"many sides", many});
  }
  cases.push_back({"tilted grid", Grid(random, 30)});
  for (Line& line : cases.back().input.lines) {
    line.point = {line.point.x, line.point.y * 0.6, line.point.y * 0.8};
    line.direction = ostra::utils::Normalized({line.direction.x, line.direction.y * 0.6, line.direction.y * 0.8});
  }
  for (auto* list : {&cases.back().input.a, &cases.back().input.b}) {
    for (Point3d& p : *list) p = {p.x, p.y * 0.6, p.y * 0.8};
  }
  {
    // Wild numbers: zero-length and unreadable edges (at the origin), a NaN
    // and an infinite end, coordinates beyond any grid.
    SidesAndLines wild = Ring(random, 400, 50.0, 0.0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    wild.Side({nan, 0, 0}, {1, 0, 0});
    wild.Side({inf, 0, 0}, {0, 0, 0});
    wild.Side({1e200, 0, 0}, {-1e200, 0, 0});
    wild.Side({1e200, 1e200, 0}, {0, 0, 0});
    wild.lines.insert(wild.lines.begin() + 200, LineThrough({1e200, 0, 0}, {-1e200, 0, 0}));
    wild.lines.insert(wild.lines.begin() + 300, LineThrough({0, 0, 0}, {0, 0, 0}));
    cases.push_back({"wild", wild, true});
  }

  for (const Case& c : cases) {
    const std::vector<std::uint32_t> expected = PlainFirstLines(c.input.a, c.input.b, c.input.lines);
    std::vector<std::uint32_t> actual;
    CTsySideLineMatcher matcher;
    matcher.Match(c.input.a, c.input.b, c.input.lines, actual);
    ASSERT_EQ(actual.size(), expected.size()) << c.name;
    std::size_t found = 0;
    for (std::size_t s = 0; s < expected.size(); ++s) {
      ASSERT_EQ(actual[s], expected[s]) << c.name << " side " << s;
      found += expected[s] != CTsySideLineMatcher::kNone;
    }
    EXPECT_GT(found, 0u) << c.name;
    if (c.everySideFound) {
      EXPECT_EQ(found, expected.size()) << c.name;
    } else {
      EXPECT_LT(found, expected.size()) << c.name;
    }
  }
}

}  // namespace
