// The smoothing of the compact face sets: corners at one point join across
// the smooth sides of their polygons, whatever set of one way they are in,
// and each takes the normalised sum of its class's face normals, each face
// counted once.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "vrml/CompactShapes.h"

namespace {

using Layout = vrml::CompactFaceSet::NormalLayout;
using ostra::utils::Point3d;
using ostra::utils::Vector3d;
using vrml::FaceSides;

const Vector3d kUp{0, 0, 1}, kDown{0, 0, -1}, kX{1, 0, 0}, kY{0, 1, 0};
// Normalised sums as written (three decimals).
const Vector3d kUpX{0.707, 0, 0.707}, kUpY{0, 0.707, 0.707}, kUpXY{0.577, 0.577, 0.577};

struct Polygon {
  std::vector<int> points;  // labels: the same label is the same point
  Vector3d normal;          // the face's normal, handed at every corner
  std::string sides;        // per corner: 's' the side to the next corner is smooth, 'h' hard
  std::uint32_t piece;      // 1 starts a face
  std::vector<Vector3d> expected;
  std::size_t set = 0;  // the set it goes to: an appearance of its own and its sides
};

struct Case {
  const char* name;
  std::vector<FaceSides> sets;  // the sides of each set
  std::vector<Polygon> polygons;
};

// Two squares folded along the side from point 1 to point 2, the second one
// in set `secondSet` of `sets`.
Case Fold(const char* name, char shared, std::vector<FaceSides> sets = {FaceSides::kFront},
          std::size_t secondSet = 0) {
  const std::string a = std::string("h") + shared + "hh";
  const std::string b = std::string("hhh") + shared;
  const bool smooth = shared == 's';
  const Vector3d& at1 = smooth ? kUpX : kUp;
  const Vector3d& at2 = smooth ? kUpX : kX;
  return {name,
          std::move(sets),
          {{{0, 1, 2, 3}, kUp, a, 1, {kUp, at1, at1, kUp}}, {{1, 4, 5, 2}, kX, b, 1, {at2, kX, kX, at2}, secondSet}}};
}

const FaceSides kFront = FaceSides::kFront, kBack = FaceSides::kBack, kBoth = FaceSides::kBoth;

const Case kCases[] = {
    Fold("a hard side stays sharp", 'h'),
    Fold("a smooth side shades both its ends", 's'),
    // Across sets facing one way, as within one.
    Fold("a smooth side between two appearances shades both its ends", 's', {kFront, kFront}, 1),
    Fold("a hard side between two appearances stays sharp", 'h', {kFront, kFront}, 1),
    Fold("a front set and a set seen from both sides join", 's', {kBoth, kFront}, 1),
    {"a set without smooth sides between two that join keeps its own",
     {kFront, kFront, kFront},
     {{{0, 1, 2, 3}, kUp, "hshh", 1, {kUp, kUpX, kUpX, kUp}},
      {{3, 2, 6}, kY, "hhh", 1, {kY, kY, kY}, 1},
      {{1, 4, 5, 2}, kX, "hhhs", 1, {kUpX, kX, kX, kUpX}, 2}}},
    {"three appearances on one side each count their face",
     {kFront, kFront, kFront},
     {{{0, 1, 2}, kUp, "shh", 1, {kUpXY, kUpXY, kUp}},
      {{1, 0, 3}, kX, "shh", 1, {kUpXY, kUpXY, kX}, 1},
      {{0, 1, 4}, kY, "shh", 1, {kUpXY, kUpXY, kY}, 2}}},
    {"a back set joins as its front does, across appearances",
     {kBack, kBack},
     {{{0, 3, 2, 1}, -kUp, "hhsh", 1, {-kUp, -kUp, -kUpX, -kUpX}},
      {{1, 2, 5, 4}, -kX, "shhh", 1, {-kUpX, -kUpX, -kX, -kX}, 1}}},
    // The fold's first square from the front and its second from the back.
    {"a front set and a back set never join",
     {kFront, kBack},
     {{{0, 1, 2, 3}, kUp, "hshh", 1, {kUp, kUp, kUp, kUp}}, {{2, 5, 4, 1}, -kX, "hhhs", 1, {-kX, -kX, -kX, -kX}, 1}}},
    // Four triangles around point 0; the spokes to 1 and 3 are hard.
    {"a fan cut by two hard sides gives two normals at its centre",
     {kFront},
     {{{0, 1, 2}, kUp, "hhs", 1, {kUpX, kUp, kUpX}},
      {{0, 2, 3}, kX, "shh", 1, {kUpX, kUpX, kX}},
      {{0, 3, 4}, kY, "hhs", 1, {kUpY, kY, kUpY}},
      {{0, 4, 1}, kUp, "shh", 1, {kUpY, kUpY, kUp}}}},
    {"three faces on one side join at both its ends",
     {kFront},
     {{{0, 1, 2}, kUp, "shh", 1, {kUpXY, kUpXY, kUp}},
      {{1, 0, 3}, kX, "shh", 1, {kUpXY, kUpXY, kX}},
      {{0, 1, 4}, kY, "shh", 1, {kUpXY, kUpXY, kY}}}},
    // One face in two triangles joined by their smooth diagonal, beside a
    // face along the smooth side 1-2.
    {"the pieces of one face count once",
     {kFront},
     {{{0, 1, 2}, kUp, "hss", 1, {kUp, kUpX, kUpX}},
      {{0, 2, 3}, kUp, "shh", 2, {kUp, kUpX, kUp}},
      {{1, 4, 5, 2}, kX, "hhhs", 1, {kUpX, kX, kX, kUpX}}}},
    // The fold, seen from the back: corners in the opposite order, the
    // flags of the sides as handed.
    {"a back set joins as its front does",
     {kBack},
     {{{0, 3, 2, 1}, -kUp, "hhsh", 1, {-kUp, -kUp, -kUpX, -kUpX}},
      {{1, 2, 5, 4}, -kX, "shhh", 1, {-kUpX, -kUpX, -kX, -kX}}}},
    {"polygons touching at a point only stay apart",
     {kFront},
     {{{0, 1, 2}, kUp, "sss", 1, {kUp, kUp, kUp}}, {{0, 3, 4}, kX, "sss", 1, {kX, kX, kX}}}},
    {"a side smooth on one polygon only joins nothing",
     {kFront},
     {{{0, 1, 2}, kUp, "shh", 1, {kUp, kUp, kUp}}, {{1, 0, 3}, kX, "hhh", 1, {kX, kX, kX}}}},
    {"opposite faces across a smooth side sum to nothing",
     {kBoth},
     {{{0, 1, 2}, kUp, "shh", 1, {{0, 0, 0}, {0, 0, 0}, kUp}},
      {{1, 0, 3}, kDown, "shh", 1, {{0, 0, 0}, {0, 0, 0}, kDown}}}},
};

// A corner as a reader takes it from the lists written, which have no index
// list but coordIndex: coordIndex picks its point, normal and texture
// coordinate; a set without normals has the flat normal of each polygon.
struct Corner {
  Point3d point;
  Vector3d normal, uv;
};

// The corners of the polygon of `set` whose first entry is `entry`.
std::vector<Corner> WrittenPolygon(const vrml::CompactFaceSet& set, std::size_t entry) {
  const std::vector<std::int32_t>& index = set.split ? set.vertexIndex : set.coordIndex;
  const Layout layout = set.ChosenNormalLayout();
  std::vector<Corner> corners;
  for (; index[entry] >= 0; ++entry) {
    const auto i = static_cast<std::size_t>(index[entry]);
    Corner c{set.WrittenPoint(i), {}, {}};
    const auto point = static_cast<std::size_t>(set.split ? set.vertices[i].point : index[entry]);
    if (layout == Layout::kPerPoint) c.normal = set.normals.Values()[static_cast<std::size_t>(set.pointNormal[point])];
    if (layout == Layout::kPerCorner) c.normal = set.normals.Values()[static_cast<std::size_t>(set.vertices[i].normal)];
    if (set.textured) c.uv = set.uvs.Values()[static_cast<std::size_t>(set.vertices[i].uv)];
    corners.push_back(c);
  }
  if (layout == Layout::kNone) {
    Vector3d sum;
    for (std::size_t k = 0; k < corners.size(); ++k) {
      const Point3d& a = corners[(k + corners.size() - 1) % corners.size()].point;
      const Point3d& b = corners[k].point;
      sum += Vector3d{(a.y - b.y) * (a.z + b.z), (a.z - b.z) * (a.x + b.x), (a.x - b.x) * (a.y + b.y)};
    }
    ostra::utils::Normalize(sum);
    for (Corner& c : corners) c.normal = sum;
  }
  return corners;
}

TEST(CompactNormals, CornersJoinAcrossSmoothSidesOnly) {
  vrml::CCompactShapes shapes;
  int appearances[3];
  // Twice through one object: the second round starts from kept memory.
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(c.name);
      shapes.Clear();
      for (const Polygon& p : c.polygons) {
        std::vector<Point3d> points;
        for (const int label : p.points) points.push_back({double(label), 0.5 * label * label, 0});
        const std::vector<Vector3d> normals(points.size(), p.normal);
        const std::unique_ptr<bool[]> smooth(new bool[p.sides.size()]);
        for (std::size_t k = 0; k < p.sides.size(); ++k) smooth[k] = p.sides[k] == 's';
        shapes.AddPolygon(&appearances[p.set], c.sets[p.set], false, true, points, {}, normals,
                          {smooth.get(), p.sides.size()}, p.piece);
      }
      shapes.FinishNormals();
      ASSERT_EQ(shapes.FaceSets().size(), c.sets.size());
      std::vector<std::size_t> entries(c.sets.size(), 0);
      for (std::size_t i = 0; i < c.polygons.size(); ++i) {
        const Polygon& p = c.polygons[i];
        const vrml::CompactFaceSet& set = *shapes.FaceSets()[p.set];
        ASSERT_EQ(set.appearance, &appearances[p.set]);
        std::size_t& entry = entries[p.set];
        // The points and normals as written; a flat normal made by the
        // reader is exact, where the written ones have three decimals.
        const std::vector<Corner> written = WrittenPolygon(set, entry);
        ASSERT_EQ(written.size(), p.expected.size());
        const double tolerance = set.ChosenNormalLayout() == Layout::kNone ? 1e-3 : 1e-12;
        for (std::size_t k = 0; k < p.expected.size(); ++k, ++entry) {
          SCOPED_TRACE("polygon " + std::to_string(i) + " corner " + std::to_string(k));
          const Vector3d& actual = set.normals.Values()[static_cast<std::size_t>(set.normalIndex[entry])];
          const Vector3d& expected = p.expected[k];
          EXPECT_NEAR(actual.x, expected.x, 1e-12);
          EXPECT_NEAR(actual.y, expected.y, 1e-12);
          EXPECT_NEAR(actual.z, expected.z, 1e-12);
          EXPECT_NEAR(written[k].normal.x, expected.x, tolerance);
          EXPECT_NEAR(written[k].normal.y, expected.y, tolerance);
          EXPECT_NEAR(written[k].normal.z, expected.z, tolerance);
          // Back sets hold their corners last to first.
          const int label = p.points[k];
          EXPECT_EQ(written[k].point.x, double(label));
          EXPECT_EQ(written[k].point.y, 0.5 * label * label);
        }
        EXPECT_EQ(set.normalIndex[entry++], -1);
      }
      for (std::size_t s = 0; s < c.sets.size(); ++s) EXPECT_EQ(entries[s], shapes.FaceSets()[s]->normalIndex.size());
    }
  }
}

// Two fans of 40 triangles, each around a centre of its own, with hard spokes
// to rim points 1 and 21: each centre has two normals, one per half fan, the
// normalised sum of that half's faces (alternating ones within a half).
TEST(CompactNormals, ManySidesAroundOnePointJoinAsFew) {
  constexpr int kSpokes = 40;
  vrml::CCompactShapes shapes;
  int appearance;
  for (int round = 0; round < 2; ++round) {
    shapes.Clear();
    for (const int centre : {0, 100}) {
      for (int i = 1; i <= kSpokes; ++i) {
        const int next = i % kSpokes + 1;
        const std::vector<Point3d> points = {{double(centre), 0, 0},
                                             {double(centre + i), 0.5 * i * i, 0},
                                             {double(centre + next), 0.5 * next * next, 0}};
        const bool firstHalf = i <= kSpokes / 2;
        const Vector3d normal = i % 2 ? kUp : (firstHalf ? kX : kY);
        const std::vector<Vector3d> normals(3, normal);
        // Sides: spoke out to i, rim, spoke back from next.
        const bool smooth[3] = {i != 1 && i != kSpokes / 2 + 1, false, next != 1 && next != kSpokes / 2 + 1};
        shapes.AddPolygon(&appearance, FaceSides::kFront, false, true, points, {}, normals, smooth, 1);
      }
    }
    shapes.FinishNormals();
    ASSERT_EQ(shapes.FaceSets().size(), 1u);
    const vrml::CompactFaceSet& set = *shapes.FaceSets()[0];
    ASSERT_EQ(set.normalIndex.size(), 2u * kSpokes * 4);
    for (int t = 0; t < 2 * kSpokes; ++t) {
      SCOPED_TRACE("triangle " + std::to_string(t));
      const Vector3d& expected = t % kSpokes < kSpokes / 2 ? kUpX : kUpY;
      const Vector3d& actual = set.normals.Values()[static_cast<std::size_t>(set.normalIndex[4 * t])];
      EXPECT_NEAR(actual.x, expected.x, 1e-12);
      EXPECT_NEAR(actual.y, expected.y, 1e-12);
      EXPECT_NEAR(actual.z, expected.z, 1e-12);
    }
  }
}

// How the normals and texture coordinates are written, without an index
// list: none for a set of flat polygons; one per point where each point has
// one; otherwise, and for a textured set, the points split one per distinct
// point, normal and texture coordinate of the corners. A square folded along
// the side from point 1 to point 2, its second half tilted; `given` is the
// normal handed for the first half.
TEST(CompactNormals, WrittenWithoutIndexLists) {
  const struct {
    const char* name;
    bool textured;
    char fold;  // the side 1-2: 's' smooth, 'h' hard
    Vector3d given;
    Layout layout;
    std::size_t written;  // points written
  } cases[] = {
      {"flat faces get no normals", false, 'h', kUp, Layout::kNone, 6},
      {"a normal other than the flat one is kept", false, 'h', kUpY, Layout::kPerCorner, 8},
      {"smooth normals follow the points", false, 's', kUp, Layout::kPerPoint, 6},
      {"a texture seam splits its points", true, 'h', kUp, Layout::kNone, 8},
      {"a textured smooth fold keeps its normals per point", true, 's', kUp, Layout::kPerPoint, 8},
  };
  vrml::CCompactShapes shapes;
  int appearance;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shapes.Clear();
    const std::vector<Point3d> squares[2] = {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
                                             {{1, 0, 0}, {2, 0, 1}, {2, 1, 1}, {1, 1, 0}}};
    // The second half's texture starts anew: a seam along the fold.
    const std::vector<Point3d> uvs[2] = {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
                                         {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}};
    const Vector3d tilted = ostra::utils::Normalized(Vector3d{-1, 0, 1});
    const std::vector<Vector3d> normals[2] = {std::vector<Vector3d>(4, c.given), std::vector<Vector3d>(4, tilted)};
    const bool sides[2][4] = {{false, c.fold == 's', false, false}, {false, false, false, c.fold == 's'}};
    for (int h = 0; h < 2; ++h) {
      shapes.AddPolygon(&appearance, FaceSides::kFront, c.textured, true, squares[h], uvs[h], normals[h], sides[h], 1);
    }
    shapes.FinishNormals();
    ASSERT_EQ(shapes.FaceSets().size(), 1u);
    const vrml::CompactFaceSet& set = *shapes.FaceSets()[0];
    EXPECT_EQ(set.ChosenNormalLayout(), c.layout);
    EXPECT_EQ(set.WrittenPointCount(), c.written);
    for (int h = 0; h < 2; ++h) {
      const std::vector<Corner> corners = WrittenPolygon(set, h * 5);
      ASSERT_EQ(corners.size(), 4u);
      for (std::size_t k = 0; k < 4; ++k) {
        SCOPED_TRACE("half " + std::to_string(h) + " corner " + std::to_string(k));
        EXPECT_EQ(corners[k].point.x, squares[h][k].x);
        EXPECT_EQ(corners[k].point.y, squares[h][k].y);
        EXPECT_EQ(corners[k].point.z, squares[h][k].z);
        if (c.textured) {
          EXPECT_EQ(corners[k].uv.x, uvs[h][k].x);
          EXPECT_EQ(corners[k].uv.y, uvs[h][k].y);
        }
        // At the smooth fold's ends, the halves' sum.
        const bool atFold = c.fold == 's' && (h == 0 ? k == 1 || k == 2 : k == 0 || k == 3);
        const Vector3d expected =
            atFold ? ostra::utils::Normalized(c.given + tilted) : (h == 0 ? c.given : tilted);
        EXPECT_NEAR(corners[k].normal.x, expected.x, 1e-3);
        EXPECT_NEAR(corners[k].normal.y, expected.y, 1e-3);
        EXPECT_NEAR(corners[k].normal.z, expected.z, 1e-3);
      }
    }
  }
}

}  // namespace
