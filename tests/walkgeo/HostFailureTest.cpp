// Every host query the walker makes, made to fail through the host
// stand-in's test hooks: the export still writes the document with the
// caller's default where the answer is not essential, leaving out only what
// needed it, but counts every failure and names the first, so that the run
// reports the document as incomplete; and it fails cleanly (nothing left at
// the output path) where the answer is essential.
#include <cstdlib>
#include <iostream>
#include <vector>

#include "TessaryTestHooks.h"
#include "tests/walkgeo/ExportHarness.h"

namespace walkgeo_test {
namespace {

// One model that makes the walker ask every question below: groups, a
// component twice (once mirrored), a hidden layer, coloured, translucent and
// textured materials, a face with a hole, soft and coloured edges, an image,
// scenes and the model's camera.
tessary::ModelBuilder RichModel(const fs::path& sources) {
  // The two source images are written before anything refers to them, so the textured material
  // "Brick" and the image each have a file at the path they name when the model is saved.
  tessary::ModelBuilder b;
  WriteSourceImage(sources / "brick.png");
  WriteSourceImage(sources / "plan.png");
  b.AddMaterial("Red", {255, 0, 0, 255});
  // Glass is made translucent with opacity 0.5 and useOpacity set. It serves as the holed face's
  // back material and as the colour of layer "Tinted", so rows such as TSFaceGetBackMaterial and
  // TSFaceIsComplex lose its appearance.
  tessary::MaterialDesc& glass = b.AddMaterial("Glass", {0, 0, 255, 255});
  glass.opacity = 0.5;
  glass.useOpacity = true;
  b.AddTexturedMaterial("Brick", (sources / "brick.png").string(), 2, 2);
  // "Hidden" is added as an invisible layer and holds the Ghost group. The plain document has no
  // GRP_Ghost, so the layer and visibility rows gain it when their query fails.
  b.AddLayer("Hidden", false);
  b.AddLayer("Tinted", true, "Glass");

  // An outer square of side 4 with a square hole of side 2 at (1,1). The hole sends this face down
  // the mesh path, so the loop, UV and mesh-helper queries are all asked for it.
  tessary::FaceDesc& holed = b.Root().AddFace(Square(0, 0, 4), {Square(1, 1, 2)});
  holed.front = "Red";
  holed.back = "Glass";
  b.Root().AddFace(Square(5, 0, 2)).front = "Brick";
  b.Root().AddFace(Square(8, 0, 2)).layer = "Tinted";
  // A loose coloured edge, which makes the walker ask edge vertices and colours;
  // TSEdgeGetEndVertex's row loses its end point "4 -2 0,".
  b.Root().AddEdge({0, -2, 0}, {4, -2, 0}).color = TSColor{0, 255, 0, 255};
  // The image is 2 by 1 and moved to y = 10, which is where the lost line "0 10 0," of
  // TSImageGetTransform's row comes from.
  b.Root().AddImage((sources / "plan.png").string(), 2, 1, tessary::Translation(0, 10, 0));

  // The Box group is translated by 20 along x and gets the group material "Red". It holds a unit
  // box and one edge marked both soft and smooth, so the soft and smooth queries are asked inside
  // a group.
  tessary::GroupDesc& box = b.Root().AddGroup("Box", tessary::Translation(20, 0, 0));
  box.material = "Red";
  box.entities.AddBox({0, 0, 0}, {1, 1, 1});
  tessary::EdgeDesc& crease = box.entities.AddEdge({0, 1, 1}, {1, 1, 1});
  crease.soft = true;
  crease.smooth = true;
  tessary::GroupDesc& ghost = b.Root().AddGroup("Ghost");
  ghost.layer = "Hidden";
  ghost.entities.AddFace(Square(30, 0, 1));

  // Chair is a one-triangle definition placed twice: once named "Left" at (0, 20, 0), and once
  // with x mirrored by a scaling of -1 combined with a translation.
  b.AddDefinition("Chair").entities.AddFace({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  b.Root().AddInstance("Chair", tessary::Translation(0, 20, 0), "Left");
  b.Root().AddInstance("Chair", tessary::Scaling(-1, 1, 1) * tessary::Translation(5, 20, 0));

  // The scene camera's eye sits at (0, 0, 50), which gives the "position 0 0 50" that the camera
  // rows lose. The model's own camera is then made orthographic, so both kinds of frustum query
  // are made.
  tessary::Camera camera;
  camera.eye = {0, 0, 50};
  camera.up = {0, 1, 0};
  b.AddScene("Top view", camera, true);
  b.Model().camera.perspective = false;
  return b;
}

// Cameras, edges and both face sides are all switched on, so the walker makes its viewpoint, edge
// and back-side queries and every row's call can be reached.
Options RichOptions() {
  Options o;
  o.cameras = true;
  o.edges = true;
  o.doubleSided = true;
  return o;
}

// Where the document is written (Same, Differs), the run counts at least
// every call the hook failed (a query asked with what a failed one left out
// may fail too) and names the row's call first.
enum class Outcome {
  Same,     // the document is the one without the failure, still counted as incomplete
  Differs,  // written with another document the reader accepts, counted as incomplete
  Fails,    // the export fails and leaves no document
};

// Every call of `call` fails. Where the document differs, the line `lost`
// of the document without the failure is nowhere in it, and the line
// `gained` (the caller's default showing) is ("" checks nothing).
struct Row {
  // The host function that the hook fails; it is also the name the run must report as its first
  // failed query.
  const char* call;
  Outcome outcome;
  // Both texts default to empty, so Same and Fails rows, and Differs rows with nothing certain to
  // name, give neither.
  const char* lost = "";
  const char* gained = "";
};

// With TSY_OBSERVE_HOST_FAILURES=1 set, the test prints what each row does
// instead of checking it, as a start for new rows.
// clang-format off
const Row kRows[] = {
    {"TSCameraGetOrientation", Outcome::Differs, "position 0 0 50", "position 0 0 0"},
    {"TSCameraGetOrthographicFrustumHeight", Outcome::Same},
    {"TSCameraGetPerspective", Outcome::Same},
    {"TSCameraGetPerspectiveFrustumFOV", Outcome::Differs, "fieldOfView 0.61087", "fieldOfView 0.7854"},
    {"TSComponentDefinitionGetEntities", Outcome::Differs, "appearance USE COL_FrontColor", ""},
    {"TSComponentDefinitionGetName", Outcome::Differs, "children [DEF CMP_Chair Group {", "children [DEF CMP_ Group {"},
    {"TSComponentInstanceGetDefinition", Outcome::Differs, "children [DEF CMP_Chair Group {", "children [DEF CMP_ Group {"},
    {"TSComponentInstanceGetName", Outcome::Same},
    {"TSComponentInstanceGetTransform", Outcome::Differs, "translation 0 20 0", ""},
    {"TSComponentInstanceToDrawingElement", Outcome::Same},
    {"TSComponentInstanceToEntity", Outcome::Same},
    {"TSDrawingElementGetHidden", Outcome::Same},
    {"TSDrawingElementGetLayer", Outcome::Differs, "", "children [DEF GRP_Ghost Group {"},
    {"TSDrawingElementGetMaterial", Outcome::Differs, "", ""},
    {"TSEdgeGetEndVertex", Outcome::Differs, "4 -2 0,", ""},
    {"TSEdgeGetNumFaces", Outcome::Differs, "", "point [ 0 1 1,"},
    {"TSEdgeGetSmooth", Outcome::Same},
    {"TSEdgeGetSoft", Outcome::Same},
    {"TSEdgeGetStartVertex", Outcome::Differs, "point [ 1 0 0,", ""},
    {"TSEdgeToDrawingElement", Outcome::Same},
    {"TSEntitiesGetEdges", Outcome::Differs, "appearance DEF COL_ForegroundColor Appearance {", ""},
    {"TSEntitiesGetFaces", Outcome::Differs, "appearance DEF COL_Red Appearance {", ""},
    {"TSEntitiesGetGroups", Outcome::Differs, "translation 20 0 0", ""},
    {"TSEntitiesGetImages", Outcome::Differs, "appearance DEF TEX_plan Appearance {", ""},
    {"TSEntitiesGetInstances", Outcome::Differs, "translation 0 20 0", ""},
    {"TSEntitiesGetNumEdges", Outcome::Differs, "appearance DEF COL_ForegroundColor Appearance {", ""},
    {"TSEntitiesGetNumFaces", Outcome::Differs, "appearance DEF COL_Red Appearance {", ""},
    {"TSEntitiesGetNumGroups", Outcome::Differs, "translation 20 0 0", ""},
    {"TSEntitiesGetNumImages", Outcome::Differs, "appearance DEF TEX_plan Appearance {", ""},
    {"TSEntitiesGetNumInstances", Outcome::Differs, "translation 0 20 0", ""},
    {"TSFaceGetBackMaterial", Outcome::Differs, "appearance DEF COL_Glass Appearance {", ""},
    {"TSFaceGetEdges", Outcome::Same},
    {"TSFaceGetFrontMaterial", Outcome::Differs, "appearance DEF TEX_Brick Appearance {", ""},
    {"TSFaceGetNumEdges", Outcome::Same},
    {"TSFaceGetOuterLoop", Outcome::Differs, "2.5 0,", "convex FALSE"},
    {"TSFaceGetUVHelper", Outcome::Same},
    {"TSFaceGetUVHelperWithTextureHandle", Outcome::Differs, "2.5 0,", ""},
    {"TSFaceIsComplex", Outcome::Differs, "appearance USE COL_Glass", ""},
    {"TSFaceToDrawingElement", Outcome::Same},
    {"TSGroupGetEntities", Outcome::Differs, "1 1 1,", ""},
    {"TSGroupGetName", Outcome::Differs, "children [DEF GRP_Box Group {", "children [DEF GRP_Group1 Group {"},
    {"TSGroupGetTransform", Outcome::Differs, "translation 20 0 0", ""},
    {"TSGroupToDrawingElement", Outcome::Differs, "", "children [DEF GRP_Ghost Group {"},
    {"TSGroupToEntity", Outcome::Same},
    {"TSImageGetDimensions", Outcome::Differs, "2 10 0,", ""},
    {"TSImageGetFileName", Outcome::Differs, "appearance DEF TEX_plan Appearance {", "url [\"Image.png\"]"},
    {"TSImageGetTransform", Outcome::Differs, "0 10 0,", "2 0 0,"},
    {"TSImageToDrawingElement", Outcome::Same},
    {"TSImageToEntity", Outcome::Differs, "appearance DEF TEX_plan Appearance {", ""},
    {"TSLayerGetName", Outcome::Same},
    {"TSLayerGetVisibility", Outcome::Differs, "", "children [DEF GRP_Ghost Group {"},
    {"TSLoopGetEdges", Outcome::Differs, "2.5 0,", ""},
    {"TSLoopGetNumVertices", Outcome::Differs, "2.5 0,", ""},
    {"TSLoopGetVertices", Outcome::Differs, "2.5 0,", ""},
    {"TSLoopIsConvex", Outcome::Differs, "", "convex FALSE"},
    {"TSMaterialGetColor", Outcome::Differs, "appearance DEF COL_Red Appearance {", ""},
    {"TSMaterialGetNameLegacyBehavior", Outcome::Differs, "appearance DEF COL_Red Appearance {", "appearance DEF COL_ Appearance {"},
    {"TSMaterialGetOpacity", Outcome::Same},
    {"TSMaterialGetTexture", Outcome::Differs, "url [\"Brick.png\"]", "url [\"Texture1.png\"]"},
    {"TSMaterialGetType", Outcome::Differs, "appearance DEF TEX_Brick Appearance {", "appearance DEF COL_Brick Appearance {"},
    {"TSMaterialGetUseOpacity", Outcome::Same},
    {"TSMeshHelperCreateWithUVHelper", Outcome::Differs, "appearance DEF COL_Glass Appearance {", ""},
    {"TSMeshHelperGetBackSTQCoords", Outcome::Differs, "appearance DEF COL_Glass Appearance {", ""},
    {"TSMeshHelperGetFrontSTQCoords", Outcome::Differs, "", ""},
    {"TSMeshHelperGetNumTriangles", Outcome::Differs, "appearance DEF COL_Glass Appearance {", ""},
    {"TSMeshHelperGetNumVertices", Outcome::Differs, "appearance DEF COL_Glass Appearance {", ""},
    {"TSMeshHelperGetVertexIndices", Outcome::Differs, "appearance DEF COL_Glass Appearance {", ""},
    {"TSMeshHelperGetVertices", Outcome::Differs, "appearance DEF COL_Glass Appearance {", ""},
    {"TSModelCreateFromFileWithStatus", Outcome::Fails},
    {"TSModelGetComponentDefinitions", Outcome::Same},
    {"TSModelGetEntities", Outcome::Differs, "Transform {", ""},
    {"TSModelGetMaterials", Outcome::Same},
    {"TSModelGetNumComponentDefinitions", Outcome::Same},
    {"TSModelGetNumMaterials", Outcome::Same},
    {"TSModelGetNumScenes", Outcome::Differs, "position 0 0 50", "position 0 -57433.025 28716.512"},
    {"TSModelGetRenderingOptions", Outcome::Differs, "appearance DEF COL_ForegroundColor Appearance {", ""},
    {"TSModelGetScenes", Outcome::Differs, "Viewpoint {", ""},
    {"TSModelGetUnits", Outcome::Same},
    {"TSRenderingOptionsGetValue", Outcome::Differs, "appearance DEF COL_ForegroundColor Appearance {", ""},
    {"TSSceneGetCamera", Outcome::Differs, "position 0 0 50", "position 0 0 0"},
    {"TSSceneGetName", Outcome::Differs, "description \"Top view\"", "description \"\""},
    {"TSSceneGetUseCamera", Outcome::Differs, "Viewpoint {", ""},
    {"TSStringCreate", Outcome::Differs, "children [DEF GRP_Box Group {", "children [DEF GRP_Group1 Group {"},
    {"TSStringGetUTF16", Outcome::Differs, "children [DEF GRP_Box Group {", "children [DEF GRP_Group1 Group {"},
    {"TSStringGetUTF16Length", Outcome::Differs, "children [DEF GRP_Box Group {", "children [DEF GRP_Group1 Group {"},
    {"TSTextureGetFileName", Outcome::Same},
    {"TSTextureWriterCreate", Outcome::Fails},
    {"TSTextureWriterGetTextureIdForEntity", Outcome::Differs, "appearance DEF TEX_plan Appearance {", ""},
    {"TSTextureWriterGetTextureIdForFace", Outcome::Differs, "appearance DEF TEX_Brick Appearance {", "appearance DEF COL_Brick Appearance {"},
    {"TSTextureWriterLoadEntity", Outcome::Same},
    {"TSTextureWriterLoadFace", Outcome::Differs, "appearance DEF TEX_Brick Appearance {", "appearance DEF COL_Brick Appearance {"},
    {"TSTextureWriterWriteTexture", Outcome::Differs, "url [\"Brick.png\"]", "material Material { diffuseColor 0.502 0.502 0.502 }"},
    {"TSTypedValueCreate", Outcome::Differs, "appearance DEF COL_ForegroundColor Appearance {", ""},
    {"TSTypedValueGetBool", Outcome::Same},
    {"TSTypedValueGetColor", Outcome::Differs, "appearance DEF COL_ForegroundColor Appearance {", ""},
    {"TSTypedValueGetInt32", Outcome::Same},
    {"TSUVHelperGetFrontUVQ", Outcome::Differs, "2.5 0,", ""},
    {"TSVertexGetPosition", Outcome::Differs, "0 1 0,", ""},
};
// clang-format on

bool ReaderAccepts(const fs::path& file) {
#ifdef TSY_VRMLCHECK
  // The checker path and the file are each wrapped in single quotes and all output is discarded.
  // Only an exit status of 0 counts as acceptance.
  const std::string command = std::string("'") + TSY_VRMLCHECK + "' '" + file.string() + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
#else
  // Without the checker, only the VRML 2.0 header is checked; rfind from position 0 is a prefix
  // test.
  return ReadFile(file).rfind("#VRML V2.0 utf8\n", 0) == 0;
#endif
}

// A replacement answer for TSTestAnswerCall. Returning TS_TEST_CONTINUE hands the call back to the
// host, which is why a null string still gets the host's TS_ERROR_NULL_INPUT further down.
TSResult AnswerSeven(TSStringRef string, size_t* length) {
  if (string == nullptr) return TS_TEST_CONTINUE;
  *length = 7;
  return TS_OK;
}

// The hook itself: only the chosen call fails, outputs untouched; an answer
// takes the call or hands it back; clearing restores the host.
TEST(HostFailures, HookFailsOnlyTheChosenCallAndAnswersWhereAsked) {
  TSStringRef string = nullptr;
  ASSERT_EQ(TSStringCreate(&string), TS_OK);
  std::vector<TSResult> results;
  std::vector<size_t> lengths;
  // A count of 2 fails only the second call. Traced: the three calls give OK, INTERNAL, OK, and
  // the failed call leaves its output at 99 while the others write the empty string's length 0.
  TSTestFailCall("TSStringGetUTF8Length", 2);
  for (int i = 0; i < 3; ++i) {
    size_t length = 99;
    results.push_back(TSStringGetUTF8Length(string, &length));
    lengths.push_back(length);
  }
  EXPECT_EQ(results, (std::vector<TSResult>{TS_OK, TS_ERROR_INTERNAL, TS_OK}));
  EXPECT_EQ(lengths, (std::vector<size_t>{0, 99, 0}));
  // Only the one call that actually failed is counted, not the two that passed.
  EXPECT_EQ(TSTestFailedCalls(), 1u);

  // The failure is cleared before the answer is installed, so the answer is tested on its own.
  TSTestFailCall(nullptr, 0);
  TSTestAnswerCall("TSStringGetUTF8Length", reinterpret_cast<void (*)(void)>(&AnswerSeven));
  size_t length = 0;
  EXPECT_EQ(TSStringGetUTF8Length(string, &length), TS_OK);
  EXPECT_EQ(length, 7u);
  EXPECT_EQ(TSStringGetUTF8Length(nullptr, &length), TS_ERROR_NULL_INPUT);  // handed back
  // Clearing with null also removes the installed answer and resets the failure count. The host's
  // real length 0 comes back, and the count reads 0.
  TSTestFailCall(nullptr, 0);
  EXPECT_EQ(TSStringGetUTF8Length(string, &length), TS_OK);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(TSTestFailedCalls(), 0u);
  TSStringRelease(&string);
}

TEST(HostFailures, EachFailedQueryIsCountedAndItsStepSkipped) {
  const fs::path folder = ScratchFolder();
  fs::create_directories(folder / "sources");
  // The model is saved once and every row exports the same file, so every difference comes from
  // the failed call alone.
  const fs::path model = SaveModel(RichModel(folder / "sources"), folder);
  // This baseline must export, pass the reader and report no failed query; otherwise the row
  // comparisons would mean nothing. The first failed query is printed if one is reported.
  const VrmlRun plain = ExportToVrml(model, folder / "plain", RichOptions());
  ASSERT_TRUE(plain.result);
  ASSERT_TRUE(ReaderAccepts(plain.output));
  ASSERT_EQ(plain.failedQueries, 0u) << plain.firstFailedQuery;
  // Only the variable's presence is tested, so any value turns on observe mode, not only 1.
  const bool observe = std::getenv("TSY_OBSERVE_HOST_FAILURES") != nullptr;

  int index = 0;
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.call);
    // Each row writes into its own folder, so a Fails row can be checked for leftovers without any
    // other run's files getting in the way.
    const fs::path runFolder = folder / ("row" + std::to_string(index++));
    // A count of 0 fails every call of the row's function. The count is read and the hook cleared
    // straight after the export, before any check runs, so no later row or baseline comparison
    // runs with the failure still in place.
    TSTestFailCall(row.call, 0);
    const VrmlRun run = ExportToVrml(model, runFolder, RichOptions());
    const std::size_t failed = TSTestFailedCalls();
    TSTestFailCall(nullptr, 0);
    // In observe mode each row prints its counts, up to four baseline lines missing from its
    // document and up to three new lines. It then skips every check, giving material for writing
    // new rows.
    if (observe) {
      std::cout << row.call << " failed=" << failed << " result=" << run.result
                << " same=" << (run.text == plain.text) << " counted=" << run.failedQueries << " first="
                << run.firstFailedQuery << " lost:";
      std::istringstream lines(plain.text);
      int shown = 0;
      for (std::string line; shown < 4 && std::getline(lines, line);) {
        if (run.text.find(line) == std::string::npos) {
          std::cout << " [" << line << "]";
          ++shown;
        }
      }
      std::cout << " gained:";
      std::istringstream got(run.text);
      shown = 0;
      for (std::string line; shown < 3 && std::getline(got, line);) {
        if (plain.text.find(line) == std::string::npos) {
          std::cout << " [" << line << "]";
          ++shown;
        }
      }
      std::cout << "\n";
      continue;
    }
    // Fails the row if the walker never made the call, so a row cannot pass by naming a query the
    // export does not use.
    EXPECT_GT(failed, 0u) << "the walker never made this call";
    if (row.outcome != Outcome::Fails) {
      // At least as many failures are counted as the hook caused, since a query made with what a
      // failed one left out may fail too.
      EXPECT_GE(run.failedQueries, failed);
      // The first failure reported must be the row's call, not a later failure it caused.
      EXPECT_EQ(run.firstFailedQuery, row.call);
    }
    switch (row.outcome) {
      case Outcome::Same:
        EXPECT_TRUE(run.result);
        EXPECT_EQ(run.text, plain.text);
        break;
      case Outcome::Differs:
        EXPECT_TRUE(run.result);
        EXPECT_NE(run.text, plain.text);
        // The lost line must first be found in the baseline, so the absence check cannot pass on a
        // line that was never there.
        if (*row.lost != '\0') {
          EXPECT_NE(plain.text.find(row.lost), std::string::npos) << row.lost;
          EXPECT_EQ(run.text.find(row.lost), std::string::npos) << row.lost;
        }
        if (*row.gained != '\0') {
          EXPECT_EQ(plain.text.find(row.gained), std::string::npos) << row.gained;
          EXPECT_NE(run.text.find(row.gained), std::string::npos) << row.gained;
        }
        // A changed document must still be one the reader accepts.
        EXPECT_TRUE(ReaderAccepts(run.output));
        break;
      case Outcome::Fails:
        // An essential failure leaves neither the document at the output path nor anything beside
        // it.
        EXPECT_FALSE(run.result);
        EXPECT_FALSE(fs::exists(run.output));
        EXPECT_TRUE(run.besideOutput.empty());
        break;
    }
  }
}

}  // namespace
}  // namespace walkgeo_test
