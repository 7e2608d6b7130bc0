/*
 * Checks the two connection graphs, which group items (segments joined at shared points, polygons
 * joined at shared sides) into connected sets. Each test adds items, calls Finish, drains the sets
 * one by one, and then asks for node counts, the nodes of each item and each item's neighbours.
 * Hand-built cases fix the visit order and the edge cases of point equality. A random test
 * compares everything with a reference graph, reusing one graph of each kind across runs through
 * Start.
 */
#include "collector/ConnectionGraph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "ReferenceGraph.h"

namespace {

using collector_test::CReferenceGraph;
using Graph = CTsyGeometryCollector::CTsyConnectionGraph;
using Point = ostra::utils::Point3d;
using Sets = std::vector<std::vector<std::uint32_t>>;

// Finish comes before the first NextConnectedSet. The one vector `set` is handed back for every
// set, and each result is copied into `sets` until the call returns false.
Sets AllSets(Graph& graph) {
  graph.Finish();
  Sets sets;
  std::vector<std::uint32_t> set;
  while (graph.NextConnectedSet(set)) sets.push_back(set);
  return sets;
}

TEST(ConnectionGraph, VisitsInDepthFirstPreOrder) {
  // e0 A-B, e1 A-C, e2 B-D, e3 C-E: from e0 the visit goes to e1 (through A),
  // on to e3 (through C), and only then back to e2 (through B).
  const Point a{0, 0, 0}, b{1, 0, 0}, c{0, 1, 0}, d{2, 0, 0}, e{0, 2, 0};
  // The graph is sized for five items, numbered 0 to 4.
  CTsyVertexConnectionGraph graph(5);
  graph.AddSegment(0, a, b);
  graph.AddSegment(1, a, c);
  graph.AddSegment(2, b, d);
  graph.AddSegment(3, c, e);
  // Item 4 shares no point with the others, so it forms a set of its own.
  graph.AddSegment(4, {9, 9, 9}, {8, 8, 8});
  EXPECT_EQ(AllSets(graph), (Sets{{0, 1, 3, 2}, {4}}));
  std::vector<std::uint32_t> neighbours;
  // Item 0 (A-B) meets item 1 at A and item 2 at B, so its neighbours come back as 1 and 2 in that
  // order.
  graph.Neighbours(0, neighbours);
  EXPECT_EQ(neighbours, (std::vector<std::uint32_t>{1, 2}));
  // The two points of item 4 become nodes 5 and 6, which gives seven nodes.
  EXPECT_EQ(graph.NodeCount(), 7u);  // A=0 B=1 C=2 D=3 E=4, numbered as first met
  // Item 2 runs from B to D, so its nodes are 1 and 3.
  const auto nodes = graph.ItemNodes(2);
  EXPECT_EQ(std::vector<std::uint32_t>(nodes.begin(), nodes.end()), (std::vector<std::uint32_t>{1, 3}));
}

TEST(ConnectionGraph, FacesConnectThroughSidesOnly) {
  struct Case {
    const char* name;
    std::vector<std::vector<Point>> faces;
    Sets sets;
  };
  const Point o{0, 0, 0}, x{1, 0, 0}, y{0, 1, 0}, xy{1, 1, 0};
  // By these expectations, faces that meet only at a corner stay apart, and 0 and -0 count as
  // different points. Points one ulp apart count as one. Coordinates whose digits run together
  // stay apart, and empty or one-point polygons join nothing.
  const Case cases[] = {
      {"shared side, opposite directions", {{o, x, xy}, {o, xy, y}}, {{0, 1}}},
      {"shared side, same direction", {{o, x, xy}, {x, xy, {5, 5, 0}}, {xy, x, {6, 6, 0}}}, {{0, 1, 2}}},
      {"shared corner only", {{o, x, y}, {o, {-1, 0, 0}, {0, -1, 0}}}, {{0}, {1}}},
      {"zero and negative zero", {{o, x, y}, {{-0.0, 0, 0}, x, {0, -1, 0}}}, {{0}, {1}}},
      {"coordinates one ulp apart", {{x, y, o}, {y, {std::nextafter(1.0, 2.0), 0, 0}, xy}}, {{0, 1}}},
      {"digits that run together", {{{1, 23, 4}, o, y}, {o, {12, 3, 4}, x}}, {{0}, {1}}},
      {"empty polygon in between", {{o, x, y}, {}, {x, y, xy}}, {{0, 2}, {1}}},
      {"single point polygon", {{o}, {o, x, y}}, {{0}, {1}}},
  };
  for (const Case& c : cases) {
    CTsyEdgeConnectionGraph graph(static_cast<std::uint32_t>(c.faces.size()));
    for (std::uint32_t i = 0; i < c.faces.size(); ++i) graph.AddPolygon(i, c.faces[i]);
    EXPECT_EQ(AllSets(graph), c.sets) << c.name;
  }
}

TEST(ConnectionGraph, IgnoresItemNumbersOutOfRange) {
  CTsyVertexConnectionGraph graph(1);
  graph.AddSegment(0, {0, 0, 0}, {1, 0, 0});
  // Item 7 is beyond the count of 1, so it adds nothing and the set stays {0}.
  graph.AddSegment(7, {0, 0, 0}, {1, 0, 0});
  EXPECT_EQ(AllSets(graph), (Sets{{0}}));
}

// A chain of 300000 segments forms one set, whose depth-first pre-order from item 0 ends at item
// 299999.
TEST(ConnectionGraph, LongChainNeedsNoDeepRecursion) {
  constexpr std::uint32_t kCount = 300000;
  CTsyVertexConnectionGraph graph(kCount);
  for (std::uint32_t i = 0; i < kCount; ++i) graph.AddSegment(i, {double(i), 0, 0}, {double(i + 1), 0, 0});
  const Sets sets = AllSets(graph);
  ASSERT_EQ(sets.size(), 1u);
  ASSERT_EQ(sets[0].size(), kCount);
  EXPECT_EQ(sets[0].back(), kCount - 1);
}

// Random items over a pool of points, so that items share points and sides;
// the pool holds values that print alike and values that do not. Large
// rounds hold more keys than one partition of the grouping takes.
TEST(ConnectionGraph, MatchesTheStraightforwardGraphOnRandomInput) {
  struct Round {
    bool bySides, polygons;
    std::uint32_t count, pool;
    int repeat;
  };
  const Round rounds[] = {
      {true, true, 60, 30, 100},    {true, false, 60, 30, 100},    {false, true, 60, 30, 100},
      {false, false, 60, 30, 100},  {true, true, 9000, 9000, 1},   {true, false, 30000, 20000, 1},
      {false, true, 9000, 30000, 1}, {false, false, 30000, 60000, 1},
  };
  const double tricky[] = {0.0, -0.0, 1.0, std::nextafter(1.0, 2.0), 0.1, 0.1 + 1e-17, 2.5, -3.0};
  std::mt19937 random(7);
  CTsyEdgeConnectionGraph bySides;
  CTsyVertexConnectionGraph byPoints;
  for (const Round& round : rounds) {
    std::vector<Point> pool(round.pool);
    for (std::size_t i = 0; i < pool.size(); ++i) {
      // The first 64 points pair up the eight tricky values in x and y. Later points take y from
      // their index, so they differ from one another and from the first 64.
      pool[i] = i < 64 ? Point{tricky[i % 8], tricky[i / 8], 0.0} : Point{double(random() % 1000), double(i), 0.5};
    }
    const auto randomPoint = [&] { return pool[random() % pool.size()]; };
    for (int repeat = 0; repeat < round.repeat; ++repeat) {
      // Repeated rounds draw a count from 1 to round.count; single large rounds use round.count as
      // it is.
      const std::uint32_t count = round.repeat > 1 ? 1 + random() % round.count : round.count;
      // The graphs are started again for every round, keeping their memory.
      Graph* graph = round.bySides ? static_cast<Graph*>(&bySides) : &byPoints;
      // The second argument is 0 in about a third of the runs and 3 × count otherwise, so both
      // kinds of start are tried.
      graph->Start(count, random() % 3 == 0 ? 0 : 3 * count);
      CReferenceGraph reference(round.bySides, count);
      for (std::uint32_t i = 0; i < count; ++i) {
        if (round.polygons) {
          // Each polygon gets 0 to 4 points, so empty and one-point polygons also occur.
          std::vector<Point> points(random() % 5);
          for (auto& p : points) p = randomPoint();
          graph->AddPolygon(i, points);
          reference.AddPolygon(i, points);
        } else {
          const Point a = randomPoint(), b = randomPoint();
          graph->AddSegment(i, a, b);
          reference.AddSegment(i, a, b);
        }
      }
      const std::string name = "sides " + std::to_string(round.bySides) + " count " + std::to_string(count);
      ASSERT_EQ(AllSets(*graph), reference.ConnectedSets()) << name;
      EXPECT_EQ(graph->NodeCount(), reference.NodeCount()) << name;
      const auto adjacency = reference.Adjacency();
      std::vector<std::uint32_t> neighbours;
      for (std::uint32_t i = 0; i < count; ++i) {
        const auto nodes = graph->ItemNodes(i);
        ASSERT_EQ(std::vector<std::uint32_t>(nodes.begin(), nodes.end()), reference.ItemNodes(i)) << name << " item " << i;
        graph->Neighbours(i, neighbours);
        ASSERT_EQ(neighbours, adjacency[i]) << name << " item " << i;
      }
    }
  }
}

}  // namespace
