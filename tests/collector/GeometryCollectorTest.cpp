/*
 * Drives CTsyGeometryCollector the way its users do: items go in through AddFace and AddEdge, then
 * WriteAll drains them into a recording writer whose text shows groups, geometry brackets and one
 * line per face or edge. The cases pin the order of output: key buckets sorted, connected sets
 * when merging, the order added when not. Other tests cover a collector reused after a write,
 * cancellation partway, progress steps, every face field reaching the writer, and Clear. Each test
 * adds its items before calling WriteAll, and after WriteAll the collector is empty.
 */
#include "collector/GeometryCollector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>

#include "tests/common/Progress.h"
#include "tests/common/RecordingFile.h"
#include "support/UString.h"

namespace {

using tsy_test::CProgress;
using Point = ostra::utils::Point3d;

// The writer as the collector sees it: names only, geometry brackets shown,
// and every geometry call answered false (the collector must not care).
struct CRecordingFile : tsy_test::CRecordingFile {
  CRecordingFile() {
    // Printing only names keeps the expected texts short, and false from every geometry call shows
    // the output does not depend on the writer's answers.
    namesOnly = true;
    recordGeometryGroups = true;
    geometryResult = false;
  }
};

// One item to collect; the label becomes the appearance name, which the
// recording file prints.
struct Item {
  ostra_ustring key;
  std::string label;
  bool edge = false;
  std::vector<Point> points;  // a face's points, or an edge's two ends
  // Aggregate initialisation in F and E leaves front true and pieceNumber 1, so items are
  // single-piece front sides unless a test changes them.
  bool front = true;
  std::uint32_t pieceNumber = 1;
};

// Widens byte by byte, so only ASCII labels convert faithfully; the tests use ASCII labels only.
ostra_ustring Wide(const std::string& s) { return ostra_ustring(s.begin(), s.end()); }

// An empty key puts the item in the bucket that is written without BeginGroup and EndGroup.
Item F(const std::string& label, std::vector<Point> points, ostra_ustring key = u"") {
  return {std::move(key), label, false, std::move(points)};
}
Item E(const std::string& label, Point a, Point b, ostra_ustring key = u"") {
  return {std::move(key), label, true, {a, b}};
}

void Collect(CTsyGeometryCollector& collector, const std::vector<Item>& items) {
  for (const Item& item : items) {
    if (item.edge) {
      collector.AddEdge(item.key, item.points[0], item.points[1], true, Wide(item.label));
    } else {
      const std::size_t n = item.points.size();
      // Each face is convex and visible, has unit z uvs and normals, every corner on the outline
      // and none smooth, and a piece count of 3.
      collector.AddFace(item.key, item.front, true, item.points, std::vector<Point>(n, Point{0, 0, 1}),
                        std::vector<Point>(n, Point{0, 0, 1}), CTsyGeometryCollector::FlagList(n, 1),
                        CTsyGeometryCollector::FlagList(n, 0), true, Wide(item.label), 3, item.pieceNumber);
    }
  }
}

// A fresh recording file per call means a reused collector's output is compared on its own, not
// appended to an earlier write.
std::string Written(CTsyGeometryCollector& collector, const std::vector<Item>& items, bool merge) {
  Collect(collector, items);
  CRecordingFile file;
  collector.WriteAll(file, merge);
  EXPECT_TRUE(collector.IsEmpty());
  return file.Text();
}

// o, x, y and xy are the corners of the unit square; the far points form a triangle that touches
// none of them.
const Point o{0, 0, 0}, x{1, 0, 0}, y{0, 1, 0}, xy{1, 1, 0};
const Point far1{10, 10, 0}, far2{11, 10, 0}, far3{10, 11, 0};

// Key order worked through: 'a' is 0x0061, the emoji's first UTF-16 unit is 0xD83D and the
// fullwidth A is 0xFF21, so the emoji sorts between them even though its code point is the largest
// of the three.
TEST(GeometryCollector, WritingOrder) {
  struct Case {
    const char* name;
    std::vector<Item> items;
    bool merge;
    const char* expected;
  };
  // In the first case f1 runs xy to o and f3 runs o to xy, so they share a side in reverse; in the
  // second f1 and f2 meet only at o; in the third f2's side starts at -0.0, which prints as "-0"
  // and so does not match f1's side o to x.
  const Case cases[] = {
      {"sides in opposite directions connect",
       {F("f1", {o, x, xy}), F("f2", {far1, far2, far3}), F("f3", {o, xy, y})},
       true,
       "{\nFace f1\nFace f3\n}\n{\nFace f2\n}\n"},
      {"corners do not connect",
       {F("f1", {o, x, y}), F("f2", {o, {-1, 0, 0}, {0, -1, 0}})},
       true,
       "{\nFace f1\n}\n{\nFace f2\n}\n"},
      {"zero and negative zero do not connect",
       {F("f1", {o, x, y}), F("f2", {{-0.0, 0, 0}, x, {0, -1, 0}})},
       true,
       "{\nFace f1\n}\n{\nFace f2\n}\n"},
      {"edges sharing an end point connect",
       {E("e1", o, x), E("e2", far1, far2), E("e3", xy, x)},
       true,
       "{\nEdge e1\nEdge e3\n}\n{\nEdge e2\n}\n"},
      {"merged: all face sets before all edge sets",
       {E("e1", o, x), F("f1", {o, x, y}), E("e2", x, xy), F("f2", {far1, far2, far3})},
       true,
       "{\nFace f1\n}\n{\nFace f2\n}\n{\nEdge e1\nEdge e2\n}\n"},
      {"not merged: the order added, no brackets",
       {E("e1", o, x), F("f1", {o, x, y}), E("e2", x, xy), F("f2", {far1, far2, far3})},
       false,
       "Edge e1\nFace f1\nEdge e2\nFace f2\n"},
      {"buckets in key order, the empty key without a group",
       {F("b1", {o, x, y}, u"B"), F("n1", {o, x, y}), F("a1", {o, x, y}, u"A"), F("b2", {o, x, y}, u"B")},
       false,
       "Face n1\nBeginGroup A\nFace a1\nEndGroup\nBeginGroup B\nFace b1\nFace b2\nEndGroup\n"},
      {"keys ordered by UTF-16 code units",
       {F("fullwidth", {o}, u"\uFF21"), F("emoji", {o}, u"\U0001F600"), F("lower", {o}, u"a")},
       false,
       "BeginGroup a\nFace lower\nEndGroup\nBeginGroup \xF0\x9F\x98\x80\nFace emoji\nEndGroup\n"
       "BeginGroup \xEF\xBC\xA1\nFace fullwidth\nEndGroup\n"},
      {"merged inside a group", {F("a1", {o, x, y}, u"A"), E("a2", o, x, u"A")}, true,
       "BeginGroup A\n{\nFace a1\n}\n{\nEdge a2\n}\nEndGroup\n"},
  };
  // Each case on a fresh collector, and all of them in turn on one that is
  // reused, as the walker reuses its collector from flush to flush.
  CTsyGeometryCollector reused;
  for (const Case& c : cases) {
    CTsyGeometryCollector fresh;
    EXPECT_EQ(Written(fresh, c.items, c.merge), c.expected) << c.name;
    // The same expected text for both shows that nothing left over from earlier cases changes a
    // later write.
    EXPECT_EQ(Written(reused, c.items, c.merge), c.expected) << c.name << " (reused)";
  }
}

// A long bucket of edges with a few faces among them. Edge i lies on chain
// i % 3 as its (i / 3)th link, so each chain comes out whole and in order,
// the faces' sets before them.
TEST(GeometryCollector, ManyEdgesKeepTheirOrder) {
  constexpr int kChains = 3, kEdges = 60000;
  std::vector<Item> items;
  for (int i = 0; i < kEdges; ++i) {
    // Edge i runs from (link, chain) to (link + 1, chain), so link n of a chain ends where link n
    // + 1 starts, and the three chains at y = 0, 1 and 2 never touch.
    const double chain = i % kChains, link = i / kChains;
    items.push_back(E("e" + std::to_string(i), {link, chain, 0}, {link + 1, chain, 0}));
    // The 60 faces sit at links 333 or 334 apart on y between -5 and -6, touching neither each
    // other nor any edge, so each is a set of its own.
    if (i % 1000 == 0) items.push_back(F("f" + std::to_string(i), {{link, -5, 0}, {link + 1, -5, 0}, {link, -6, 0}}));
  }
  std::string expected;
  for (int i = 0; i < kEdges; i += 1000) expected += "{\nFace f" + std::to_string(i) + "\n}\n";
  for (int chain = 0; chain < kChains; ++chain) {
    expected += "{\n";
    // Members of a chain are listed in the order they were added, i = chain, chain + 3, and so on.
    for (int i = chain; i < kEdges; i += kChains) expected += "Edge e" + std::to_string(i) + "\n";
    expected += "}\n";
  }
  CTsyGeometryCollector collector;
  EXPECT_EQ(Written(collector, items, true), expected);
  EXPECT_EQ(Written(collector, items, true), expected) << "reused";
}

// A bucket long enough for the graph to give its lists back once written:
// the collector, used again, writes the same, and as a new one does. Two
// strips of triangles, each one connected set in strip order.
TEST(GeometryCollector, LongBucketsWriteTheSameWhenReused) {
  constexpr int kPerStrip = 20000;
  std::vector<Item> items;
  std::string expected[2];
  for (int k = 0; k < kPerStrip; ++k) {
    for (int strip = 0; strip < 2; ++strip) {
      // k / 2 is integer division, so triangles 2m and 2m + 1 fill the unit square at x = m and
      // share its diagonal in opposite directions; the odd one's right side is the next even one's
      // left side reversed, which chains the strip into one set.
      const double x = k / 2, y = strip * 10;
      const std::string label = "s" + std::to_string(strip) + "t" + std::to_string(k);
      // Adding the two strips' triangles alternately makes each set every other item, so the sets
      // are not contiguous in input order.
      items.push_back(k % 2 == 0 ? F(label, {{x, y, 0}, {x + 1, y, 0}, {x, y + 1, 0}})
                                 : F(label, {{x + 1, y, 0}, {x + 1, y + 1, 0}, {x, y + 1, 0}}));
      expected[strip] += "Face " + label + "\n";
    }
  }
  const std::string text = "{\n" + expected[0] + "}\n{\n" + expected[1] + "}\n";
  CTsyGeometryCollector collector;
  EXPECT_EQ(Written(collector, items, true), text);
  EXPECT_EQ(Written(collector, items, true), text) << "reused";
  CTsyGeometryCollector fresh;
  EXPECT_EQ(Written(fresh, items, true), text) << "new";
}

TEST(GeometryCollector, GroupRefusedByTheWriterIsNotClosed) {
  CTsyGeometryCollector collector;
  Collect(collector, {F("a1", {o, x, y}, u"A")});
  CRecordingFile file;
  // With BeginGroup answering false, the collector still writes the bucket's face but emits no
  // EndGroup.
  file.acceptGroups = false;
  collector.WriteAll(file, false);
  EXPECT_EQ(file.Text(), "BeginGroup A\nFace a1\n");
}

TEST(GeometryCollector, CancellationHalfWayDropsTheRestAndClosesEveryBracket) {
  struct Case {
    bool merge;
    const char* expected;
  };
  // f0 is asked about first, then a1; the third question reports cancellation.
  const Case cases[] = {
      {false, "Face f0\nBeginGroup A\nFace a1\nEndGroup\nBeginGroup B\nEndGroup\n"},
      {true, "{\nFace f0\n}\nBeginGroup A\n{\nFace a1\n}\n{\n}\n{\n}\nEndGroup\nBeginGroup B\n{\n}\nEndGroup\n"},
  };
  for (const Case& c : cases) {
    CTsyGeometryCollector collector;
    // f0 is unkeyed, A holds two unconnected faces and an edge, and B holds one edge; merged, A
    // gives three sets and B one, so the expected text keeps four bracket pairs that stay empty
    // after the cancel.
    Collect(collector, {F("f0", {o, x, y}), F("a1", {o, x, y}, u"A"), F("a2", {far1, far2, far3}, u"A"),
                        E("a3", o, x, u"A"), E("b1", o, x, u"B")});
    CProgress progress;
    progress.cancelAfterQuestions = 2;
    collector.SetProgress(&progress);
    CRecordingFile file;
    collector.WriteAll(file, c.merge);
    EXPECT_EQ(file.Text(), c.expected) << "merge " << c.merge;
    EXPECT_TRUE(collector.IsEmpty());
    CRecordingFile again;
    // Writing again after a cancelled write produces nothing, because the dropped items are not
    // kept for a later write.
    collector.WriteAll(again, c.merge);
    EXPECT_EQ(again.Text(), "");
  }
}

TEST(GeometryCollector, StepsOncePerFrontFaceSideAndOncePerEdge) {
  for (const bool merge : {false, true}) {
    std::vector<Item> items;
    for (std::uint32_t piece = 1; piece <= 3; ++piece) {  // a front side split into three triangles
      items.push_back(F("t", {o, x, y}));
      items.back().pieceNumber = piece;
    }
    items.push_back(F("back", {o, y, x}));  // piece 1 of a back side
    items.back().front = false;
    items.push_back(E("e1", o, x));
    items.push_back(E("e2", far1, far2));
    CTsyGeometryCollector collector;
    Collect(collector, items);
    CProgress progress;
    collector.SetProgress(&progress);
    CRecordingFile file;
    collector.WriteAll(file, merge);
    // Three pieces of one front side give one step, the back side none and the two edges one each,
    // so 1 + 0 + 2 = 3 in both modes.
    EXPECT_EQ(progress.steps, 3) << "merge " << merge;
  }
}

TEST(GeometryCollector, HandsEveryFieldToTheWriter) {
  CTsyGeometryCollector collector;
  std::vector<Point> points{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  const std::vector<Point> uvs{{0.5, 0.25, 1}, {1, 0, 1}, {0, 1, 1}};
  const std::vector<Point> normals{{0, 0, 1}, {0, 1, 0}, {1, 0, 0}};
  // Any flag other than 0 is set.
  const CTsyGeometryCollector::FlagList outline{1, 0, 7}, smooth{0, 255, 0};
  collector.AddFace(u"", false, false, points, uvs, normals, outline, smooth, false, u"COL_a", 7, 2);
  points[0] = {9, 9, 9};  // the collector keeps its own copy
  collector.AddEdge(u"", {1, 1, 1}, {2, 2, 2}, false, u"COL_e");
  CRecordingFile file;
  collector.WriteAll(file, false);
  ASSERT_EQ(file.faces.size(), 1u);
  const auto& f = file.faces[0];
  EXPECT_FALSE(f.front);
  EXPECT_FALSE(f.convex);
  EXPECT_EQ(f.points, (std::vector<Point>{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}));
  EXPECT_EQ(f.uvs, uvs);
  EXPECT_EQ(f.normals, normals);
  // Flag 7 and flag 255 both read as true, so only 0 means unset.
  EXPECT_EQ(f.onOutline, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(f.smooth, (std::vector<bool>{false, true, false}));
  EXPECT_FALSE(f.visible);
  EXPECT_EQ(f.appearance, "COL_a");
  EXPECT_EQ(f.pieceCount, 7u);
  EXPECT_EQ(f.pieceNumber, 2u);
  ASSERT_EQ(file.edges.size(), 1u);
  EXPECT_EQ(file.edges[0].start, (Point{1, 1, 1}));
  EXPECT_EQ(file.edges[0].end, (Point{2, 2, 2}));
  EXPECT_FALSE(file.edges[0].visible);
  EXPECT_EQ(file.edges[0].appearance, "COL_e");
}

TEST(GeometryCollector, ClearDropsEverythingUnwritten) {
  CTsyGeometryCollector collector;
  Collect(collector, {F("f0", {o, x, y}), E("a1", o, x, u"A")});
  EXPECT_FALSE(collector.IsEmpty());
  collector.Clear();
  EXPECT_TRUE(collector.IsEmpty());
  CRecordingFile file;
  collector.WriteAll(file, true);
  EXPECT_EQ(file.Text(), "");
  Collect(collector, {F("f1", {o, x, y})});
  // The same file is written into again; since the write after Clear added no lines, its text is
  // just the new face's.
  collector.WriteAll(file, true);
  EXPECT_EQ(file.Text(), "{\nFace f1\n}\n");
}

// Many faces of many sizes, written twice through one collector: every list
// comes back as given, whichever storage block it landed in.
TEST(GeometryCollector, KeepsEveryFaceIntactAcrossRounds) {
  CTsyGeometryCollector collector;
  for (int round = 0; round < 2; ++round) {
    std::vector<CRecordingFile::FaceCall> added;
    for (int i = 0; i < 3000; ++i) {
      // Sizes run from 0 to 22 points and shift by one between rounds, so the second round puts
      // lists of different lengths into storage the first round used; with i = 0 and round 0 the
      // face has no points at all.
      const std::size_t n = static_cast<std::size_t>((i * 7 + round) % 23);
      // Fields follow FaceCall's order, so pieceCount takes i and pieceNumber takes n, giving
      // every face distinct values to compare.
      CRecordingFile::FaceCall f{i % 2 == 0, i % 3 == 0, {}, {}, {}, {}, {}, i % 5 == 0, "m" + std::to_string(i % 4),
                                 static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(n)};
      for (std::size_t k = 0; k < n; ++k) {
        f.points.push_back({double(i), double(k), double(round)});
        f.uvs.push_back({double(k), 0.5, 1});
        f.normals.push_back({0, double(i % 2), 1});
        f.onOutline.push_back((i + k) % 2 == 0);
        f.smooth.push_back((i + k) % 3 == 0);
      }
      if (i % 11 == 0) f.uvs.clear();  // lists of other lengths are kept as they are
      collector.AddFace(u"", f.front, f.convex, f.points, f.uvs, f.normals,
                        CTsyGeometryCollector::FlagList(f.onOutline.begin(), f.onOutline.end()),
                        CTsyGeometryCollector::FlagList(f.smooth.begin(), f.smooth.end()), f.visible,
                        Wide(f.appearance), f.pieceCount, f.pieceNumber);
      added.push_back(std::move(f));
    }
    CRecordingFile file;
    collector.WriteAll(file, false);
    ASSERT_EQ(file.faces.size(), added.size());
    for (std::size_t i = 0; i < added.size(); ++i) {
      const auto& a = added[i];
      const auto& w = file.faces[i];
      ASSERT_TRUE(a.front == w.front && a.convex == w.convex && a.points == w.points && a.uvs == w.uvs &&
                  a.normals == w.normals && a.onOutline == w.onOutline && a.smooth == w.smooth &&
                  a.visible == w.visible && a.appearance == w.appearance && a.pieceCount == w.pieceCount &&
                  a.pieceNumber == w.pieceNumber)
          << "round " << round << " face " << i;
    }
  }
}

}  // namespace
