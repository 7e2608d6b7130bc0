// Face pieces, edge segments and viewpoints as the walker hands them to the
// writer, checked field by field; the mesh path's outline flags and the
// smooth vertex normals against the straightforward algorithms, through the
// host interface, on random models.
#include <cmath>
#include <random>
#include <set>

#include "support/Geometry.h"
#include "tests/walkgeo/ExportHarness.h"
#include "tests/walkgeo/PlainNormals.h"
#include "vrml/CompactShapes.h"

namespace walkgeo_test {
namespace {

using ostra::utils::Line;
using tessary::Vec3;

// Compares each component within the tolerance; the default 1e-12 covers round-off only.
void ExpectNear(const Vector3d& actual, const Vector3d& expected, double tolerance = 1e-12) {
  EXPECT_NEAR(actual.x, expected.x, tolerance);
  EXPECT_NEAR(actual.y, expected.y, tolerance);
  EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// ---- Pieces and segments --------------------------------------------------------

TEST(Pieces, SquareFaceOnTheLoopPath) {
  // A plain square on the loop path. It comes out as one piece of four corners, all on the outline
  // and none smooth, with q = 1 in every UV and +z normals. It gets the default front colour
  // because it has no material.
  tessary::ModelBuilder b;
  b.Root().AddFace(Square(0, 0, 1));
  tsy_test::CRecordingFile file;
  ASSERT_TRUE(ExportKept(SaveModel(b, ScratchFolder()), Options{}, file));
  ASSERT_EQ(file.faces.size(), 1u);
  const FaceCall& face = file.faces[0];
  EXPECT_TRUE(face.front);
  EXPECT_TRUE(face.convex);
  EXPECT_EQ(face.points.size(), 4u);
  EXPECT_EQ(face.uvs.size(), 4u);
  EXPECT_EQ(face.normals.size(), 4u);
  EXPECT_EQ(face.onOutline, std::vector<bool>(4, true));
  EXPECT_EQ(face.smooth, std::vector<bool>(4, false));
  EXPECT_EQ(face.pieceCount, 1u);
  EXPECT_EQ(face.pieceNumber, 1u);
  for (const Point3d& uv : face.uvs) EXPECT_EQ(uv.z, 1.0);
  for (const Vector3d& n : face.normals) EXPECT_EQ(n, (Vector3d{0, 0, 1}));
  EXPECT_EQ(file.materials, std::vector<std::string>{"COL_FrontColor"});
}

// A writer that ignores normals, and texture coordinates without a texture,
// gets none of them, on both paths; everything else is what a writer that
// reads them gets, and textured pieces keep their coordinates.
TEST(Pieces, WriterWithoutNormalsAndPlainCoordinatesGetsNoneAndTheSamePieces) {
  // A recording file that declines vertex normals and untextured coordinates but otherwise records
  // like the base class.
  class CLeanFile : public tsy_test::CRecordingFile {
  public:
    bool UsesVertexNormals() const override { return false; }
    bool UsesUntexturedCoordinates() const override { return false; }
  };
  const fs::path folder = ScratchFolder();
  WriteSourceImage(folder / "brick.png");
  tessary::ModelBuilder b;
  b.AddTexturedMaterial("Brick", (folder / "brick.png").string(), 2, 2);
  b.Root().AddFace(Square(0, 0, 1));                            // loop path
  b.Root().AddFace(Square(2, 0, 1), {Square(2.25, 0.25, 0.5)});  // mesh path
  b.Root().AddFace(Square(4, 0, 1)).front = "Brick";            // textured, loop path
  b.Root().AddFace(Square(6, 0, 1), {Square(6.25, 0.25, 0.5)}).front = "Brick";  // textured, mesh path
  const fs::path model = SaveModel(b, folder);
  tsy_test::CRecordingFile with;
  CLeanFile without;
  ASSERT_TRUE(ExportKept(model, Options{}, with));
  ASSERT_TRUE(ExportKept(model, Options{}, without));
  ASSERT_EQ(with.faces.size(), without.faces.size());
  // More than four pieces, because each holed face on the mesh path is split into several
  // triangles.
  ASSERT_GT(with.faces.size(), 4u);
  std::size_t textured = 0;
  for (std::size_t i = 0; i < with.faces.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(with.faces[i].normals.size(), with.faces[i].points.size());
    EXPECT_TRUE(without.faces[i].normals.empty());
    EXPECT_EQ(with.faces[i].points, without.faces[i].points);
    EXPECT_EQ(with.faces[i].uvs.size(), with.faces[i].points.size());
    // Textured pieces are recognised by their "TEX_" appearance and keep their coordinates either
    // way; untextured ones get none in the lean writer.
    if (with.faces[i].appearance.rfind("TEX_", 0) == 0) {
      ++textured;
      EXPECT_EQ(with.faces[i].uvs, without.faces[i].uvs);
    } else {
      EXPECT_TRUE(without.faces[i].uvs.empty());
    }
    EXPECT_EQ(with.faces[i].onOutline, without.faces[i].onOutline);
    EXPECT_EQ(with.faces[i].smooth, without.faces[i].smooth);
    EXPECT_EQ(with.faces[i].pieceNumber, without.faces[i].pieceNumber);
  }
  EXPECT_GE(textured, 2u);  // the textured loop face and the mesh face's triangles
}

// The triangle lies at z = 3 with normal +z. Turning y up maps (x, y, z) to (x, z, -y), so (1, 2,
// 3) becomes (1, 3, -2) and the normal (0, 0, 1) becomes (0, 1, 0).
TEST(Pieces, YUpTurnsPointsAndNormals) {
  tessary::ModelBuilder b;
  b.Root().AddFace({{1, 2, 3}, {2, 2, 3}, {2, 3, 3}});
  tsy_test::CRecordingFile file;
  Options options;
  options.yUp = true;
  ASSERT_TRUE(ExportKept(SaveModel(b, ScratchFolder()), options, file));
  ASSERT_EQ(file.faces.size(), 1u);
  EXPECT_EQ(file.faces[0].points[0], (Point3d{1, 3, -2}));
  ExpectNear(file.faces[0].normals[0], {0, 1, 0});
}

// With both sides on and merging off, the holed face gives 8 front triangles followed by their 8
// back copies. The square then gives one front piece and one back piece, while the counter records
// 2 host faces.
TEST(Pieces, BackSidesRunBackwardsWithNormalsTurnedAndCountOnce) {
  tessary::ModelBuilder b;
  b.Root().AddFace(Square(0, 0, 1), {Square(0.25, 0.25, 0.5)});
  b.Root().AddFace(Square(2, 0, 1));
  Options options;
  options.doubleSided = true;
  options.merge = false;
  tsy_test::CRecordingFile file;
  CTestExporter walker(options);
  CTsyStats stats;
  walker.SetOutput(&file, &stats);
  tsy_test::CProgress never;
  ASSERT_TRUE(walker.Export(ostra::utils::Utf8ToUtf16(SaveModel(b, ScratchFolder()).string()), u"/x/out.wrl", &never));
  EXPECT_EQ(stats.faces, 2u);
  // The holed face: 8 front triangles, then the same 8 reversed.
  ASSERT_EQ(file.faces.size(), 8u + 8u + 2u);
  for (std::size_t t = 0; t < 8; ++t) {
    const FaceCall& front = file.faces[t];
    const FaceCall& back = file.faces[8 + t];
    EXPECT_TRUE(front.front);
    EXPECT_FALSE(back.front);
    EXPECT_EQ(back.pieceNumber, t + 1);
    EXPECT_EQ(back.pieceCount, 8u);
    EXPECT_TRUE(back.convex);
    // A back piece runs its front twin's corners in reverse and numbers its pieces 1 to 8 again.
    EXPECT_EQ(back.points, (std::vector<Point3d>{front.points[2], front.points[1], front.points[0]}));
    ExpectNear(back.normals[0], {0, 0, -1});
    ExpectNear(front.normals[0], {0, 0, 1});
  }
  // Piece 17 is the square's back side, its four corners in reverse order.
  EXPECT_EQ(file.faces[17].points, (std::vector<Point3d>{{2, 1, 0}, {3, 1, 0}, {3, 0, 0}, {2, 0, 0}}));
  // The back colour material is made once, after the front one, even though many back pieces use
  // it.
  EXPECT_EQ(file.materials, (std::vector<std::string>{"COL_FrontColor", "COL_BackColor"}));
}

// Three cases: no smooth edge; a smooth edge with a writer that does not smooth; and a writer that
// smooths, where the smooth edge must not reach any flag because smoothNormals is off.
TEST(Pieces, DiagonalsAreSmoothOnlyWhenTheFaceHasASmoothEdge) {
  // A writer that smooths normals itself is told of no smooth side when
  // normals are not to be smoothed.
  for (const auto& [anySmooth, writerSmooths] : {std::pair{false, false}, {true, false}, {false, true}}) {
    tessary::ModelBuilder b;
    b.Root().AddFace(Square(0, 0, 4), {Square(1, 1, 2)});
    // This edge coincides with the outer square's bottom side, one outline segment of the holed
    // face.
    b.Root().AddEdge({0, 0, 0}, {4, 0, 0}).smooth = anySmooth || writerSmooths;
    Options options;
    options.smoothNormals = false;
    tsy_test::CRecordingFile file;
    file.smoothsNormals = writerSmooths;
    ASSERT_TRUE(ExportKept(SaveModel(b, ScratchFolder()), options, file));
    // A square with one square hole has 8 corners and gives 8 triangles.
    ASSERT_EQ(file.faces.size(), 8u);
    std::size_t diagonals = 0, smoothOutline = 0;
    for (const FaceCall& piece : file.faces) {
      for (std::size_t k = 0; k < 3; ++k) {
        if (!piece.onOutline[k]) {
          ++diagonals;
          EXPECT_EQ(piece.smooth[k], anySmooth);
        } else if (piece.smooth[k]) {
          ++smoothOutline;
        }
      }
    }
    // 8 triangles have 24 sides: the 8 outline segments and 8 diagonals, twice.
    EXPECT_EQ(diagonals, 16u);
    // The smooth bottom segment belongs to just one triangle, so it is seen exactly once.
    EXPECT_EQ(smoothOutline, anySmooth ? 1u : 0u);
  }
}

// A 2 by 1 image scaled by 3 and triangulated; the expected points show the scaling is not
// applied.
TEST(Pieces, TriangulatedImageIsTwoTriangles) {
  tessary::ModelBuilder b;
  b.Root().AddImage("plan.png", 2, 1, tessary::Scaling(3, 3, 3));
  Options options;
  options.triangulateAll = true;
  tsy_test::CRecordingFile file;
  ASSERT_TRUE(ExportKept(SaveModel(b, ScratchFolder()), options, file));
  ASSERT_EQ(file.faces.size(), 2u);
  // The image's own scaling is dropped; its size is its dimensions.
  EXPECT_EQ(file.faces[0].points, (std::vector<Point3d>{{0, 0, 0}, {2, 0, 0}, {0, 1, 0}}));
  EXPECT_EQ(file.faces[1].points, (std::vector<Point3d>{{2, 1, 0}, {0, 1, 0}, {2, 0, 0}}));
  EXPECT_EQ(file.faces[1].uvs, (std::vector<Point3d>{{1, 1, 1}, {0, 1, 1}, {1, 0, 1}}));
  for (std::uint32_t i = 0; i < 2; ++i) {
    // The middle side of each triangle is the shared diagonal, for example (2,0)-(0,1) in the
    // first one, so it is off the outline.
    EXPECT_EQ(file.faces[i].onOutline, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(file.faces[i].pieceNumber, i + 1);
    EXPECT_EQ(file.faces[i].pieceCount, 2u);
    EXPECT_EQ(file.faces[i].normals[0], (Vector3d{0, 0, 1}));
  }
}

// Not skipping, every edge is kept and carries its visibility. Skipping drops the edges on the
// invisible layer and the hidden root edge.
TEST(Segments, HiddenEdgeIsKeptWhenHiddenEntitiesAreNotSkipped) {
  for (const bool skip : {true, false}) {
    SCOPED_TRACE(skip ? "skipping" : "not skipping");
    // Edge k runs at y = k. Groups come first: "Shut" with its two edges on
    // an invisible layer, "Lit" with its two on a visible one; then the
    // root's hidden edge and its plain one.
    tessary::ModelBuilder b;
    b.AddLayer("Off", false);
    b.AddLayer("On", true);
    tessary::GroupDesc& shut = b.Root().AddGroup("Shut");
    shut.entities.AddEdge({0, 2, 0}, {1, 2, 0}).layer = "Off";
    shut.entities.AddEdge({0, 3, 0}, {1, 3, 0}).layer = "Off";
    tessary::GroupDesc& lit = b.Root().AddGroup("Lit");
    lit.entities.AddEdge({0, 4, 0}, {1, 4, 0}).layer = "On";
    lit.entities.AddEdge({0, 5, 0}, {1, 5, 0}).layer = "On";
    b.Root().AddEdge({0, 0, 0}, {1, 0, 0}).hidden = true;
    b.Root().AddEdge({0, 1, 0}, {1, 1, 0});
    Options options;
    options.edges = true;
    options.skipHidden = skip;
    tsy_test::CRecordingFile file;
    ASSERT_TRUE(ExportKept(SaveModel(b, ScratchFolder()), options, file));
    std::vector<double> rows;
    std::vector<bool> visible;
    for (const auto& edge : file.edges) {
      rows.push_back(edge.start.y);
      visible.push_back(edge.visible);
    }
    // Traced: skipping leaves rows 4 and 5 from "Lit" and the plain root edge at 1. Without
    // skipping, the groups' rows 2 to 5 come first, then the root's 0 and 1.
    EXPECT_EQ(rows, skip ? (std::vector<double>{4, 5, 1}) : (std::vector<double>{2, 3, 4, 5, 0, 1}));
    EXPECT_EQ(visible, skip ? (std::vector<bool>{true, true, true})
                            : (std::vector<bool>{false, false, true, true, false, true}));
    // The last edge, the plain root edge, has no colour and gets the foreground colour material.
    EXPECT_EQ(file.edges.back().appearance, "COL_ForegroundColor");
  }
}

// ---- Viewpoints ------------------------------------------------------------------

TEST(Viewpoints, ArgumentsByUnitsAndCamera) {
  struct Case {
    const char* name;
    TSModelUnits units;
    tessary::Camera camera;
    ViewpointCall expected;
    bool yUp = false;
  };
  // The eye is 39.37007874015748 inches, one metre, from the target. In a model in metres it lands
  // at distance 1, and the far value becomes 1000 × 0.0254 = 25.4.
  tessary::Camera metres;
  metres.eye = {0, 0, 39.37007874015748};
  metres.target = {0, 0, 0};
  metres.up = {0, 1, 0};
  // With eye and target at the same point, the expected up falls back to (0, 0, 1).
  tessary::Camera still;
  still.eye = still.target = {5, 6, 7};
  // An orthographic camera of height 30 gets width 30 × 4/3 = 40 and a field of view of 0.
  tessary::Camera ortho;
  ortho.perspective = false;
  ortho.height = 30;
  ortho.eye = {0, -100, 0};
  // Traced in metres: eye (1, 2, 3) × 0.0254 is (0.0254, 0.0508, 0.0762), and the y-up turn gives
  // (0.0254, 0.0762, -0.0508). The up vector (0, 1, 0) is only turned, to (0, 0, -1).
  tessary::Camera tilted;
  tilted.eye = {1, 2, 3};
  tilted.target = {1, 2, 0};
  tilted.up = {0, 1, 0};
  // A perspective camera has no orthographic height: the host's 1.0 stands in.
  const Case cases[] = {
      {"metres", TSModelUnits_Meters, metres,
       {"Camera", true, {0, 0, 1}, {0, 0, 0}, {0, 1, 0}, 35.0, 0.0254 * 4 / 3.0, 0.0254, 1.0, 25.4}},
      {"eye on target", TSModelUnits_Inches, still,
       {"Camera", true, {5, 6, 7}, {5, 6, 7}, {0, 0, 1}, 35.0, 4 / 3.0, 1.0, 1.0, 1000}},
      // No field of view for an orthographic camera: 0 is handed on.
      {"orthographic", TSModelUnits_Inches, ortho,
       {"Camera", false, {0, -100, 0}, {0, 0, 0}, {0, 0, 1}, 0.0, 40.0, 30, 1.0, 1000}},
      // Y up: eye and target scaled and turned, the up vector only turned.
      {"y up in metres", TSModelUnits_Meters, tilted,
       {"Camera", true, {0.0254, 0.0762, -0.0508}, {0.0254, 0, -0.0508}, {0, 0, -1}, 35.0, 0.0254 * 4 / 3.0,
        0.0254, 1.0, 25.4},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tessary::ModelBuilder b;
    b.Model().units = c.units;
    b.Model().camera = c.camera;
    Options options;
    options.cameras = true;
    options.units = 0;
    options.yUp = c.yUp;
    tsy_test::CRecordingFile file;
    CTestExporter walker(options);
    CTsyStats stats;
    walker.SetOutput(&file, &stats);
    tsy_test::CProgress never;
    ASSERT_TRUE(walker.Export(ostra::utils::Utf8ToUtf16(SaveModel(b, ScratchFolder()).string()), u"/x/o.wrl", &never));
    ASSERT_EQ(file.viewpoints.size(), 1u);
    const ViewpointCall& v = file.viewpoints[0];
    EXPECT_EQ(v.name, c.expected.name);
    EXPECT_EQ(v.perspective, c.expected.perspective);
    ExpectNear(v.eye, c.expected.eye);
    ExpectNear(v.target, c.expected.target);
    ExpectNear(v.up, c.expected.up);
    EXPECT_DOUBLE_EQ(v.fov, c.expected.fov);
    EXPECT_NEAR(v.width, c.expected.width, 1e-9);
    EXPECT_NEAR(v.height, c.expected.height, 1e-9);
    // The near value is 1.0 in every case.
    EXPECT_EQ(v.nearValue, 1.0);
    EXPECT_NEAR(v.farValue, c.expected.farValue, 1e-9);
    EXPECT_EQ(stats.cameras, 1u);
  }
}

// Calls the walker's camera step directly, with only the counters set and no writer.
TEST(Viewpoints, CountedWithoutAWriterToo) {
  // The walker's viewpoint step on its own, with no writer behind it.
  class CCamerasOnly : public CTestExporter {
  public:
    using CTestExporter::CTestExporter;
    void Run(const fs::path& model, CTsyStats& counts) {
      stats = &counts;
      TSInitialize();
      ASSERT_EQ(TSModelCreateFromFileWithStatus(&this->model, model.string().c_str(), nullptr), TS_OK);
      WriteCameras();
      TSModelRelease(&this->model);
      TSTerminate();
    }
  };
  tessary::ModelBuilder b;
  tessary::Camera camera;
  b.AddScene("One", camera, true);
  b.AddScene("Two", camera, false);
  b.AddScene("Three", camera, true);
  CCamerasOnly walker{Options{}};
  CTsyStats counts;
  walker.Run(SaveModel(b, ScratchFolder()), counts);
  // Three scenes, two of which use their camera, so two viewpoints are counted.
  EXPECT_EQ(counts.cameras, 2u);
}

// ---- Against the straightforward algorithms -------------------------------------

template <class Item, class CountCall, class ListCall>
std::vector<Item> HostList(CountCall count, ListCall list) {
  // Asks for the count and then the list. A failure of either call gives an empty list, and the
  // list is cut to the number the host actually returned.
  std::size_t n = 0;
  if (count(&n) != TS_OK) return {};
  std::vector<Item> items(n);
  std::size_t got = 0;
  if (list(n, items.data(), &got) != TS_OK) return {};
  items.resize(got);
  return items;
}

// A failed position query leaves the origin.
Point3d Position(TSVertexRef vertex) {
  TSPoint3D p{0, 0, 0};
  TSVertexGetPosition(vertex, &p);
  return {p.x, p.y, p.z};
}

// Outline flags of one triangle: every side against every edge of the face.
void PlainFlags(TSFaceRef face, const std::vector<Point3d>& p, std::vector<bool>& found, std::vector<bool>& smooth) {
  // Side k runs from p[k] to p[k+1]. It is on the outline when both ends lie on the line through
  // some edge of the face, and the first such edge gives its smooth flag. Any side not matched is
  // smooth exactly when any edge of the face is smooth.
  found.assign(3, false);
  smooth.assign(3, false);
  bool anySmooth = false;
  const auto edges = HostList<TSEdgeRef>([&](std::size_t* n) { return TSFaceGetNumEdges(face, n); },
                                         [&](std::size_t len, TSEdgeRef* e, std::size_t* n) {
                                           return TSFaceGetEdges(face, len, e, n);
                                         });
  for (TSEdgeRef edge : edges) {
    TSVertexRef a = nullptr, b = nullptr;
    TSEdgeGetStartVertex(edge, &a);
    TSEdgeGetEndVertex(edge, &b);
    // The test is against the whole line through the edge, not just the segment, so collinear
    // edges elsewhere match too.
    const Line line{Position(a), ostra::utils::Direction(Position(a), Position(b))};
    anySmooth = anySmooth || Smooth(edge);
    bool on[3];
    for (int k = 0; k < 3; ++k) on[k] = ostra::utils::IsOnLine(p[k], line);
    for (int k = 0; k < 3; ++k) {
      if (on[k] && on[(k + 1) % 3] && !found[k]) {
        found[k] = true;
        smooth[k] = Smooth(edge);
      }
    }
  }
  for (int k = 0; k < 3; ++k) {
    if (!found[k] && anySmooth) smooth[k] = true;
  }
}

// The vertex normal of the mesh path at model point p (identity
// transformation, front side).
Vector3d PlainVertexNormal(TSFaceRef face, const Point3d& p) {
  // Starts from the face's unit normal. The face vertex at p, if it has edges, replaces that start
  // with PlainSum's result, and the result is normalised either way.
  const auto vertices = HostList<TSVertexRef>([&](std::size_t* n) { return TSFaceGetNumVertices(face, n); },
                                              [&](std::size_t len, TSVertexRef* v, std::size_t* n) {
                                                return TSFaceGetVertices(face, len, v, n);
                                              });
  Vector3d v = UnitNormal(face);
  for (TSVertexRef vertex : vertices) {
    if (!ostra::utils::EqualWithin(Position(vertex), p)) continue;
    const auto edges = HostList<TSEdgeRef>([&](std::size_t* n) { return TSVertexGetNumEdges(vertex, n); },
                                           [&](std::size_t len, TSEdgeRef* e, std::size_t* n) {
                                             return TSVertexGetEdges(vertex, len, e, n);
                                           });
    if (!edges.empty()) {
      std::vector<bool> used(edges.size(), false);
      std::set<TSFaceRef> visited;
      v = PlainSum(face, edges, used, visited);
    }
    // Only the first vertex at p is used; if no vertex matches, the face normal stands.
    break;
  }
  return ostra::utils::Normalized(v);
}

// A star-shaped outline around (cx, cy) with `n` corners at radii in [r0, r1].
std::vector<Vec3> Star(std::mt19937& random, double cx, double cy, std::size_t n, double r0, double r1) {
  // The angles step evenly, so the corners run counter-clockwise, each at its own random radius.
  std::uniform_real_distribution<double> radius(r0, r1);
  std::vector<Vec3> points;
  for (std::size_t i = 0; i < n; ++i) {
    const double a = 2.0 * M_PI * static_cast<double>(i) / static_cast<double>(n);
    const double r = radius(random);
    points.push_back({cx + r * std::cos(a), cy + r * std::sin(a), 0.0});
  }
  return points;
}

// The rectangle (x0, y0)-(x1, y1) with a corner at every unit step, in the
// given turning direction: long runs of collinear edges.
std::vector<Vec3> SteppedRectangle(int x0, int y0, int x1, int y1, bool counterClockwise) {
  // Traced for (0, 0, 2, 1): (0,0), (1,0), (2,0), (2,1), (1,1), (0,1). That is 2 × (width +
  // height) corners, each side split into unit steps.
  std::vector<Vec3> points;
  for (int x = x0; x < x1; ++x) points.push_back({double(x), double(y0), 0});
  for (int y = y0; y < y1; ++y) points.push_back({double(x1), double(y), 0});
  for (int x = x1; x > x0; --x) points.push_back({double(x), double(y1), 0});
  for (int y = y1; y > y0; --y) points.push_back({double(x0), double(y), 0});
  if (!counterClockwise) std::reverse(points.begin(), points.end());
  return points;
}

// Each side of the loop gets its own smooth edge with a chance of percent in 100.
void SmoothSomeEdges(std::mt19937& random, tessary::EntitiesDesc& entities, const std::vector<Vec3>& loop,
                     int percent) {
  for (std::size_t i = 0; i < loop.size(); ++i) {
    if (static_cast<int>(random() % 100) < percent) entities.AddEdge(loop[i], loop[(i + 1) % loop.size()]).smooth = true;
  }
}

// Exports the root faces in order (through the mesh path unless `options`
// say otherwise) and hands each face side's pieces, with the face, to
// `check`.
void ForEachFaceSide(const tessary::ModelBuilder& b, Options options, tsy_test::CRecordingFile& file,
                     const std::function<void(TSFaceRef, const std::vector<const FaceCall*>&)>& check) {
  // Merging is forced off so the recorded pieces follow the host faces one side at a time, which
  // the pairing below depends on.
  const fs::path model = SaveModel(b, ScratchFolder());
  options.merge = false;
  ASSERT_TRUE(ExportKept(model, options, file));

  TSInitialize();
  TSModelRef opened = nullptr;
  ASSERT_EQ(TSModelCreateFromFileWithStatus(&opened, model.string().c_str(), nullptr), TS_OK);
  TSEntitiesRef root = nullptr;
  TSModelGetEntities(opened, &root);
  const auto faces = HostList<TSFaceRef>([&](std::size_t* n) { return TSEntitiesGetNumFaces(root, n); },
                                         [&](std::size_t len, TSFaceRef* f, std::size_t* n) {
                                           return TSEntitiesGetFaces(root, len, f, n);
                                         });
  std::size_t next = 0;
  for (TSFaceRef face : faces) {
    // Each face side takes the next pieces up to the one whose number equals its count, the front
    // side before the back.
    for (int side = options.doubleSided ? 2 : 1; side > 0; --side) {
      std::vector<const FaceCall*> pieces;
      while (next < file.faces.size()) {
        pieces.push_back(&file.faces[next++]);
        if (pieces.back()->pieceNumber == pieces.back()->pieceCount) break;
      }
      check(face, pieces);
    }
  }
  // Every recorded piece must have been paired with a face side.
  EXPECT_EQ(next, file.faces.size());
  TSModelRelease(&opened);
  TSTerminate();
}

TEST(AgainstPlainScan, OutlineFlagsOfRandomHoledFaces) {
  // A fixed seed keeps the random faces the same from run to run.
  std::mt19937 random(42);
  tessary::ModelBuilder b;
  for (int i = 0; i < 4; ++i) {
    const double cx = 30.0 * i;
    // Four stars with 60, 80, 100 and 120 corners, 30 apart. Each hole is reversed so it runs
    // against its outline.
    const auto outer = Star(random, cx, 0, 60 + 20 * i, 8, 10);
    auto hole = Star(random, cx, 0, 30, 2, 4);
    std::reverse(hole.begin(), hole.end());
    b.Root().AddFace(outer, {hole});
    SmoothSomeEdges(random, b.Root(), outer, 20);
    SmoothSomeEdges(random, b.Root(), hole, 20);
  }
  // Grid-aligned outlines: many edges share a line, and diagonals between
  // corners on one line run along edges elsewhere.
  const auto outer = SteppedRectangle(0, 40, 30, 55, true);
  const auto hole1 = SteppedRectangle(3, 43, 8, 48, false);
  const auto hole2 = SteppedRectangle(12, 43, 20, 52, false);
  b.Root().AddFace(outer, {hole1, hole2});
  SmoothSomeEdges(random, b.Root(), outer, 30);
  SmoothSomeEdges(random, b.Root(), hole2, 30);

  std::size_t triangles = 0, onOutline = 0, diagonals = 0;
  Options options;
  // Triangulating everything sends every face through the mesh path.
  options.triangulateAll = true;
  tsy_test::CRecordingFile file;
  ForEachFaceSide(b, options, file, [&](TSFaceRef face, const std::vector<const FaceCall*>& pieces) {
    ASSERT_FALSE(pieces.empty());
    for (const FaceCall* piece : pieces) {
      std::vector<bool> found, smooth;
      PlainFlags(face, piece->points, found, smooth);
      ASSERT_EQ(piece->onOutline, found) << "triangle " << piece->pieceNumber;
      ASSERT_EQ(piece->smooth, smooth) << "triangle " << piece->pieceNumber;
      ++triangles;
      for (bool f : found) (f ? onOutline : diagonals) += 1;
    }
  });
  EXPECT_GT(triangles, 400u);
  EXPECT_GT(onOutline, 0u);
  EXPECT_GT(diagonals, 0u);
}

// The compact writer's smoothing of the walker's pieces (loop and mesh
// path, both sides, so reversed loops too) against the plain sum around each
// host vertex, to the three decimals written.
TEST(AgainstPlainScan, SmoothNormalsOfRandomSurfaces) {
  std::mt19937 random(5);
  std::uniform_real_distribution<double> height(0.0, 2.0);
  tessary::ModelBuilder b;
  // A terrain of triangles, a cone whose apex fan is broken into several,
  // and a holed face (many triangles, one face) along a smooth edge of a
  // slope.
  const int n = 8;
  std::vector<std::vector<double>> z(n + 1, std::vector<double>(n + 1));
  for (auto& row : z) {
    for (double& v : row) v = height(random);
  }
  // Each grid cell becomes two triangles that share the diagonal from (i, j) to (i+1, j+1).
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      b.Root().AddFace({{double(i), double(j), z[i][j]},
                        {double(i + 1), double(j), z[i + 1][j]},
                        {double(i + 1), double(j + 1), z[i + 1][j + 1]}});
      b.Root().AddFace({{double(i), double(j), z[i][j]},
                        {double(i + 1), double(j + 1), z[i + 1][j + 1]},
                        {double(i), double(j + 1), z[i][j + 1]}});
    }
  }
  // A cone of 48 triangles from the apex to the rim; the breaks at i = 0, 13, 26 and 39 split its
  // fan into four.
  const std::size_t sides = 48;
  const Vec3 apex{20, 0, 5};
  std::vector<Vec3> rim;
  for (std::size_t i = 0; i < sides; ++i) {
    const double a = 2.0 * M_PI * static_cast<double>(i) / static_cast<double>(sides);
    rim.push_back({20 + 3 * std::cos(a), 3 * std::sin(a), 0});
  }
  for (std::size_t i = 0; i < sides; ++i) b.Root().AddFace({apex, rim[i], rim[(i + 1) % sides]});
  for (std::size_t i = 0; i < sides; ++i) {
    // Mostly smooth, with a few breaks: several fans around the apex.
    b.Root().AddEdge(apex, rim[i]).smooth = (i % 13) != 0;
  }
  for (int i = 0; i <= n; ++i) {
    for (int j = 0; j <= n; ++j) {
      const Vec3 here{double(i), double(j), z[i][j]};
      // A nonzero remainder, about two times in three, makes that grid edge smooth.
      if (i < n && random() % 3) b.Root().AddEdge(here, {double(i + 1), double(j), z[i + 1][j]}).smooth = true;
      if (j < n && random() % 3) b.Root().AddEdge(here, {double(i), double(j + 1), z[i][j + 1]}).smooth = true;
      if (i < n && j < n && random() % 3) {
        b.Root().AddEdge(here, {double(i + 1), double(j + 1), z[i + 1][j + 1]}).smooth = true;
      }
    }
  }
  // A holed square and a slope that shares its bottom edge (30,0,0)-(34,0,0), which is marked
  // smooth.
  b.Root().AddFace(Square(30, 0, 4), {Square(31, 1, 2)});
  b.Root().AddFace({{30, 0, 0}, {30, -2, 1}, {34, -2, 1}, {34, 0, 0}});
  b.Root().AddEdge({30, 0, 0}, {34, 0, 0}).smooth = true;

  for (const bool triangulate : {false, true}) {
    SCOPED_TRACE(triangulate ? "mesh path" : "loop path");
    Options options;
    options.triangulateAll = triangulate;
    options.doubleSided = true;
    tsy_test::CRecordingFile file;
    file.smoothsNormals = true;
    // Every face side's pieces into the writer's sets, with the first entry
    // of each piece and the plain sums at its corners.
    vrml::CCompactShapes shapes;
    struct Placed {
      const FaceCall* piece;
      std::size_t entry;
      std::vector<Vector3d> expected;
    };
    std::vector<Placed> placed;
    std::size_t nextEntry[2] = {0, 0};
    ForEachFaceSide(b, options, file, [&](TSFaceRef face, const std::vector<const FaceCall*>& pieces) {
      for (const FaceCall* piece : pieces) {
        ASSERT_EQ(piece->smooth.size(), piece->points.size());
        // The flags are copied into a plain array because std::vector<bool> has no contiguous
        // storage to pass on.
        const std::unique_ptr<bool[]> flags(new bool[piece->smooth.size()]);
        std::copy(piece->smooth.begin(), piece->smooth.end(), flags.get());
        shapes.AddPolygon(nullptr, piece->front ? vrml::FaceSides::kFront : vrml::FaceSides::kBack, false,
                          piece->convex, piece->points, {}, piece->normals, {flags.get(), piece->smooth.size()},
                          piece->pieceNumber);
        // Entries are counted separately for front and back. Each piece is taken to use its
        // corners plus one further entry in its side's index list.
        std::size_t& entry = nextEntry[piece->front ? 0 : 1];
        placed.push_back({piece, entry, {}});
        entry += piece->points.size() + 1;
        for (const Point3d& point : piece->points) {
          const Vector3d sum = PlainVertexNormal(face, point);
          // A back piece expects the negated sum.
          placed.back().expected.push_back(piece->front ? sum : -sum);
        }
      }
    });
    // Normals are finished only after every piece is added; front pieces go to one face set and
    // back pieces to the other.
    shapes.FinishNormals();
    ASSERT_EQ(shapes.FaceSets().size(), 2u);

    std::size_t corners = 0, smoothed = 0;
    for (const Placed& p : placed) {
      const vrml::CompactFaceSet& set = *shapes.FaceSets()[p.piece->front ? 0 : 1];
      for (std::size_t k = 0; k < p.piece->points.size(); ++k) {
        const Vector3d& expected = p.expected[k];
        const Vector3d& actual = set.normals.Values()[set.normalIndex[p.entry + k]];
        // The tolerance of 6e-4 allows for the three decimals the writer keeps.
        ASSERT_NEAR(actual.x, expected.x, 6e-4) << "corner " << k << " of piece at " << p.entry;
        ASSERT_NEAR(actual.y, expected.y, 6e-4);
        ASSERT_NEAR(actual.z, expected.z, 6e-4);
        // The piece itself carries its face's normal.
        const Vector3d& own = p.piece->normals[k];
        // Counts corners whose own flat normal differs from the expected one by more than 0.01
        // summed over components, that is, corners where smoothing changed the normal.
        smoothed += std::abs(own.x - expected.x) + std::abs(own.y - expected.y) + std::abs(own.z - expected.z) > 0.01;
        ++corners;
      }
    }
    // 2 sides × 3 corners × (2 × 8 × 8 + 48) triangles = 1056. The holed face and the slope add
    // more, hence at least.
    EXPECT_GE(corners, 2 * 3u * (2 * n * n + sides));
    // More than half of the corners must have been changed by smoothing.
    EXPECT_GT(smoothed, corners / 2);
  }
}

}  // namespace
}  // namespace walkgeo_test
