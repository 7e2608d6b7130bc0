// The TS* calls on models made with the builder, saved and loaded again.
#include "TestModel.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

using namespace hostapi_test;
using tessary::ModelBuilder;
using tessary::Vec3;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// Starts with NaN in every coordinate, so a failed call leaves a point that compares unequal to
// any expected coordinate. EXPECT rather than ASSERT lets the helper still return a value to the
// caller.
TSPoint3D Position(TSVertexRef v) {
  TSPoint3D p{NAN, NAN, NAN};
  EXPECT_EQ(TSVertexGetPosition(v, &p), TS_OK);
  return p;
}

// Collects the faces of an entities collection through List, which is given the count call and the
// fill call. The order is the one the API hands back, and later tests index into it.
std::vector<TSFaceRef> Faces(TSEntitiesRef e) {
  return List(e, TSEntitiesGetNumFaces, TSEntitiesGetFaces);
}

// The reversed flag of each edge of `loop`, checking that edge k, taken the
// way the flag says, runs from corner k to corner k+1.
std::vector<bool> LoopDirections(TSLoopRef loop, const std::vector<TSVertexRef>& corners,
                                 const std::vector<TSEdgeRef>& loopEdges) {
  // One flag per loop edge, in loop order, so that callers can line the flags up with loopEdges by
  // index.
  std::vector<bool> directions;
  for (size_t k = 0; k < loopEdges.size(); ++k) {
    bool reversed = false;
    EXPECT_EQ(TSLoopIsEdgeReversed(loop, loopEdges[k], &reversed), TS_OK);
    TSVertexRef from = nullptr, to = nullptr;
    // When the loop runs an edge backwards, the edge's stored start is where the loop arrives and
    // its end is where it leaves, so the two out-pointers are swapped before the calls.
    TSEdgeGetStartVertex(loopEdges[k], reversed ? &to : &from);
    TSEdgeGetEndVertex(loopEdges[k], reversed ? &from : &to);
    EXPECT_EQ(from, corners[k]);
    // The modulo closes the loop. With four corners, edge 3 must end at corners[0].
    EXPECT_EQ(to, corners[(k + 1) % corners.size()]);
    directions.push_back(reversed);
  }
  return directions;
}

// A unit cube at the origin, and a loose edge beside it.
ModelBuilder Cube() {
  // The box spans (0,0,0) to (1,1,1), so its centre is (0.5,0.5,0.5). CubeNormalsPointOutwards
  // relies on that.
  ModelBuilder b;
  b.Root().AddBox({0, 0, 0}, {1, 1, 1});
  return b;
}

TEST(Topology, CubeHasSharedEdgesAndVertices) {
  OpenModel model(Cube());
  std::vector<TSFaceRef> faces = Faces(model.Entities());
  ASSERT_EQ(faces.size(), 6u);
  // False asks for every edge. True asks only for edges with no face, and a closed box has none of
  // those.
  std::vector<TSEdgeRef> edges = Edges(model.Entities(), false);
  EXPECT_EQ(edges.size(), 12u);
  EXPECT_TRUE(Edges(model.Entities(), true).empty());

  // A set removes duplicates. The 12 edges give 24 endpoints, which must collapse to the 8
  // corners.
  std::set<TSVertexRef> vertices;
  for (TSEdgeRef e : edges) {
    std::vector<TSFaceRef> edgeFaces = List(e, TSEdgeGetNumFaces, TSEdgeGetFaces);
    // Each cube edge borders exactly two distinct faces. A repeated face here would mean one face
    // was listed twice.
    EXPECT_EQ(edgeFaces.size(), 2u);
    EXPECT_NE(edgeFaces[0], edgeFaces[1]);
    TSVertexRef start = nullptr, end = nullptr;
    ASSERT_EQ(TSEdgeGetStartVertex(e, &start), TS_OK);
    ASSERT_EQ(TSEdgeGetEndVertex(e, &end), TS_OK);
    vertices.insert(start);
    vertices.insert(end);
  }
  ASSERT_EQ(vertices.size(), 8u);
  for (TSVertexRef v : vertices) {
    std::vector<TSEdgeRef> vertexEdges = List(v, TSVertexGetNumEdges, TSVertexGetEdges);
    // Each cube corner meets three edges, and each of those edges must name the corner as its
    // start or its end.
    EXPECT_EQ(vertexEdges.size(), 3u);
    for (TSEdgeRef e : vertexEdges) {
      TSVertexRef start = nullptr, end = nullptr;
      TSEdgeGetStartVertex(e, &start);
      TSEdgeGetEndVertex(e, &end);
      EXPECT_TRUE(start == v || end == v);
    }
  }
}

TEST(Topology, LoopsRunThroughTheirEdgesConsistently) {
  OpenModel model(Cube());
  // Counts, per edge, how many loops run it backwards. Adding a bool adds 0 or 1.
  std::map<TSEdgeRef, int> reversedUses;
  for (TSFaceRef face : Faces(model.Entities())) {
    TSLoopRef loop = nullptr;
    ASSERT_EQ(TSFaceGetOuterLoop(face, &loop), TS_OK);
    std::vector<TSVertexRef> corners = List(loop, TSLoopGetNumVertices, TSLoopGetVertices);
    std::vector<TSEdgeRef> loopEdges = List(loop, TSLoopGetNumEdges, TSLoopGetEdges);
    ASSERT_EQ(corners.size(), 4u);
    ASSERT_EQ(loopEdges.size(), 4u);
    // LoopDirections also checks that each edge joins the corners in order, so the face lists
    // compared below are known to be consistent.
    const std::vector<bool> reversed = LoopDirections(loop, corners, loopEdges);
    for (size_t k = 0; k < 4; ++k) reversedUses[loopEdges[k]] += reversed[k];
    // The face's own lists are those of its only loop.
    EXPECT_EQ(List(face, TSFaceGetNumEdges, TSFaceGetEdges), loopEdges);
    EXPECT_EQ(List(face, TSFaceGetNumVertices, TSFaceGetVertices), corners);
  }
  // A closed, consistently oriented surface uses each edge once each way.
  ASSERT_EQ(reversedUses.size(), 12u);
  // With 6 faces of 4 edges there are 24 uses over 12 edges. A count of 1 means each edge is run
  // once forwards and once backwards.
  for (auto [edge, count] : reversedUses) EXPECT_EQ(count, 1);
}

// Edges around a vertex that starts many of them, and loose edges beside
// shared ones: a closed fan of triangles whose centre is the first vertex.
TEST(Topology, FanSharesEachSpokeAndKeepsLooseEdgesApart) {
  // Forty spokes put 41 edges on the centre vertex: forty spokes and one loose edge.
  constexpr size_t kSpokes = 40;
  const Vec3 centre{0, 0, 0};
  std::vector<Vec3> rim;
  // The rim points lie on the unit circle, 360/40 = 9 degrees apart, in the plane z = 0.
  for (size_t i = 0; i < kSpokes; ++i)
    rim.push_back({std::cos(i * 2 * M_PI / kSpokes), std::sin(i * 2 * M_PI / kSpokes), 0});
  ModelBuilder b;
  // Triangle i runs centre, rim i, rim i+1. The last one wraps to rim 0, which closes the fan so
  // that every spoke is shared by two triangles.
  for (size_t i = 0; i < kSpokes; ++i) b.Root().AddFace({centre, rim[i], rim[(i + 1) % kSpokes]});
  // This entry lies on the spoke to rim 0 but is given from rim to centre. It adds no edge; it
  // only marks the existing spoke smooth, and the spoke keeps the direction it has in the faces.
  b.Root().AddEdge(rim[0], centre).smooth = true;  // a spoke, named backwards
  // Starts at the centre, so the centre vertex gains one edge that has no face.
  b.Root().AddEdge(centre, {0, 0, 5});             // loose, from the busy vertex
  // A chord across the rim. It shares both of its vertices with faces but joins them by a new,
  // faceless edge.
  b.Root().AddEdge(rim[3], rim[20]);               // loose, between two rim vertices
  OpenModel model(b);

  std::vector<TSEdgeRef> all = Edges(model.Entities(), false);
  // 40 spokes, 40 rim sides and the 2 loose edges give 82. The backwards spoke entry adds nothing.
  ASSERT_EQ(all.size(), 2 * kSpokes + 2);
  ASSERT_EQ(Edges(model.Entities(), true).size(), 2u);
  // first counts forward runs and second counts backward runs of each face edge.
  std::map<TSEdgeRef, std::pair<int, int>> uses;  // forwards, backwards
  TSVertexRef centreVertex = nullptr;
  for (TSFaceRef face : Faces(model.Entities())) {
    TSLoopRef loop = nullptr;
    ASSERT_EQ(TSFaceGetOuterLoop(face, &loop), TS_OK);
    std::vector<TSVertexRef> corners = List(loop, TSLoopGetNumVertices, TSLoopGetVertices);
    std::vector<TSEdgeRef> loopEdges = List(loop, TSLoopGetNumEdges, TSLoopGetEdges);
    ASSERT_EQ(loopEdges.size(), 3u);
    // Each loop is taken to start at the first vertex given to AddFace, which is the centre for
    // every triangle. The checks on centreVertex below rest on this.
    centreVertex = corners[0];
    const std::vector<bool> reversed = LoopDirections(loop, corners, loopEdges);
    // Triangle i runs spoke i outwards and spoke i+1 inwards. So each spoke gets one run each way,
    // and each rim side gets one forward run.
    for (size_t k = 0; k < 3; ++k) (reversed[k] ? uses[loopEdges[k]].second : uses[loopEdges[k]].first)++;
  }
  // Each spoke once each way, each rim side once forwards.
  ASSERT_EQ(uses.size(), 2 * kSpokes);
  size_t spokes = 0;
  for (auto [edge, count] : uses) {
    size_t faces = 0;
    EXPECT_EQ(TSEdgeGetNumFaces(edge, &faces), TS_OK);
    // The face count the API reports must equal the number of loops seen running the edge.
    EXPECT_EQ(faces, size_t(count.first + count.second));
    EXPECT_EQ(count.first, 1);
    // Only spokes have backward runs, one each, so the sum is 40.
    spokes += count.second;
  }
  EXPECT_EQ(spokes, kSpokes);

  // The backwards entry set the first spoke, which runs out from the centre.
  TSVertexRef start = nullptr;
  bool smooth = false;
  // all[0] is the spoke to rim 0. It starts at the centre even though the entry that named it went
  // from rim to centre.
  ASSERT_EQ(TSEdgeGetStartVertex(all[0], &start), TS_OK);
  EXPECT_EQ(start, centreVertex);
  EXPECT_EQ(TSEdgeGetSmooth(all[0], &smooth), TS_OK);
  EXPECT_TRUE(smooth);
  // The centre's edges: every spoke and the loose edge, in the list's order.
  std::vector<TSEdgeRef> touching;
  // Walks every edge in the entities' order and keeps those touching the centre. That gives 40
  // spokes plus the loose edge, which is the expected order for the vertex's own list.
  for (TSEdgeRef e : all) {
    TSVertexRef a = nullptr, z = nullptr;
    TSEdgeGetStartVertex(e, &a);
    TSEdgeGetEndVertex(e, &z);
    if (a == centreVertex || z == centreVertex) touching.push_back(e);
  }
  EXPECT_EQ(touching.size(), kSpokes + 1);
  EXPECT_EQ(List(centreVertex, TSVertexGetNumEdges, TSVertexGetEdges), touching);
}

// Loops longer than a few sides, and an edge that more faces run along than
// its own count holds: a 40-gon with a hole of 20 corners, then 300 pages
// bound at one spine, every other page running it backwards. The spine has
// a colour of its own; the edges made after it have none.
TEST(Topology, LongLoopsAndCrowdedEdgesAnswerAsShortOnes) {
  // The 300 pages share one spine edge, so that edge ends up with far more faces than any edge
  // elsewhere in these tests.
  constexpr size_t kOuter = 40, kHole = 20, kPages = 300;
  // Returns n points on a circle of the given radius in the plane z = 0, anticlockwise when seen
  // from +z.
  auto ring = [](size_t n, double radius) {
    std::vector<Vec3> corners;
    for (size_t i = 0; i < n; ++i)
      corners.push_back({radius * std::cos(i * 2 * M_PI / n), radius * std::sin(i * 2 * M_PI / n), 0});
    return corners;
  };
  std::vector<Vec3> hole = ring(kHole, 1);
  // Reversing makes the hole run the opposite way to the outer ring.
  std::reverse(hole.begin(), hole.end());
  ModelBuilder b;
  // The 40-gon of radius 3 with one inner loop of radius 1 gives faces[0] an outer loop of 40
  // edges and a hole of 20.
  b.Root().AddFace(ring(kOuter, 3), {hole});
  const Vec3 a{100, 0, 0}, z{101, 0, 0};
  for (size_t i = 0; i < kPages; ++i) {
    // The apex angle i*pi/300 sweeps half a turn around the spine, which runs from x = 100 to x =
    // 101. The +1 on z keeps every apex above the plane of the 40-gon.
    const Vec3 apex{100.5, std::cos(i * M_PI / kPages), std::sin(i * M_PI / kPages) + 1};
    // Even pages run a to z and odd pages run z to a, so page i runs the spine backwards exactly
    // when i is odd.
    if (i % 2 == 0) b.Root().AddFace({a, z, apex});
    else b.Root().AddFace({z, a, apex});
  }
  // Given after all the pages, this entry lies on the spine, so it only sets the spine's colour.
  // Edges made after the spine are untouched by it.
  b.Root().AddEdge(a, z).color = TSColor{1, 2, 3, 255};
  OpenModel model(b);
  const std::vector<TSFaceRef> faces = Faces(model.Entities());
  ASSERT_EQ(faces.size(), 1 + kPages);

  // Every loop, long or short, runs through its own edges.
  std::vector<TSLoopRef> loops;
  for (TSFaceRef face : faces) {
    TSLoopRef outer = nullptr;
    ASSERT_EQ(TSFaceGetOuterLoop(face, &outer), TS_OK);
    loops.push_back(outer);
    // Inner loops follow their face's outer loop. loops[0] is the 40-gon, loops[1] is its hole,
    // and loops[2 + i] is page i.
    for (TSLoopRef inner : List(face, TSFaceGetNumInnerLoops, TSFaceGetInnerLoops)) loops.push_back(inner);
  }
  // One outer loop per face and one hole: 301 + 1 = 302.
  ASSERT_EQ(loops.size(), 2 + kPages);
  std::vector<std::vector<TSEdgeRef>> loopEdges;
  for (TSLoopRef loop : loops) {
    loopEdges.push_back(List(loop, TSLoopGetNumEdges, TSLoopGetEdges));
    // Only LoopDirections' checks are wanted here; the flags it returns are dropped.
    LoopDirections(loop, List(loop, TSLoopGetNumVertices, TSLoopGetVertices), loopEdges.back());
  }
  ASSERT_EQ(loopEdges[0].size(), kOuter);
  ASSERT_EQ(loopEdges[1].size(), kHole);

  // An edge the loop does not run along is refused, however long the loop.
  const TSEdgeRef spine = loopEdges[2][0];
  bool reversed = false;
  // Each pair puts an edge with a loop that does not run it: the spine with the 40-gon, a 40-gon
  // edge with the hole, and a 40-gon edge with page 0.
  for (const auto& [loop, edge] : {std::pair{loops[0], spine}, std::pair{loops[1], loopEdges[0][0]},
                                   std::pair{loops[2], loopEdges[0][0]}}) {
    EXPECT_EQ(TSLoopIsEdgeReversed(loop, edge, &reversed), TS_ERROR_INVALID_ARGUMENT);
  }

  // The spine's faces are the pages in order; odd pages run it backwards.
  size_t count = 0;
  ASSERT_EQ(TSEdgeGetNumFaces(spine, &count), TS_OK);
  EXPECT_EQ(count, kPages);
  // The spine's faces come back in the order the pages were made, which is also their order after
  // faces[0].
  EXPECT_EQ(List(spine, TSEdgeGetNumFaces, TSEdgeGetFaces),
            std::vector<TSFaceRef>(faces.begin() + 1, faces.end()));
  for (size_t i = 0; i < kPages; ++i) {
    // Every page starts at a or z, so its first loop edge is the spine.
    ASSERT_EQ(loopEdges[2 + i][0], spine) << i;
    ASSERT_EQ(TSLoopIsEdgeReversed(loops[2 + i], spine, &reversed), TS_OK);
    EXPECT_EQ(reversed, i % 2 == 1) << i;
  }
  TSColor color{};
  EXPECT_EQ(TSEdgeGetColor(spine, &color), TS_OK);
  EXPECT_EQ(color.blue, 3);
  // The second edge of the last page was made after the spine. It has no colour of its own and
  // sits on the default layer.
  const TSEdgeRef afterSpine = loopEdges.back()[1];
  EXPECT_EQ(TSEdgeGetColor(afterSpine, &color), TS_ERROR_NO_VALUE);
  TSDrawingElementRef element = nullptr;
  TSLayerRef layer = nullptr;
  ASSERT_EQ(TSEdgeToDrawingElement(afterSpine, &element), TS_OK);
  ASSERT_EQ(TSDrawingElementGetLayer(element, &layer), TS_OK);
  EXPECT_EQ(Text(layer, TSLayerGetName), "Layer0");
}

// The faces of each edge and the edges of each vertex are worked out when
// first asked for; threads asking at once for them all get the same answers.
TEST(Topology, ThreadsAskingAtOnceGetTheSameEdgeFacesAndVertexEdges) {
  OpenModel model(Cube());
  const std::vector<TSEdgeRef> edges = Edges(model.Entities(), false);
  ASSERT_EQ(edges.size(), 12u);
  std::vector<TSVertexRef> vertices;
  // A linear search keeps each start vertex once, so each thread asks about each vertex only once.
  for (TSEdgeRef e : edges) {
    TSVertexRef start = nullptr;
    ASSERT_EQ(TSEdgeGetStartVertex(e, &start), TS_OK);
    if (std::find(vertices.begin(), vertices.end(), start) == vertices.end()) vertices.push_back(start);
  }
  constexpr int kThreads = 4;
  // Each thread writes only its own slot. The lambda takes t by value, so no lock is needed.
  std::vector<std::vector<TSFaceRef>> edgeFaces[kThreads];
  std::vector<std::vector<TSEdgeRef>> vertexEdges[kThreads];
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (TSEdgeRef e : edges) {
        // The buffer holds more than the 2 expected faces. Resizing to n then drops the unused
        // null entries.
        std::vector<TSFaceRef> faces(4, nullptr);
        size_t n = 0;
        TSEdgeGetFaces(e, faces.size(), faces.data(), &n);
        faces.resize(n);
        edgeFaces[t].push_back(faces);
      }
      for (TSVertexRef v : vertices) {
        // Eight slots, more than the 3 expected edges. n trims the list as above.
        std::vector<TSEdgeRef> around(8, nullptr);
        size_t n = 0;
        TSVertexGetEdges(v, around.size(), around.data(), &n);
        around.resize(n);
        vertexEdges[t].push_back(around);
      }
    });
  }
  // All threads are joined before any result is read.
  for (std::thread& thread : threads) thread.join();
  // Thread 0's answers are checked for their size. The other threads must then match thread 0 item
  // by item.
  for (const auto& faces : edgeFaces[0]) EXPECT_EQ(faces.size(), 2u);
  for (const auto& around : vertexEdges[0]) EXPECT_EQ(around.size(), 3u);
  for (int t = 1; t < kThreads; ++t) {
    EXPECT_EQ(edgeFaces[t], edgeFaces[0]);
    EXPECT_EQ(vertexEdges[t], vertexEdges[0]);
  }
}

TEST(Topology, CubeNormalsPointOutwards) {
  OpenModel model(Cube());
  for (TSFaceRef face : Faces(model.Entities())) {
    TSVector3D n{};
    ASSERT_EQ(TSFaceGetNormal(face, &n), TS_OK);
    // The normal must have unit length.
    EXPECT_NEAR(n.x * n.x + n.y * n.y + n.z * n.z, 1.0, 1e-12);
    TSPoint3D centre{0, 0, 0};
    std::vector<TSVertexRef> corners = List(face, TSFaceGetNumVertices, TSFaceGetVertices);
    for (TSVertexRef v : corners) {
      TSPoint3D p = Position(v);
      // The mean of the four corners is the face centre.
      centre.x += p.x / 4, centre.y += p.y / 4, centre.z += p.z / 4;
    }
    // Each face centre lies 0.5 from the cube centre along its outward normal. For the top face,
    // (0.5,0.5,1) minus (0.5,0.5,0.5) dotted with (0,0,1) gives 0.5; an inward normal would give
    // -0.5.
    double outwards = (centre.x - 0.5) * n.x + (centre.y - 0.5) * n.y + (centre.z - 0.5) * n.z;
    EXPECT_NEAR(outwards, 0.5, 1e-12);
    // Both flags start opposite to the expected answer, so the checks fail if the call does not
    // write them.
    bool complex = true, convex = false;
    TSLoopRef loop = nullptr;
    TSFaceGetOuterLoop(face, &loop);
    EXPECT_EQ(TSFaceIsComplex(face, &complex), TS_OK);
    EXPECT_FALSE(complex);
    EXPECT_EQ(TSLoopIsConvex(loop, &convex), TS_OK);
    EXPECT_TRUE(convex);
  }
}

TEST(Topology, HolesMakeAFaceComplexAndNotchesMakeItConcave) {
  ModelBuilder b;
  // faces[0] is a 4 by 4 square with a 2 by 2 square hole.
  b.Root().AddFace({{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}},
                   {{{1, 1, 0}, {1, 3, 0}, {3, 3, 0}, {3, 1, 0}}});
  // faces[1] is an L shape. At (11,1) the direction turns from (-1,0) to (0,1), which is a right
  // turn on an anticlockwise outline, so that corner is reflex.
  b.Root().AddFace({{10, 0, 0}, {12, 0, 0}, {12, 1, 0}, {11, 1, 0}, {11, 2, 0}, {10, 2, 0}});
  // A corner on a straight side does not make a face concave.
  b.Root().AddFace({{20, 0, 0}, {21, 0, 0}, {22, 0, 0}, {22, 1, 0}, {20, 1, 0}});
  OpenModel model(b);
  std::vector<TSFaceRef> faces = Faces(model.Entities());
  ASSERT_EQ(faces.size(), 3u);

  bool complex = false;
  EXPECT_EQ(TSFaceIsComplex(faces[0], &complex), TS_OK);
  EXPECT_TRUE(complex);
  std::vector<TSLoopRef> holes = List(faces[0], TSFaceGetNumInnerLoops, TSFaceGetInnerLoops);
  ASSERT_EQ(holes.size(), 1u);
  EXPECT_EQ(List(holes[0], TSLoopGetNumVertices, TSLoopGetVertices).size(), 4u);
  // 4 outer edges and 4 hole edges: a face's edge list covers all of its loops.
  EXPECT_EQ(List(faces[0], TSFaceGetNumEdges, TSFaceGetEdges).size(), 8u);
  TSVector3D n{};
  TSFaceGetNormal(faces[0], &n);
  // The outer corners run anticlockwise seen from +z, which gives the normal (0,0,1).
  EXPECT_DOUBLE_EQ(n.z, 1.0);

  TSLoopRef outer = nullptr;
  bool convex = true;
  TSFaceGetOuterLoop(faces[1], &outer);
  EXPECT_EQ(TSLoopIsConvex(outer, &convex), TS_OK);
  EXPECT_FALSE(convex);
  TSFaceGetOuterLoop(faces[2], &outer);
  EXPECT_EQ(TSLoopIsConvex(outer, &convex), TS_OK);
  // (21,0,0) lies on the straight bottom side between (20,0,0) and (22,0,0). A turn of zero there
  // does not count as concave.
  EXPECT_TRUE(convex);
  EXPECT_EQ(List(holes[0], TSLoopGetNumEdges, TSLoopGetEdges).size(), 4u);
  bool holeConvex = false;
  EXPECT_EQ(TSLoopIsConvex(holes[0], &holeConvex), TS_OK);
  // The hole runs against the outer loop, yet a square hole still reads as convex.
  EXPECT_TRUE(holeConvex);
}

// Normals and convexity are asked of loops of different models in turn, and
// of a model loaded where another was just released: each answer is that
// model's own.
TEST(Topology, NormalAndConvexityBelongToTheModelAsked) {
  ModelBuilder square;  // convex, facing +z
  square.Root().AddFace({{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}});
  ModelBuilder notch;  // concave, facing +y
  // The corners lie in the plane y = 0. The first two sides, (0,0,2) and then (1,0,0), cross to
  // (0,2,0), so the normal is +y. The step at (1,0,1) makes the outline concave.
  notch.Root().AddFace({{0, 0, 0}, {0, 0, 2}, {1, 0, 2}, {1, 0, 1}, {2, 0, 1}, {2, 0, 0}});
  ModelBuilder wall;  // convex, facing +x
  wall.Root().AddFace({{3, 0, 0}, {3, 1, 0}, {3, 1, 1}, {3, 0, 1}});

  struct Expected {
    TSVector3D normal;
    bool convex;
  };
  // Asks each question twice per call, so a repeated question about the same loop must give the
  // same answer as the first.
  auto check = [](const OpenModel& model, const Expected& e) {
    std::vector<TSFaceRef> faces = Faces(model.Entities());
    ASSERT_EQ(faces.size(), 1u);
    TSLoopRef loop = nullptr;
    ASSERT_EQ(TSFaceGetOuterLoop(faces[0], &loop), TS_OK);
    for (int twice = 0; twice < 2; ++twice) {
      TSVector3D n{};
      // Starts opposite to the expected answer, so a call that does not write the flag fails.
      bool convex = !e.convex;
      ASSERT_EQ(TSFaceGetNormal(faces[0], &n), TS_OK);
      // Exact equality: these axis-aligned faces must give exact unit normals.
      EXPECT_EQ(n.x, e.normal.x);
      EXPECT_EQ(n.y, e.normal.y);
      EXPECT_EQ(n.z, e.normal.z);
      ASSERT_EQ(TSLoopIsConvex(loop, &convex), TS_OK);
      EXPECT_EQ(convex, e.convex);
    }
  };
  const Expected squareFacts{{0, 0, 1}, true}, notchFacts{{0, 1, 0}, false},
      wallFacts{{1, 0, 0}, true};

  // b is opened first and outlives a. The rounds alternate between the two live models.
  OpenModel b(notch);
  {
    OpenModel a(square);
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      check(a, squareFacts);
      check(b, notchFacts);
    }
    // a is asked once more just before its scope ends and it is released.
    check(a, squareFacts);
  }
  // c is loaded after a's release, and its answers and b's must still be their own.
  OpenModel c(wall);
  check(c, wallFacts);
  check(b, notchFacts);
}

TEST(Edges, AttributesLooseEdgesAndOwnColour) {
  ModelBuilder b;
  // Makes the layer "Lines" for the loose edge to name.
  b.AddLayer("Lines");
  tessary::EntitiesDesc& root = b.Root();
  root.AddFace({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}});
  // Lies on the triangle's side from (0,0,0) to (1,1,0), given the other way round. It only sets
  // flags on that side and adds no edge.
  tessary::EdgeDesc& diagonal = root.AddEdge({1, 1, 0}, {0, 0, 0});
  diagonal.soft = diagonal.smooth = true;
  tessary::EdgeDesc& loose = root.AddEdge({5, 5, 5}, {6, 5, 5});
  loose.color = TSColor{10, 20, 30, 255};
  loose.hidden = true;
  loose.layer = "Lines";
  OpenModel model(b);

  std::vector<TSEdgeRef> all = Edges(model.Entities(), false);
  std::vector<TSEdgeRef> standalone = Edges(model.Entities(), true);
  // 3 triangle sides plus the loose edge give 4.
  ASSERT_EQ(all.size(), 4u);
  ASSERT_EQ(standalone.size(), 1u);
  // The faceless edge comes last in the full list, after the face's edges.
  EXPECT_EQ(standalone[0], all.back());

  struct Expect {
    bool soft, smooth, hidden;
    TSResult color;
    size_t faces;
    const char* layer;
  };
  // Edge order: the face's edges in loop order, then the loose edge.
  const Expect expected[] = {
      {false, false, false, TS_ERROR_NO_VALUE, 1, "Layer0"},
      {false, false, false, TS_ERROR_NO_VALUE, 1, "Layer0"},
      {true, true, false, TS_ERROR_NO_VALUE, 1, "Layer0"},
      {false, false, true, TS_OK, 0, "Lines"},
  };
  for (size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(i);
    // The flags start opposite to the expected values, so an output left unwritten fails the
    // check.
    bool soft = !expected[i].soft, smooth = !expected[i].smooth, hidden = !expected[i].hidden;
    EXPECT_EQ(TSEdgeGetSoft(all[i], &soft), TS_OK);
    EXPECT_EQ(TSEdgeGetSmooth(all[i], &smooth), TS_OK);
    TSDrawingElementRef element = nullptr;
    ASSERT_EQ(TSEdgeToDrawingElement(all[i], &element), TS_OK);
    EXPECT_EQ(TSDrawingElementGetHidden(element, &hidden), TS_OK);
    EXPECT_EQ(soft, expected[i].soft);
    EXPECT_EQ(smooth, expected[i].smooth);
    EXPECT_EQ(hidden, expected[i].hidden);
    // Pre-filled. For the face edges the call must answer TS_ERROR_NO_VALUE, which is the only
    // thing compared for them.
    TSColor color{1, 2, 3, 4};
    EXPECT_EQ(TSEdgeGetColor(all[i], &color), expected[i].color);
    size_t faces = 99;
    EXPECT_EQ(TSEdgeGetNumFaces(all[i], &faces), TS_OK);
    EXPECT_EQ(faces, expected[i].faces);
    TSLayerRef layer = nullptr;
    ASSERT_EQ(TSDrawingElementGetLayer(element, &layer), TS_OK);
    EXPECT_EQ(Text(layer, TSLayerGetName), expected[i].layer);
  }
  TSColor color{};
  ASSERT_EQ(TSEdgeGetColor(standalone[0], &color), TS_OK);
  EXPECT_EQ(std::vector<int>({color.red, color.green, color.blue, color.alpha}),
            std::vector<int>({10, 20, 30, 255}));
  TSVertexRef start = nullptr;
  TSEdgeGetStartVertex(standalone[0], &start);
  // The loose edge starts at (5,5,5), the first point given, so it keeps the direction it was
  // given.
  EXPECT_EQ(Position(start).x, 5.0);
}

// Model with nested groups, components, layers and materials.
ModelBuilder Nested() {
  ModelBuilder b;
  b.Model().units = TSModelUnits_Meters;
  b.AddMaterial("Red", {255, 0, 0, 255});
  // useOpacity is set here. The next line sets the opacity of the material just added, Glass, to
  // 0.25.
  b.AddMaterial("Glass", {200, 220, 255, 128}).useOpacity = true;
  b.Model().materials.back().opacity = 0.25;
  b.AddTexturedMaterial("Brick", "textures/brick.png", 48, 24);
  // A colorized texture also carries the colour set here.
  b.AddTexturedMaterial("Tinted", "wood.jpg", 10, 5, TSMaterialType_ColorizedTexture).color = {
      90, 60, 30, 255};
  // The layer is made hidden, with Brick as its material; the test reads back both values.
  b.AddLayer("Walls", false, "Brick");
  b.AddLayer("T\xC3\xBCr \xF0\x9D\x84\x9E");  // non-ASCII: u-umlaut and a clef (surrogate pair)

  tessary::DefinitionDesc& door = b.AddDefinition("Door");
  door.entities.AddFace({{0, 0, 0}, {1, 0, 0}, {1, 0, 2}, {0, 0, 2}}).front = "Tinted";
  // An unnamed definition. It must still be listed, with an empty name.
  b.AddDefinition("");  // unnamed definition, used by index below

  // The translation (10,20,30) shows up in the group transform's values 12 to 14.
  tessary::GroupDesc& outer = b.Root().AddGroup("Outer", tessary::Translation(10, 20, 30));
  outer.layer = "Walls";
  outer.material = "Red";
  outer.hidden = true;
  tessary::Value snapshot;
  snapshot.type = tessary::ValueType::Bool;
  snapshot.b = true;
  // Two typed values go into the dictionary "Source": a bool and an int32.
  outer.attributes.push_back({"Source", "QX_SNAPSHOT", snapshot});
  tessary::Value count;
  count.type = tessary::ValueType::Int32;
  count.i = 7;
  outer.attributes.push_back({"Source", "Count", count});
  tessary::GroupDesc& inner = outer.entities.AddGroup("");
  // AddBox hands back one face of the box. The test reads it as box[5], the sixth face listed.
  tessary::FaceDesc& top = inner.entities.AddBox({0, 0, 0}, {1, 1, 1});
  top.front = "Glass";
  top.back = "Brick";
  top.layer = "Walls";
  top.hidden = true;
  // A scale of -1 on x mirrors the door. values[0] of its transform comes back as -1.
  outer.entities.AddInstance("Door", tessary::Scaling(-1, 1, 1), "Mirrored door");
  // A rotation of 90 degrees about z, and a material on the instance itself.
  b.Root().AddInstance("Door", tessary::RotationZ(90)).material = "Red";
  b.Root().AddImage("photo.jpg", 40, 30, tessary::Translation(1, 2, 3)).layer = "Walls";
  return b;
}

TEST(Model, UnitsLayersMaterialsAndDefinitions) {
  OpenModel model(Nested());
  TSModelUnits units = TSModelUnits_Inches;
  EXPECT_EQ(TSModelGetUnits(model.get(), &units), TS_OK);
  EXPECT_EQ(units, TSModelUnits_Meters);

  std::vector<TSLayerRef> layers = List(model.get(), TSModelGetNumLayers, TSModelGetLayers);
  // The default Layer0 comes first, then the two added layers.
  ASSERT_EQ(layers.size(), 3u);
  EXPECT_EQ(Text(layers[0], TSLayerGetName), "Layer0");
  EXPECT_EQ(Text(layers[1], TSLayerGetName), "Walls");
  bool visible = true;
  EXPECT_EQ(TSLayerGetVisibility(layers[1], &visible), TS_OK);
  EXPECT_FALSE(visible);
  TSMaterialRef layerMaterial = nullptr;
  EXPECT_EQ(TSLayerGetMaterial(layers[1], &layerMaterial), TS_OK);
  EXPECT_EQ(Text(layerMaterial, TSMaterialGetNameLegacyBehavior), "Brick");
  EXPECT_EQ(TSLayerGetMaterial(layers[0], &layerMaterial), TS_OK);
  // Layer0 has no material. The call answers TS_OK and gives a null reference, not
  // TS_ERROR_NO_VALUE.
  EXPECT_EQ(layerMaterial, nullptr);

  // UTF-16 of "Tür 𝄞": the clef takes two code units.
  TSStringRef s = nullptr;
  TSStringCreate(&s);
  ASSERT_EQ(TSLayerGetName(layers[2], s), TS_OK);
  size_t length = 0;
  EXPECT_EQ(TSStringGetUTF16Length(s, &length), TS_OK);
  // The length in code units sizes the buffer first, and then the buffer is filled.
  std::vector<uint16_t> units16(length);
  size_t count = 0;
  EXPECT_EQ(TSStringGetUTF16(s, units16.size(), units16.data(), &count), TS_OK);
  EXPECT_THAT(units16, ElementsAre(u'T', 0xFC, u'r', u' ', 0xD834, 0xDD1E));
  TSStringRelease(&s);
  // Releasing a string also sets the caller's reference to null.
  EXPECT_EQ(s, nullptr);

  std::vector<TSMaterialRef> materials =
      List(model.get(), TSModelGetNumMaterials, TSModelGetMaterials);
  // Materials come back in the order they were added.
  ASSERT_EQ(materials.size(), 4u);
  struct Expect {
    const char* name;
    TSMaterialType type;
    double opacity;
    bool useOpacity;
    const char* texture;
  };
  const Expect expected[] = {
      {"Red", TSMaterialType_Colored, 1.0, false, nullptr},
      {"Glass", TSMaterialType_Colored, 0.25, true, nullptr},
      {"Brick", TSMaterialType_Textured, 1.0, false, "textures/brick.png"},
      {"Tinted", TSMaterialType_ColorizedTexture, 1.0, false, "wood.jpg"},
  };
  for (size_t i = 0; i < materials.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(Text(materials[i], TSMaterialGetName), expected[i].name);
    TSMaterialType type{};
    double opacity = -1;
    bool useOpacity = !expected[i].useOpacity;
    EXPECT_EQ(TSMaterialGetType(materials[i], &type), TS_OK);
    EXPECT_EQ(type, expected[i].type);
    EXPECT_EQ(TSMaterialGetOpacity(materials[i], &opacity), TS_OK);
    // Opacity defaults to 1.0 when none was set, and values are compared exactly.
    EXPECT_EQ(opacity, expected[i].opacity);
    EXPECT_EQ(TSMaterialGetUseOpacity(materials[i], &useOpacity), TS_OK);
    EXPECT_EQ(useOpacity, expected[i].useOpacity);
    TSTextureRef texture = nullptr;
    if (expected[i].texture) {
      ASSERT_EQ(TSMaterialGetTexture(materials[i], &texture), TS_OK);
      EXPECT_EQ(Text(texture, TSTextureGetFileName), expected[i].texture);
    } else {
      // A coloured material has no texture, which the call reports as TS_ERROR_NO_VALUE.
      EXPECT_EQ(TSMaterialGetTexture(materials[i], &texture), TS_ERROR_NO_VALUE);
    }
  }
  double w = 0, h = 0;
  TSTextureRef brick = nullptr;
  TSMaterialGetTexture(materials[2], &brick);
  EXPECT_EQ(TSTextureGetDimensions(brick, &w, &h), TS_OK);
  // The dimensions are the 48 and 24 given to AddTexturedMaterial.
  EXPECT_EQ(w, 48.0);
  EXPECT_EQ(h, 24.0);
  TSColor glass{};
  EXPECT_EQ(TSMaterialGetColor(materials[1], &glass), TS_OK);
  EXPECT_EQ(glass.alpha, 128);

  std::vector<TSComponentDefinitionRef> definitions =
      List(model.get(), TSModelGetNumComponentDefinitions, TSModelGetComponentDefinitions);
  ASSERT_EQ(definitions.size(), 2u);
  EXPECT_EQ(Text(definitions[0], TSComponentDefinitionGetName), "Door");
  EXPECT_EQ(Text(definitions[1], TSComponentDefinitionGetName), "");
  TSEntitiesRef doorEntities = nullptr;
  ASSERT_EQ(TSComponentDefinitionGetEntities(definitions[0], &doorEntities), TS_OK);
  std::vector<TSFaceRef> doorFaces = Faces(doorEntities);
  ASSERT_EQ(doorFaces.size(), 1u);
  // back starts non-null, so the check below shows that a face with no back material gets TS_OK
  // with a null reference.
  TSMaterialRef front = nullptr, back = materials[0];
  EXPECT_EQ(TSFaceGetFrontMaterial(doorFaces[0], &front), TS_OK);
  // The face hands back the same reference as the model's material list, so the two can be
  // compared directly.
  EXPECT_EQ(front, materials[3]);
  EXPECT_EQ(TSFaceGetBackMaterial(doorFaces[0], &back), TS_OK);
  EXPECT_EQ(back, nullptr);
}

TEST(Model, NestedGroupsAndInstances) {
  OpenModel model(Nested());
  TSEntitiesRef root = model.Entities();
  std::vector<TSGroupRef> groups = List(root, TSEntitiesGetNumGroups, TSEntitiesGetGroups);
  std::vector<TSComponentInstanceRef> instances =
      List(root, TSEntitiesGetNumInstances, TSEntitiesGetInstances);
  std::vector<TSImageRef> images = List(root, TSEntitiesGetNumImages, TSEntitiesGetImages);
  ASSERT_EQ(groups.size(), 1u);
  ASSERT_EQ(instances.size(), 1u);
  ASSERT_EQ(images.size(), 1u);
  // Everything at the root sits inside the group, the instance or the image, so the root has no
  // faces of its own.
  EXPECT_TRUE(Faces(root).empty());

  TSGroupRef outer = groups[0];
  EXPECT_EQ(Text(outer, TSGroupGetName), "Outer");
  TSTransformation t{};
  ASSERT_EQ(TSGroupGetTransform(outer, &t), TS_OK);
  // The translation sits in values 12 to 14, with 1 at 15.
  EXPECT_THAT(std::vector<double>(t.values + 12, t.values + 16), ElementsAre(10, 20, 30, 1));
  TSDrawingElementRef element = nullptr;
  ASSERT_EQ(TSGroupToDrawingElement(outer, &element), TS_OK);
  bool hidden = false;
  EXPECT_EQ(TSDrawingElementGetHidden(element, &hidden), TS_OK);
  EXPECT_TRUE(hidden);
  TSLayerRef layer = nullptr;
  EXPECT_EQ(TSDrawingElementGetLayer(element, &layer), TS_OK);
  EXPECT_EQ(Text(layer, TSLayerGetName), "Walls");
  TSMaterialRef material = nullptr;
  EXPECT_EQ(TSDrawingElementGetMaterial(element, &material), TS_OK);
  EXPECT_EQ(Text(material, TSMaterialGetName), "Red");

  // Attribute dictionary "Source" with typed values.
  TSEntityRef entity = nullptr;
  ASSERT_EQ(TSGroupToEntity(outer, &entity), TS_OK);
  TSAttributeDictionaryRef dictionary = nullptr;
  ASSERT_EQ(TSEntityGetAttributeDictionary(entity, "Source", &dictionary), TS_OK);
  TSTypedValueRef value = nullptr;
  ASSERT_EQ(TSTypedValueCreate(&value), TS_OK);
  bool snapshot = false;
  // A freshly created typed value holds nothing, so reading it reports TS_ERROR_NO_VALUE.
  EXPECT_EQ(TSTypedValueGetBool(value, &snapshot), TS_ERROR_NO_VALUE);
  ASSERT_EQ(TSAttributeDictionaryGetValue(dictionary, "QX_SNAPSHOT", value), TS_OK);
  EXPECT_EQ(TSTypedValueGetBool(value, &snapshot), TS_OK);
  EXPECT_TRUE(snapshot);
  int32_t number = 0;
  ASSERT_EQ(TSAttributeDictionaryGetValue(dictionary, "Count", value), TS_OK);
  EXPECT_EQ(TSTypedValueGetInt32(value, &number), TS_OK);
  EXPECT_EQ(number, 7);
  // A missing key in a dictionary that exists, and then a missing dictionary, both give
  // TS_ERROR_NO_VALUE.
  EXPECT_EQ(TSAttributeDictionaryGetValue(dictionary, "Missing", value), TS_ERROR_NO_VALUE);
  EXPECT_EQ(TSEntityGetAttributeDictionary(entity, "Other", &dictionary), TS_ERROR_NO_VALUE);
  TSTypedValueRelease(&value);

  // Outer -> unnamed group -> box with one special face; Outer -> mirrored door.
  TSEntitiesRef outerEntities = nullptr;
  ASSERT_EQ(TSGroupGetEntities(outer, &outerEntities), TS_OK);
  std::vector<TSGroupRef> innerGroups =
      List(outerEntities, TSEntitiesGetNumGroups, TSEntitiesGetGroups);
  ASSERT_EQ(innerGroups.size(), 1u);
  EXPECT_EQ(Text(innerGroups[0], TSGroupGetName), "");
  TSEntitiesRef boxEntities = nullptr;
  TSGroupGetEntities(innerGroups[0], &boxEntities);
  std::vector<TSFaceRef> box = Faces(boxEntities);
  ASSERT_EQ(box.size(), 6u);
  EXPECT_EQ(Edges(boxEntities, false).size(), 12u);
  TSDrawingElementRef topElement = nullptr;
  // box[5] is the face that AddBox handed back, with its own hidden flag and front material Glass.
  TSFaceToDrawingElement(box[5], &topElement);
  EXPECT_EQ(TSDrawingElementGetHidden(topElement, &hidden), TS_OK);
  EXPECT_TRUE(hidden);
  EXPECT_EQ(TSDrawingElementGetMaterial(topElement, &material), TS_OK);
  EXPECT_EQ(Text(material, TSMaterialGetName), "Glass");
  TSFaceToDrawingElement(box[0], &topElement);
  EXPECT_EQ(TSDrawingElementGetMaterial(topElement, &material), TS_OK);
  // The other box faces have no material: TS_OK with a null reference.
  EXPECT_EQ(material, nullptr);

  std::vector<TSComponentInstanceRef> innerInstances =
      List(outerEntities, TSEntitiesGetNumInstances, TSEntitiesGetInstances);
  ASSERT_EQ(innerInstances.size(), 1u);
  EXPECT_EQ(Text(innerInstances[0], TSComponentInstanceGetName), "Mirrored door");
  EXPECT_EQ(Text(instances[0], TSComponentInstanceGetName), "");
  TSComponentDefinitionRef d1 = nullptr, d2 = nullptr;
  ASSERT_EQ(TSComponentInstanceGetDefinition(innerInstances[0], &d1), TS_OK);
  ASSERT_EQ(TSComponentInstanceGetDefinition(instances[0], &d2), TS_OK);
  // Both instances use Door, so their definitions are the same reference.
  EXPECT_EQ(d1, d2);
  EXPECT_EQ(Text(d1, TSComponentDefinitionGetName), "Door");
  ASSERT_EQ(TSComponentInstanceGetTransform(innerInstances[0], &t), TS_OK);
  EXPECT_EQ(t.values[0], -1.0);
  ASSERT_EQ(TSComponentInstanceGetTransform(instances[0], &t), TS_OK);
  // A quarter turn maps x to y. Floating-point cosine and sine make this near 1, not exactly 1.
  EXPECT_NEAR(t.values[1], 1.0, 1e-15);  // rotation by 90 degrees: x goes to y
  TSComponentInstanceToDrawingElement(instances[0], &element);
  EXPECT_EQ(TSDrawingElementGetMaterial(element, &material), TS_OK);
  EXPECT_EQ(Text(material, TSMaterialGetName), "Red");

  double w = 0, h = 0;
  EXPECT_EQ(TSImageGetDimensions(images[0], &w, &h), TS_OK);
  EXPECT_EQ(w, 40.0);
  EXPECT_EQ(h, 30.0);
  EXPECT_EQ(Text(images[0], TSImageGetFileName), "photo.jpg");
  ASSERT_EQ(TSImageGetTransform(images[0], &t), TS_OK);
  // values[13] holds the y of the translation (1,2,3).
  EXPECT_EQ(t.values[13], 2.0);
  TSImageToDrawingElement(images[0], &element);
  EXPECT_EQ(TSDrawingElementGetLayer(element, &layer), TS_OK);
  EXPECT_EQ(Text(layer, TSLayerGetName), "Walls");
}

TEST(Model, RenderingOptionsAsTypedValues) {
  ModelBuilder b;
  tessary::RenderingOptions& r = b.Model().rendering;
  r.displayColorByLayer = true;
  r.edgeDisplayMode = 0;
  r.edgeColorMode = 2;
  r.faceFrontColor = {1, 2, 3, 4};
  r.faceBackColor = {5, 6, 7, 8};
  r.foregroundColor = {9, 10, 11, 12};
  OpenModel model(b);
  TSRenderingOptionsRef options = nullptr;
  ASSERT_EQ(TSModelGetRenderingOptions(model.get(), &options), TS_OK);
  TSTypedValueRef value = nullptr;
  TSTypedValueCreate(&value);

  bool byLayer = false;
  ASSERT_EQ(TSRenderingOptionsGetValue(options, "DisplayColorByLayer", value), TS_OK);
  EXPECT_EQ(TSTypedValueGetBool(value, &byLayer), TS_OK);
  EXPECT_TRUE(byLayer);
  TSColor wrong{};
  // A value that holds a bool refuses to be read as a colour.
  EXPECT_EQ(TSTypedValueGetColor(value, &wrong), TS_ERROR_INVALID_ARGUMENT);

  const std::pair<const char*, int32_t> ints[] = {{"EdgeDisplayMode", 0}, {"EdgeColorMode", 2}};
  for (auto [key, expected] : ints) {
    int32_t n = -1;
    ASSERT_EQ(TSRenderingOptionsGetValue(options, key, value), TS_OK) << key;
    EXPECT_EQ(TSTypedValueGetInt32(value, &n), TS_OK);
    EXPECT_EQ(n, expected) << key;
  }
  // Each colour is four consecutive numbers, so its first number is enough to describe it.
  const std::pair<const char*, int> colors[] = {
      {"FaceFrontColor", 1}, {"FaceBackColor", 5}, {"ForegroundColor", 9}};
  for (auto [key, first] : colors) {
    TSColor c{};
    ASSERT_EQ(TSRenderingOptionsGetValue(options, key, value), TS_OK) << key;
    EXPECT_EQ(TSTypedValueGetColor(value, &c), TS_OK);
    EXPECT_EQ(std::vector<int>({c.red, c.green, c.blue, c.alpha}),
              std::vector<int>({first, first + 1, first + 2, first + 3}))
        << key;
    int32_t n = 0;
    // A value that holds a colour refuses to be read as an int32.
    EXPECT_EQ(TSTypedValueGetInt32(value, &n), TS_ERROR_INVALID_ARGUMENT);
  }
  // An unknown key gives TS_ERROR_INVALID_ARGUMENT, not TS_ERROR_NO_VALUE.
  EXPECT_EQ(TSRenderingOptionsGetValue(options, "NoSuchOption", value),
            TS_ERROR_INVALID_ARGUMENT);
  TSTypedValueRelease(&value);
}

TEST(Model, CameraAndScenes) {
  ModelBuilder b;
  tessary::Camera& camera = b.Model().camera;
  camera.eye = {1, 2, 3};
  camera.target = {4, 5, 6};
  camera.fov = 50;
  tessary::Camera ortho;
  ortho.perspective = false;
  ortho.height = 250;
  b.AddScene("Plan", ortho);
  // The false turns off the scene's use of its camera, which TSSceneGetUseCamera reads back below.
  b.AddScene("Hidden", tessary::Camera{}, false);
  OpenModel model(b);

  TSCameraRef modelCamera = nullptr;
  ASSERT_EQ(TSModelGetCamera(model.get(), &modelCamera), TS_OK);
  TSPoint3D eye{}, target{};
  TSVector3D up{};
  ASSERT_EQ(TSCameraGetOrientation(modelCamera, &eye, &target, &up), TS_OK);
  EXPECT_EQ(eye.y, 2.0);
  EXPECT_EQ(target.z, 6.0);
  // No up vector was set, and +z comes back.
  EXPECT_EQ(up.z, 1.0);
  double fov = 0, height = 0;
  EXPECT_EQ(TSCameraGetPerspectiveFrustumFOV(modelCamera, &fov), TS_OK);
  EXPECT_EQ(fov, 50.0);
  // A perspective camera has no orthographic height, and the call says TS_ERROR_NOT_SUPPORTED.
  EXPECT_EQ(TSCameraGetOrthographicFrustumHeight(modelCamera, &height), TS_ERROR_NOT_SUPPORTED);

  std::vector<TSSceneRef> scenes = List(model.get(), TSModelGetNumScenes, TSModelGetScenes);
  ASSERT_EQ(scenes.size(), 2u);
  EXPECT_EQ(Text(scenes[0], TSSceneGetName), "Plan");
  bool use = false;
  EXPECT_EQ(TSSceneGetUseCamera(scenes[0], &use), TS_OK);
  EXPECT_TRUE(use);
  EXPECT_EQ(TSSceneGetUseCamera(scenes[1], &use), TS_OK);
  EXPECT_FALSE(use);
  TSCameraRef sceneCamera = nullptr;
  ASSERT_EQ(TSSceneGetCamera(scenes[0], &sceneCamera), TS_OK);
  // The scene has its own camera reference, distinct from the model's.
  EXPECT_NE(sceneCamera, modelCamera);
  bool perspective = true;
  EXPECT_EQ(TSCameraGetPerspective(sceneCamera, &perspective), TS_OK);
  EXPECT_FALSE(perspective);
  EXPECT_EQ(TSCameraGetOrthographicFrustumHeight(sceneCamera, &height), TS_OK);
  EXPECT_EQ(height, 250.0);
  EXPECT_EQ(TSCameraGetPerspectiveFrustumFOV(sceneCamera, &fov), TS_ERROR_NOT_SUPPORTED);
}

TEST(Materials, CreatedMaterialsLiveUntilReleasedOrTerminated) {
  // Created materials live between initialize and terminate, as the end of this test shows.
  TSInitialize();
  TSMaterialRef m = nullptr;
  ASSERT_EQ(TSMaterialCreate(&m), TS_OK);
  EXPECT_EQ(TSMaterialSetName(m, "EdgeColor1"), TS_OK);
  TSColor c{10, 20, 30, 40};
  EXPECT_EQ(TSMaterialSetColor(m, &c), TS_OK);
  TSColor back{};
  EXPECT_EQ(TSMaterialGetColor(m, &back), TS_OK);
  EXPECT_EQ(back.blue, 30);
  EXPECT_EQ(back.alpha, 40);
  EXPECT_EQ(Text(m, TSMaterialGetNameLegacyBehavior), "EdgeColor1");
  TSMaterialType type = TSMaterialType_Textured;
  EXPECT_EQ(TSMaterialGetType(m, &type), TS_OK);
  EXPECT_EQ(type, TSMaterialType_Colored);

  // A copy of the value, kept to show that the old reference is refused once released.
  TSMaterialRef copy = m;
  EXPECT_EQ(TSMaterialRelease(&m), TS_OK);
  EXPECT_EQ(m, nullptr);
  EXPECT_EQ(TSMaterialGetColor(copy, &back), TS_ERROR_INVALID_ARGUMENT);

  ASSERT_EQ(TSMaterialCreate(&m), TS_OK);
  // Terminating ends the material that was never released. Its reference is refused afterwards.
  TSTerminate();
  EXPECT_EQ(TSMaterialGetColor(m, &back), TS_ERROR_INVALID_ARGUMENT);
}

TEST(Materials, ModelMaterialsCannotBeReleasedByTheCaller) {
  ModelBuilder b;
  b.AddMaterial("Red", {255, 0, 0, 255});
  OpenModel model(b);
  std::vector<TSMaterialRef> materials =
      List(model.get(), TSModelGetNumMaterials, TSModelGetMaterials);
  ASSERT_EQ(materials.size(), 1u);
  // Materials owned by a model refuse release, and the caller's reference is left as it was.
  EXPECT_EQ(TSMaterialRelease(&materials[0]), TS_ERROR_INVALID_ARGUMENT);
  EXPECT_NE(materials[0], nullptr);
}

TEST(Calls, RefuseNullStaleAndMistypedReferences) {
  OpenModel model(Cube());
  std::vector<TSFaceRef> faces = Faces(model.Entities());
  // A real face reference used as an edge. It is refused as the wrong kind, not as null.
  TSEdgeRef faceAsEdge = reinterpret_cast<TSEdgeRef>(faces[0]);
  bool flag = false;
  size_t n = 0;
  TSVertexRef vertex = nullptr;
  EXPECT_EQ(TSEdgeGetSoft(nullptr, &flag), TS_ERROR_NULL_INPUT);
  EXPECT_EQ(TSEdgeGetSoft(faceAsEdge, &flag), TS_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(TSEdgeGetStartVertex(faceAsEdge, &vertex), TS_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(TSFaceGetNumEdges(faces[0], nullptr), TS_ERROR_NULL_OUTPUT);
  // A nonzero count with no buffer is a null output. A count of zero with no buffer is allowed and
  // writes n = 0.
  EXPECT_EQ(TSEntitiesGetFaces(model.Entities(), 3, nullptr, &n), TS_ERROR_NULL_OUTPUT);
  EXPECT_EQ(TSEntitiesGetFaces(model.Entities(), 0, nullptr, &n), TS_OK);
  EXPECT_EQ(n, 0u);
  TSEntityRef view = nullptr;
  EXPECT_EQ(TSGroupToEntity(nullptr, &view), TS_ERROR_NULL_INPUT);
  // The output is null, yet the answer is TS_ERROR_INVALID_ARGUMENT, so the reference is checked
  // before the output.
  EXPECT_EQ(TSGroupGetName(reinterpret_cast<TSGroupRef>(faces[0]), nullptr),
            TS_ERROR_INVALID_ARGUMENT);

  // A short buffer gets the first items only.
  TSFaceRef two[2] = {nullptr, nullptr};
  // A buffer of two gets the first two faces, in the same order as the full list.
  EXPECT_EQ(TSEntitiesGetFaces(model.Entities(), 2, two, &n), TS_OK);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(two[1], faces[1]);

  // Edges that are not in the loop.
  TSLoopRef loop = nullptr;
  TSFaceGetOuterLoop(faces[0], &loop);
  std::vector<TSEdgeRef> topEdges =
      List(faces[5], TSFaceGetNumEdges, TSFaceGetEdges);
  // The test expects this edge of faces[5] not to be on faces[0]'s loop, so asking about it is
  // refused.
  EXPECT_EQ(TSLoopIsEdgeReversed(loop, topEdges[0], &flag), TS_ERROR_INVALID_ARGUMENT);

  // References die with their model.
  TSModelRef other = nullptr;
  // Loaded through the C call directly rather than OpenModel, so the test can release the model by
  // hand.
  std::string path = TempPath("stale");
  ASSERT_TRUE(Cube().Save(path));
  ASSERT_EQ(TSModelCreateFromFileWithStatus(&other, path.c_str(), nullptr), TS_OK);
  TSEntitiesRef entities = nullptr;
  TSModelGetEntities(other, &entities);
  // Keeps the value so a second release through it can be tried.
  TSModelRef copy = other;
  ASSERT_EQ(TSModelRelease(&other), TS_OK);
  EXPECT_EQ(other, nullptr);
  // An entities reference taken before the release is refused afterwards, as is a second release
  // of the model.
  EXPECT_EQ(TSEntitiesGetNumFaces(entities, &n), TS_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(TSModelRelease(&copy), TS_ERROR_INVALID_ARGUMENT);
}

// References made up from a valid one (kind in bits 0 to 5, model slot in
// bits 6 to 21, index above): every call refuses them instead of reading.
TEST(Calls, RefuseForgedReferences) {
  OpenModel model(Cube());
  const std::vector<TSFaceRef> faces = Faces(model.Entities());
  // The face reference as a plain integer, so its bit fields can be taken apart.
  const std::uint64_t face = reinterpret_cast<std::uintptr_t>(faces[0]);
  // Assembles a reference from its fields. The index shifted by 22 lands above the 6 kind bits and
  // 16 slot bits.
  auto with = [&](std::uint64_t kind, std::uint64_t slot, std::uint64_t index) {
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(kind | slot << 6 | index << 22));
  };
  // kind is the low 6 bits; slot is the next 16 bits.
  const std::uint64_t kind = face & 63, slot = face >> 6 & 0xFFFF;
  const struct {
    const char* what;
    void* ref;
  } forged[] = {
      {"past the last face", with(kind, slot, 6)},
      {"far past the last face", with(kind, slot, 1u << 30)},
      {"an empty slot", with(kind, (slot + 1000) & 0xFFFF, 0)},
      {"the slot of created materials", with(kind, 0, 0)},
      {"a kind that does not exist", with(63, slot, 0)},
  };
  for (const auto& f : forged) {
    SCOPED_TRACE(f.what);
    bool flag = false;
    size_t n = 0;
    TSVector3D normal{};
    TSLoopRef loop = nullptr;
    TSFaceRef out[4];
    EXPECT_EQ(TSFaceIsComplex(static_cast<TSFaceRef>(f.ref), &flag), TS_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(TSFaceGetNormal(static_cast<TSFaceRef>(f.ref), &normal), TS_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(TSFaceGetOuterLoop(static_cast<TSFaceRef>(f.ref), &loop), TS_ERROR_INVALID_ARGUMENT);
    // The same bits are passed as several kinds of reference, and every call refuses them.
    EXPECT_EQ(TSEdgeGetFaces(static_cast<TSEdgeRef>(f.ref), 4, out, &n), TS_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(TSDrawingElementGetHidden(static_cast<TSDrawingElementRef>(f.ref), &flag),
              TS_ERROR_INVALID_ARGUMENT);
    // The output is null, yet the answer is TS_ERROR_INVALID_ARGUMENT, so the reference is checked
    // first here too.
    EXPECT_EQ(TSEntityGetAttributeDictionary(static_cast<TSEntityRef>(f.ref), "x", nullptr),
              TS_ERROR_INVALID_ARGUMENT);
  }
  // The face itself, seen as a vertex, is no drawing element either.
  bool hidden = false;
  // The face's own slot with index 0, but a different kind in the low bits.
  EXPECT_EQ(TSDrawingElementGetHidden(static_cast<TSDrawingElementRef>(with(8, slot, 0)), &hidden),
            TS_ERROR_INVALID_ARGUMENT);
}

TEST(Strings, Utf8BufferIsAlwaysTerminated) {
  ModelBuilder b;
  b.AddLayer("Walls");
  OpenModel model(b);
  std::vector<TSLayerRef> layers = List(model.get(), TSModelGetNumLayers, TSModelGetLayers);
  TSStringRef s = nullptr;
  TSStringCreate(&s);
  ASSERT_EQ(TSLayerGetName(layers[1], s), TS_OK);
  // Four bytes hold three characters and a terminator. count reports the 3 characters written.
  char buffer[4] = {'x', 'x', 'x', 'x'};
  size_t count = 0;
  EXPECT_EQ(TSStringGetUTF8(s, sizeof buffer, buffer, &count), TS_OK);
  EXPECT_EQ(count, 3u);
  EXPECT_STREQ(buffer, "Wal");
  uint16_t units[2] = {0, 0};
  // UTF-16 output has no terminator, so two units give "Wa" in full, with count 2.
  EXPECT_EQ(TSStringGetUTF16(s, 2, units, &count), TS_OK);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(units[1], u'a');
  TSStringRelease(&s);
  // The first release nulled s, so a second release sees a null input.
  EXPECT_EQ(TSStringRelease(&s), TS_ERROR_NULL_INPUT);
}

TEST(Builder, SavedTextRoundTripsThroughTheLoader) {
  ModelBuilder b = Nested();
  // 0.1 and 1/3 have no exact binary form, and 1e-300 is tiny. Exact equality on reload shows the
  // saved text keeps every bit.
  b.Root().AddFace({{0.1, 0.2, 0.3}, {1e-300, 2, 3}, {5, 7, 1.0 / 3}}).frontUVQ = {
      {0, 0, 1}, {1, 0, 1}, {0.5, 1, 2}};
  std::string path = TempPath("roundtrip");
  ASSERT_TRUE(b.Save(path));
  OpenModel model(path);
  std::vector<TSFaceRef> faces = Faces(model.Entities());
  // Nested puts no faces at the root, so the one face found is the face added here.
  ASSERT_EQ(faces.size(), 1u);
  std::vector<TSVertexRef> corners = List(faces[0], TSFaceGetNumVertices, TSFaceGetVertices);
  ASSERT_EQ(corners.size(), 3u);
  EXPECT_EQ(Position(corners[0]).x, 0.1);
  EXPECT_EQ(Position(corners[1]).x, 1e-300);
  EXPECT_EQ(Position(corners[2]).z, 1.0 / 3);
}

// A model of `quads` faces in a row, with nine megabytes of white space
// before them, so that its read takes more than one piece.
std::string PaddedRow(int quads) {
  // 9u << 20 is 9 MiB of spaces. With reads of 8 MiB, the file takes at least two pieces.
  std::string text = R"({"format": "tsym", "version": 1,)" + std::string(9u << 20, ' ') + R"("entities": {"vertices": [)";
  // Column i holds vertex 2i at (i,0,0) and vertex 2i+1 at (i,1,0). quads + 1 columns give 40002
  // vertices for 20000 quads.
  for (int i = 0; i <= quads; ++i) text += (i ? "," : "") + ("[" + std::to_string(i) + ",0,0],[" + std::to_string(i) + ",1,0]");
  text += R"(], "faces": [)";
  for (int i = 0; i < quads; ++i) {
    const int a = 2 * i;
    // Face i runs 2i, 2i+2, 2i+3, 2i+1: the unit square between columns i and i+1.
    text += (i ? "," : "") + ("{\"outer\": [" + std::to_string(a) + "," + std::to_string(a + 2) + "," +
                              std::to_string(a + 3) + "," + std::to_string(a + 1) + "]}");
  }
  return text + "]}}";
}

// One progress report as the load callback received it.
struct LoadReport {
  TSStandInLoadStage stage;
  std::uint64_t done, total;
};
// Shared by RecordLoad and CancelAtReport. They are global because the installed callbacks are
// plain function pointers.
std::vector<LoadReport> loadReports;
std::size_t cancelAtReport = 0;  // 0: never

void RecordLoad(TSStandInLoadStage stage, std::uint64_t done, std::uint64_t total, void* context) {
  EXPECT_EQ(context, &loadReports);
  // Fails if the context pointer handed back is not the one installed by WatchedLoads.
  loadReports.push_back({stage, done, total});
}
// Nonzero once at least cancelAtReport reports have arrived. With cancelAt 3, the load is told to
// stop after the third report.
int CancelAtReport() { return cancelAtReport != 0 && loadReports.size() >= cancelAtReport; }

// Watches the loads of one test.
struct WatchedLoads {
  // Clears old reports before installing the callbacks, so each test sees only its own loads.
  WatchedLoads(std::size_t cancelAt) {
    loadReports.clear();
    cancelAtReport = cancelAt;
    TessaryStandInSetLoadReport(&RecordLoad, &loadReports);
    TessaryStandInSetCancelQuery(&CancelAtReport);
  }
  // Removes both callbacks, so later loads report and cancel nothing.
  ~WatchedLoads() {
    TessaryStandInSetLoadReport(nullptr, nullptr);
    TessaryStandInSetCancelQuery(nullptr);
  }
};

TEST(Load, ReportsHowFarItGot) {
  const std::string path = WriteFile("padded", PaddedRow(20000));
  // The expected reading totals are the file's size on disk.
  const std::uint64_t size = std::filesystem::file_size(path);
  WatchedLoads watch(0);
  { OpenModel model(path); }
  ASSERT_GE(loadReports.size(), 6u);
  // The read in pieces of 8 MiB, then the parse, then the build.
  const LoadReport first[] = {{TS_STANDIN_LOAD_READING, 0, size},
                              {TS_STANDIN_LOAD_READING, 8u << 20, size},
                              {TS_STANDIN_LOAD_READING, size, size},
                              {TS_STANDIN_LOAD_PARSING, size, size},
                              {TS_STANDIN_LOAD_BUILDING, 0, 0}};
  for (std::size_t i = 0; i < std::size(first); ++i) {
    EXPECT_EQ(loadReports[i].stage, first[i].stage) << i;
    EXPECT_EQ(loadReports[i].done, first[i].done) << i;
    EXPECT_EQ(loadReports[i].total, first[i].total) << i;
  }
  // Every 16384 calls, one for the list, each vertex and each face: two
  // among the 40002 vertices, and the one of face 9149, when 9148 are built.
  std::vector<std::uint64_t> built;
  // Every report after the first five must come from building. Their done counts are gathered so
  // the whole sequence can be compared at once.
  for (std::size_t i = std::size(first); i < loadReports.size(); ++i) {
    EXPECT_EQ(loadReports[i].stage, TS_STANDIN_LOAD_BUILDING);
    built.push_back(loadReports[i].done);
  }
  EXPECT_EQ(built, (std::vector<std::uint64_t>{0, 0, 9148}));

  // A file of another format is read in the import process: its load goes on
  // without a known size.
  const std::string imported = TempPath("imported") + ".obj";
  // A tiny OBJ file of one triangle.
  std::ofstream(imported) << "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
  loadReports.clear();
  { OpenModel model(imported); }
  ASSERT_FALSE(loadReports.empty());
  for (const LoadReport& r : loadReports) {
    EXPECT_EQ(r.stage, TS_STANDIN_LOAD_IMPORTING);
    // Both values are unsigned, so a sum of zero means done and total are both zero.
    EXPECT_EQ(r.done + r.total, 0u);
  }
}

TEST(Load, StopsAtEveryStageWhenCancelled) {
  const std::string path = WriteFile("padded", PaddedRow(20000));
  const std::string imported = TempPath("imported") + ".obj";
  std::ofstream(imported) << "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
  const struct {
    std::size_t at;  // the report after which the cancel query says stop
    const std::string* file;
    TSStandInLoadStage lastStage;
  } cases[] = {
      {1, &path, TS_STANDIN_LOAD_READING},   {2, &path, TS_STANDIN_LOAD_READING},
      {4, &path, TS_STANDIN_LOAD_PARSING},   {5, &path, TS_STANDIN_LOAD_BUILDING},
      {7, &path, TS_STANDIN_LOAD_BUILDING},  {1, &imported, TS_STANDIN_LOAD_IMPORTING},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.at) + " " + *c.file);
    WatchedLoads watch(c.at);
    TSModelRef model = nullptr;
    // A cancelled load fails with TS_ERROR_LOAD_FAILED and leaves the model reference null.
    EXPECT_EQ(TSModelCreateFromFileWithStatus(&model, c.file->c_str(), nullptr), TS_ERROR_LOAD_FAILED);
    EXPECT_EQ(model, nullptr);
    // The error text is the file's path followed by the cancellation message.
    EXPECT_EQ(std::string(TessaryStandInLastError()), *c.file + ": the load was cancelled");
    // No report arrives after the one at which the cancel query said stop.
    ASSERT_EQ(loadReports.size(), c.at);
    EXPECT_EQ(loadReports.back().stage, c.lastStage);
  }
}

}  // namespace
