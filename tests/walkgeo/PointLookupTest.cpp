// CTsyPointLookup finds the first point within the tolerance, as the plain
// scan it replaces does.
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <vector>

#include "walker/PointLookup.h"

namespace {

using ostra::utils::Point3d;

// The reference: a linear scan that returns the index of the first point EqualWithin the query, or
// kNone when no point matches, including on an empty list.
std::size_t PlainFindFirst(const std::vector<Point3d>& points, const Point3d& query) {
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (ostra::utils::EqualWithin(points[i], query)) return i;
  }
  return CTsyPointLookup::kNone;
}

TEST(PointLookup, FirstMatchAgreesWithThePlainScan) {
  // A fixed seed keeps the random points and queries the same on every run.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> coord(-3.0, 3.0);
  std::uniform_real_distribution<double> jitter(-0.0012, 0.0012);
  std::vector<Point3d> points;
  // Scaling z by 0.001 packs the 400 points into a thin slab, so many fall near one another.
  for (int i = 0; i < 400; ++i) points.push_back({coord(random), coord(random), coord(random) * 0.001});
  // Clusters of near-duplicates, some within the tolerance of each other.
  for (int i = 0; i < 400; ++i) {
    // The pick ranges over the growing list, so a copy can itself be copied and clusters can
    // chain.
    const Point3d& p = points[random() % points.size()];
    points.push_back({p.x + jitter(random), p.y + jitter(random), p.z + jitter(random)});
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  points.push_back({nan, 0, 0});
  points.push_back({std::numeric_limits<double>::infinity(), 0, 0});
  // Two points far out on x, 0.0005 apart in y; query {1e17, 0.0002, 0} lies between them and must
  // get the earlier one.
  points.push_back({1e17, 0, 0});
  points.push_back({1e17 + 0.0, 0.0005, 0});

  std::vector<Point3d> queries;
  for (int i = 0; i < 2000; ++i) {
    // The modulus keeps the queries near the 800 generated points, never near the four special
    // ones appended after them.
    const Point3d& p = points[random() % 800];
    queries.push_back({p.x + jitter(random), p.y + jitter(random), p.z + jitter(random)});
  }
  queries.push_back({nan, 0, 0});
  queries.push_back({1e17, 0.0002, 0});
  queries.push_back({100, 100, 100});

  // Twenty points, the tail holding the four special ones, and then the whole list, so both a
  // short and a long list are checked.
  for (const std::size_t size : {std::size_t{20}, points.size()}) {
    // The cast turns the size into a signed offset for the iterator subtraction.
    const std::vector<Point3d> list(points.end() - static_cast<long>(size), points.end());
    CTsyPointLookup lookup;
    lookup.Assign(list);
    std::size_t hits = 0;
    for (const Point3d& q : queries) {
      const std::size_t expected = PlainFindFirst(list, q);
      ASSERT_EQ(lookup.FindFirst(q), expected) << q.x << " " << q.y << " " << q.z;
      hits += expected != CTsyPointLookup::kNone;
    }
    // At least one hit is required, so the comparison cannot pass just because every query misses.
    EXPECT_GT(hits, 0u);
  }
}

// Duplicates, neighbours across a cell border and points that are not
// finite, on a short list (scanned) and the same list followed by enough
// distant points to be indexed: the first match in list order, or none.
TEST(PointLookup, DuplicatesAndNonFinitePoints) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    std::vector<Point3d> points;
    Point3d query;
    std::size_t expected;
  };
  const Case cases[] = {
      {"exact duplicates: the first", {{1, 2, 3}, {4, 5, 6}, {1, 2, 3}, {1, 2, 3}}, {1, 2, 3}, 0},
      {"duplicates after another point", {{4, 5, 6}, {1, 2, 3}, {1, 2, 3}}, {1, 2, 3.0004}, 1},
      {"the first within the tolerance, not the nearest", {{0, 0, 0}, {0.0006, 0, 0}}, {0.0005, 0, 0}, 0},
      {"across a cell border", {{0.0019, 0, 0}}, {0.0021, 0, 0}, 0},
      {"across zero", {{-0.0004, 0.0004, -0.0004}}, {0.0004, -0.0004, 0.0004}, CTsyPointLookup::kNone},
      {"across zero, near enough", {{-0.0004, 0, 0}}, {0.0004, 0, 0}, 0},
      {"just outside the tolerance", {{0, 0, 0}}, {0.0015, 0, 0}, CTsyPointLookup::kNone},
      {"a NaN point is skipped", {{nan, 1, 1}, {1, 1, 1}}, {1, 1, 1}, 1},
      {"a NaN query finds nothing", {{nan, 0, 0}, {0, 0, 0}}, {nan, 0, 0}, CTsyPointLookup::kNone},
      {"an infinite point equals nothing", {{inf, 0, 0}}, {inf, 0, 0}, CTsyPointLookup::kNone},
      {"beyond the grid: duplicates", {{1, 1, 1}, {1e16, 0, 0}, {1e16, 0, 0}}, {1e16, 0, 0}, 1},
      {"beyond the grid: a nearer one later", {{-1e16, 0, 0}, {1e16, 0.0009, 0}, {1e16, 0, 0}}, {1e16, 0, 0}, 1},
  };
  for (const Case& c : cases) {
    std::vector<Point3d> indexed = c.points;
    // Forty points at x 100 to 139, far from every case's points and query, lengthen the list
    // without adding a match.
    for (int i = 0; i < 40; ++i) indexed.push_back({100.0 + i, -100.0, 7.0});
    const std::vector<Point3d>* lists[] = {&c.points, &indexed};
    for (const std::vector<Point3d>* list : lists) {
      // The reference is checked against the expected index first, so a failure on the next check
      // points at the lookup.
      ASSERT_EQ(PlainFindFirst(*list, c.query), c.expected) << c.name;
      CTsyPointLookup lookup;
      lookup.Assign(*list);
      EXPECT_EQ(lookup.FindFirst(c.query), c.expected) << c.name << ", " << list->size() << " points";
    }
  }
}

}  // namespace
