// The indexes of the face export answer exactly as the straightforward scans
// they replace, on random inputs shaped like real faces (rings of segments,
// grid-aligned outlines, nearly collinear runs) and on wild numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "walker/FaceGeometry.h"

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

std::size_t PlainFindFirst(const std::vector<Point3d>& points, const Point3d& query) {
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (ostra::utils::EqualWithin(points[i], query)) return i;
  }
  return CTsyPointLookup::kNone;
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

TEST(PointLookup, FirstMatchAgreesWithThePlainScan) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> coord(-3.0, 3.0);
  std::uniform_real_distribution<double> jitter(-0.0012, 0.0012);
  std::vector<Point3d> points;
  for (int i = 0; i < 400; ++i) points.push_back({coord(random), coord(random), coord(random) * 0.001});
  // Clusters of near-duplicates, some within the tolerance of each other.
  for (int i = 0; i < 400; ++i) {
    const Point3d& p = points[random() % points.size()];
    points.push_back({p.x + jitter(random), p.y + jitter(random), p.z + jitter(random)});
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  points.push_back({nan, 0, 0});
  points.push_back({std::numeric_limits<double>::infinity(), 0, 0});
  points.push_back({1e17, 0, 0});
  points.push_back({1e17 + 0.0, 0.0005, 0});

  std::vector<Point3d> queries;
  for (int i = 0; i < 2000; ++i) {
    const Point3d& p = points[random() % 800];
    queries.push_back({p.x + jitter(random), p.y + jitter(random), p.z + jitter(random)});
  }
  queries.push_back({nan, 0, 0});
  queries.push_back({1e17, 0.0002, 0});
  queries.push_back({100, 100, 100});

  for (const std::size_t size : {std::size_t{20}, points.size()}) {
    const std::vector<Point3d> list(points.end() - static_cast<long>(size), points.end());
    CTsyPointLookup lookup;
    lookup.Assign(list);
    std::size_t hits = 0;
    for (const Point3d& q : queries) {
      const std::size_t expected = PlainFindFirst(list, q);
      ASSERT_EQ(lookup.FindFirst(q), expected) << q.x << " " << q.y << " " << q.z;
      hits += expected != CTsyPointLookup::kNone;
    }
    EXPECT_GT(hits, 0u);
  }
}

}  // namespace
