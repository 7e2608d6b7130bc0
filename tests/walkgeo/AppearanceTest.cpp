// Which appearance each side of a face and each edge takes, and what the
// writer is told about each appearance.
#include <functional>

#include "tests/walkgeo/ExportHarness.h"

namespace walkgeo_test {
namespace {

using tessary::Vec3;

// A unit square at x0.
std::vector<Vec3> UnitSquare(double x0) { return Square(x0, 0, 1); }

// Gives the model a material "Glass" with opacity switched on and set to 0.5. The cases below use
// it as the transparent material, while Red and Paint never switch opacity on.
void AddGlass(tessary::ModelBuilder& b) {
  tessary::MaterialDesc& glass = b.AddMaterial("Glass", {100, 200, 255, 255});
  glass.useOpacity = true;
  glass.opacity = 0.5;
}

// Appearance of every face piece, in the order written.
std::vector<std::string> FaceAppearances(const tsy_test::CRecordingFile& file) {
  // With a double-sided face, each side is written as its own piece, so one face gives two names
  // here, front piece first, as the first test's expectations show.
  std::vector<std::string> names;
  for (const FaceCall& face : file.faces) names.push_back(face.appearance);
  return names;
}

// Each case builds a fresh model with one double-sided face and a new recording file, so names
// from earlier cases never leak into later ones. A bare side borrows the transparent side's
// material; an opaque side does not lend its material, and the bare side falls to COL_BackColor.
TEST(Appearances, TransparentSideLendsItsMaterialToAnUnpaintedOne) {
  struct Case {
    const char* name;
    const char* front;  // "" for no material of its own
    const char* back;
    bool inPaintedGroup;
    std::vector<std::string> expected;  // front piece, back piece
  };
  const Case cases[] = {
      {"transparent front, bare back", "Glass", "", false, {"COL_Glass", "COL_Glass"}},
      {"bare front, transparent back", "", "Glass", false, {"COL_Glass", "COL_Glass"}},
      {"both painted", "Glass", "Red", false, {"COL_Glass", "COL_Red"}},
      {"opaque front, bare back", "Red", "", false, {"COL_Red", "COL_BackColor"}},
      // The group's material is a default record too.
      {"transparent front, back from the group", "Glass", "", true, {"COL_Glass", "COL_Glass"}},
      {"transparent back, front from the group", "", "Glass", true, {"COL_Glass", "COL_Glass"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tessary::ModelBuilder b;
    AddGlass(b);
    b.AddMaterial("Red", {255, 0, 0, 255});
    b.AddMaterial("Paint", {0, 255, 0, 255});
    // The face goes either straight under the root or into a group painted with Paint. In the
    // group cases, the transparent side's Glass still wins over the group's Paint for the bare
    // side.
    tessary::EntitiesDesc* list = &b.Root();
    if (c.inPaintedGroup) {
      tessary::GroupDesc& group = b.Root().AddGroup("Painted");
      group.material = "Paint";
      list = &group.entities;
    }
    tessary::FaceDesc& face = list->AddFace(UnitSquare(0));
    face.front = c.front;
    face.back = c.back;
    Options options;
    // Without doubleSided the face would give a single piece, and the expected two-entry vectors
    // could not match.
    options.doubleSided = true;
    tsy_test::CRecordingFile file;
    ASSERT_TRUE(ExportKept(SaveModel(b, ScratchFolder()), options, file));
    EXPECT_EQ(FaceAppearances(file), c.expected);
  }
}

// The second face has no material, so it registers the model's front-colour record. Registration
// follows the order the faces are written, which puts Glass at index 0 and COL_FrontColor at index
// 1, giving two calls in all.
TEST(Appearances, MaterialArgumentsByKindOfRecord) {
  tessary::ModelBuilder b;
  AddGlass(b);
  b.Root().AddFace(UnitSquare(0)).front = "Glass";
  b.Root().AddFace(UnitSquare(2));  // front colour of the model
  tsy_test::CRecordingFile file;
  ASSERT_TRUE(ExportKept(SaveModel(b, ScratchFolder()), Options{}, file));
  ASSERT_EQ(file.materialCalls.size(), 2u);

  const Vector3d black{0, 0, 0};
  const Vector3d grey33{0.33, 0.33, 0.33};
  const MaterialCall& glass = file.materialCalls[0];
  EXPECT_EQ(glass.name, "COL_Glass");
  EXPECT_FALSE(glass.backFlag);
  EXPECT_EQ(glass.emissive, black);
  // The diffuse colour is the 8-bit colour divided by 255. For example, (100, 200, 255) becomes
  // about (0.392, 0.784, 1.0).
  EXPECT_EQ(glass.diffuse, (Vector3d{100 / 255.0, 200 / 255.0, 1.0}));
  // Both kinds of record get black emissive and 0.33 grey specular. Only diffuse, opacity and name
  // differ between them.
  EXPECT_EQ(glass.specular, grey33);
  EXPECT_EQ(glass.opacity, 0.5);
  EXPECT_EQ(glass.url, "");

  const MaterialCall& front = file.materialCalls[1];
  EXPECT_EQ(front.name, "COL_FrontColor");
  EXPECT_EQ(front.emissive, black);
  EXPECT_EQ(front.diffuse, (Vector3d{1, 1, 1}));  // the model's face front colour
  EXPECT_EQ(front.specular, grey33);
  EXPECT_EQ(front.opacity, 1.0);
  EXPECT_EQ(front.url, "");
}

// Colour mode 0 colours edges by material, or by layer when displayColorByLayer is set. Mode 1
// uses the foreground for every edge, and mode 3 gives every edge an empty appearance and
// registers nothing.
TEST(Appearances, EdgesByColourMode) {
  struct Case {
    const char* name;
    std::int32_t colorMode;
    bool byLayer;
    // The group's two edges come first, then the two at the root.
    std::vector<std::string> expected;
    std::vector<std::string> materials;
  };
  const char* kFg = "COL_ForegroundColor";
  const Case cases[] = {
      // Own colour, else the group's material, else the foreground.
      {"by material", 0, false, {"COL_EdgeColor1", "COL_Ink", kFg, kFg}, {"COL_EdgeColor1", "COL_Ink", kFg}},
      // The layer record is named after the layer.
      {"by layer", 0, true, {kFg, kFg, "COL_Lines", kFg}, {kFg, "COL_Lines"}},
      {"one colour", 1, false, {kFg, kFg, kFg, kFg}, {kFg}},
      // No colour at all: nothing is registered.
      {"no colour", 3, false, {"", "", "", ""}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tessary::ModelBuilder b;
    b.Model().rendering.edgeColorMode = c.colorMode;
    b.Model().rendering.displayColorByLayer = c.byLayer;
    b.AddMaterial("Ink", {0, 0, 255, 255});
    b.AddLayer("Lines", true, "Ink");
    tessary::GroupDesc& group = b.Root().AddGroup("Painted");
    group.material = "Ink";
    // In the material mode this edge's own colour becomes COL_EdgeColor1. The next edge has no
    // colour and falls back to the group's Ink.
    group.entities.AddEdge({0, 5, 0}, {1, 5, 0}).color = TSColor{1, 2, 3, 255};
    group.entities.AddEdge({0, 6, 0}, {1, 6, 0});
    // Only this edge carries a layer. In the layer mode it takes COL_Lines, while the layerless
    // edges fall to the foreground.
    b.Root().AddEdge({0, 0, 0}, {1, 0, 0}).layer = "Lines";
    b.Root().AddEdge({0, 1, 0}, {1, 1, 0});
    Options options;
    options.edges = true;
    tsy_test::CRecordingFile file;
    ASSERT_TRUE(ExportKept(SaveModel(b, ScratchFolder()), options, file));
    std::vector<std::string> names;
    for (const EdgeCall& edge : file.edges) names.push_back(edge.appearance);
    EXPECT_EQ(names, c.expected);
    // Each registered name appears once, in order of first use. In the material mode, for example,
    // the foreground serves two edges but is listed only once.
    EXPECT_EQ(file.materials, c.materials);
  }
}

// Mode 0 writes one piece and no flag. Mode 1 sets the back flag on every material call. Mode 2
// leaves the flag off but adds a back piece to a single-sided face.
TEST(Appearances, BackFaceModeFlagsMaterialsOrAddsBackSides) {
  struct Case {
    std::int32_t mode;
    bool flag;                 // handed with every material
    std::size_t pieces;        // of one single-sided face
  };
  const Case cases[] = {{0, false, 1}, {1, true, 1}, {2, false, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    tessary::ModelBuilder b;
    b.AddMaterial("Red", {255, 0, 0, 255});
    b.Root().AddFace(UnitSquare(0)).front = "Red";
    tsy_test::CRecordingFile file;
    // The exporter is built directly here so SetBackFaceMode can be applied before Export. Stats
    // are passed as null.
    CTestExporter walker{Options{}};
    walker.SetBackFaceMode(c.mode);
    walker.SetOutput(&file, nullptr);
    tsy_test::CProgress never;
    ASSERT_TRUE(walker.Export(ostra::utils::Utf8ToUtf16(SaveModel(b, ScratchFolder()).string()), u"/x/o.wrl", &never));
    EXPECT_EQ(file.faces.size(), c.pieces);
    ASSERT_FALSE(file.materialCalls.empty());
    for (const MaterialCall& call : file.materialCalls) EXPECT_EQ(call.backFlag, c.flag) << call.name;
  }
}

// An entity on Layer0 takes its visibility from the group's layer. An entity on a layer of its own
// follows that layer, even inside a hidden group.
TEST(Visibility, EntitiesOnLayer0FollowTheNearestEnclosingLayer) {
  struct Case {
    const char* name;
    const char* groupLayer;
    const char* faceLayer;  // "" for Layer0
    bool visible;
  };
  const Case cases[] = {
      {"Layer0 inside a hidden layer", "Off", "", false},
      {"visible layer inside a hidden layer", "Off", "On", true},
      {"Layer0 inside a visible layer", "On", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tessary::ModelBuilder b;
    b.AddLayer("On", true);
    b.AddLayer("Off", false);
    tessary::GroupDesc& group = b.Root().AddGroup("G");
    group.layer = c.groupLayer;
    group.entities.AddFace(UnitSquare(0)).layer = c.faceLayer;
    group.entities.AddEdge({0, 0, 0}, {1, 0, 0}).layer = c.faceLayer;
    Options options;
    // With skipHidden off, hidden entities are still written with visible false instead of being
    // dropped, so their flags can be checked. Edges are turned on so that edge visibility is
    // checked as well.
    options.skipHidden = false;
    options.edges = true;
    tsy_test::CRecordingFile file;
    ASSERT_TRUE(ExportKept(SaveModel(b, ScratchFolder()), options, file));
    ASSERT_EQ(file.faces.size(), 1u);
    EXPECT_EQ(file.faces[0].visible, c.visible);
    ASSERT_FALSE(file.edges.empty());
    EXPECT_EQ(file.edges[0].visible, c.visible);
  }
}

}  // namespace
}  // namespace walkgeo_test
