// The export entry: units, the output path, failures, cancellation and what
// is left on disk.
#include <fstream>

#include "tests/walker/WalkerFixture.h"
#include "vrml/VRMLFile.h"

namespace walker_test {
namespace {

using tessary::Translation;

TEST(OutputPath, Normalisation) {
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"C:/a//b/", u"C:/a/b"},
      {u"C:\\a\\\\b\\", u"C:/a/b"},
      {u"C:/dir/wh?t.wrl", u"C:/dir/wh_t.wrl"},
      {u"C:name.wrl", u"C:name.wrl"},
      {u"/tmp///x//out.wrl", u"/tmp/x/out.wrl"},
      {u"//server/share//out.wrl", u"//server/share/out.wrl"},
      {u"http://host//a:b", u"http://host/a_b"},
      {u"file:///tmp/a", u"file:///tmp/a"},
      {u"smb://host/x|y", u"smb://host/x_y"},
      {u"ms-appx:///a<b>", u"ms-appx:///a_b_"},
      {u"out\t\"*.wrl", u"out___.wrl"},
      {u"C:/", u"C:/"},
      {u"a/", u"a"},
      {u"", u""},
      {u"?", u"?"},
  };
  for (const auto& [in, expected] : cases) {
    // Narrowing both sides lets a mismatch print as readable text, with the input as the failure
    // message.
    EXPECT_EQ(Narrow(NormalizeOutputPath(in)), Narrow(expected)) << Narrow(in);
  }
}

// Only Windows reads "\\" as a separator and forbids ":" in names; here the
// writer gets exactly the path the host gave (and checked).
TEST_F(WalkerTest, TheWriterGetsThePathAsGiven) {
  // Each tail holds something the normalisation above would rewrite (a doubled separator,
  // characters Windows forbids, backslash "..", segments); OutputPath must still equal the joined
  // string exactly.
  for (const std::string tail : {"//out.wrl", "/a:b?*.wrl", "/x\\..\\..\\y.wrl"}) {
    SCOPED_TRACE(tail);
    tessary::ModelBuilder b;
    // A new exporter per tail, configured and given the fixture's file and stats before Export, so
    // no earlier iteration's state carries over.
    CProbeExporter fresh;
    Configure(fresh, {});
    fresh.SetOutput(&file, &stats);
    ASSERT_TRUE(fresh.Export(Wide(Save(b)), Wide(dir.string() + tail), nullptr));
    EXPECT_EQ(Narrow(fresh.OutputPath()), dir.string() + tail);
  }
}

TEST_F(WalkerTest, UnitsFromTheModelOrTheOption) {
  struct Case {
    TSModelUnits model;
    std::uint32_t option;
    const char* open;
    std::uint32_t units;
    double scale;
  };
  // Option 0 takes the model's units, and the scale is the reciprocal of the inches per unit in
  // the Open line: feet gives "12" and 1/12, millimetres 0.0393701 and 25.4. An option outside the
  // listed codes (42) writes inches with scale 1, yet Units() still reports 42.
  const Case cases[] = {
      {TSModelUnits_Inches, 0, "Open inches 1", 1, 1.0},
      {TSModelUnits_Feet, 0, "Open feet 12", 2, 1.0 / 12},
      {TSModelUnits_Millimeters, 0, "Open millimeters 0.0393701", 5, 25.4},
      {TSModelUnits_Centimeters, 0, "Open centimeters 0.393701", 6, 2.54},
      {TSModelUnits_Meters, 0, "Open meters 39.3701", 7, 0.0254},
      {TSModelUnits_Meters, 3, "Open yards 36", 3, 1.0 / 36},
      {TSModelUnits_Inches, 4, "Open miles 63360", 4, 1.0 / 63360},
      {TSModelUnits_Inches, 8, "Open kilometers 39370.1", 8, 2.54e-5},
      {TSModelUnits_Feet, 42, "Open inches 1", 42, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.open);
    tessary::ModelBuilder b;
    b.Model().units = c.model;
    // The fixture's file is shared by every case, so it is cleared for front() to be this run's
    // Open line.
    file.lines.clear();
    Options o;
    o.units = c.option;
    CProbeExporter fresh;
    ASSERT_TRUE(RunWith(fresh, b, o));
    EXPECT_EQ(file.lines.front(), c.open);
    EXPECT_EQ(fresh.Units(), c.units);
    // The tolerance is relative to the expected scale, so 2.54e-5 is held as tightly as 1.0.
    EXPECT_NEAR(fresh.UnitScale(), c.scale, c.scale * 1e-15);
  }
}

TEST_F(WalkerTest, TheUnitScaleReachesThePointsWithoutWrittenTransforms) {
  tessary::ModelBuilder b;
  b.Model().units = TSModelUnits_Meters;
  // 100 / 2.54 inches in a metre model: with transforms not written the walker scales the points
  // itself, so x = 100 / 2.54 * 0.0254 = 1.0.
  b.Root().AddFace({{0, 0, 0}, {100 / 2.54, 0, 0}, {0, 100 / 2.54, 0}});
  Options o;
  o.units = 0;
  o.writeTransforms = false;
  o.groupingMode = 3;
  ASSERT_TRUE(Run(b, o));
  ASSERT_EQ(file.faces.size(), 1u);
  EXPECT_NEAR(file.faces[0].points[1].x, 1.0, 1e-12);
}

TEST_F(WalkerTest, AModelThatCannotBeOpened) {
  // Preset to true so the test shows a failed export clears it; the model never opens, so the
  // writer hears nothing at all.
  stats.completed = true;
  Configure(exporter, {});
  exporter.SetOutput(&file, &stats);
  EXPECT_FALSE(exporter.Export(Wide((dir / "missing.tsym").string()), Wide((dir / "out.wrl").string()), nullptr));
  EXPECT_TRUE(file.lines.empty());
  EXPECT_FALSE(stats.completed);
}

TEST_F(WalkerTest, AnOutputThatCannotBeOpened) {
  tessary::ModelBuilder b;
  b.Root().AddFace(Square());
  stats.completed = true;
  // The writer's Open is recorded but fails, so nothing else is written and no face is counted.
  file.openResult = false;
  EXPECT_FALSE(Run(b));
  EXPECT_EQ(file.Text(), "Open inches 1\n");
  EXPECT_FALSE(stats.completed);
  EXPECT_EQ(stats.faces, 0u);
}

TEST_F(WalkerTest, AnOutputThatCannotBeOpenedLeavesTheCountersAtZero) {
  tessary::ModelBuilder b;
  b.Root().AddGroup("G").entities.AddFace(Square());
  const std::string model = Save(b);
  CVRMLStats* shared = GetVRMLStats();
  shared->completed = true;
  // Nonzero counters on the shared stats show that a failed open resets them; the output folder
  // does not exist, so the real VRML writer cannot open it.
  shared->faces = shared->groups = shared->vrmlFaces = 7;
  CVRMLFile vrml;
  CProbeExporter walker;
  Configure(walker, {});
  walker.SetOutput(&vrml, shared);
  EXPECT_FALSE(walker.Export(Wide(model), Wide((dir / "no" / "such" / "out.wrl").string()), nullptr));
  EXPECT_FALSE(shared->completed);
  EXPECT_EQ(shared->faces + shared->groups + shared->vrmlFaces, 0u);
}

TEST_F(WalkerTest, AWriterThatFailsToCloseFailsTheRun) {
  tessary::ModelBuilder b;
  b.Root().AddFace(Square());
  // Only Close fails, yet the run fails and the output is removed after closing.
  file.closeResult = false;
  EXPECT_FALSE(Run(b));
  ASSERT_GE(file.lines.size(), 2u);
  EXPECT_EQ(file.lines[file.lines.size() - 2], "Close");
  EXPECT_EQ(file.lines.back(), "RemoveFile");
  EXPECT_FALSE(stats.completed);
}

// After a failed write the walk goes no further than the next entity, and
// the run fails.
TEST_F(WalkerTest, AFailedWriteStopsTheWalk) {
  tessary::ModelBuilder b;
  for (int i = 0; i < 10; ++i) b.Root().AddGroup("G" + std::to_string(i)).entities.AddFace(Square());
  // Ten groups with a face each; the writer fails after its first face, and exactly that one face
  // is on record.
  file.failAfterFaces = 1;
  EXPECT_FALSE(Run(b));
  EXPECT_EQ(file.faces.size(), 1u);
  EXPECT_EQ(file.lines.back(), "RemoveFile");
  EXPECT_FALSE(stats.completed);
}

TEST_F(WalkerTest, AnExceptionDuringTheWalkClosesAndRemovesTheOutput) {
  tessary::ModelBuilder b;
  b.Root().AddGroup("Boom").entities.AddFace(Square());
  // The writer throws when it meets the group named "Boom".
  file.throwOnGroup = "Boom";
  EXPECT_FALSE(Run(b));
  ASSERT_GE(file.lines.size(), 2u);
  EXPECT_EQ(file.lines[file.lines.size() - 2], "Close cancelled");
  EXPECT_EQ(file.lines.back(), "RemoveFile");
  EXPECT_FALSE(stats.completed);

  // The host library was shut down properly: a second run works.
  file = CRecordingFile();
  CProbeExporter second;
  // With the group renamed, the second run does not meet "Boom".
  b.Root().groups.front().name = "Calm";
  EXPECT_TRUE(RunWith(second, b));
  EXPECT_TRUE(stats.completed);
}

TEST_F(WalkerTest, EdgesFromTheDisplaySettings) {
  struct Case {
    std::int32_t displayMode;
    bool exportEdges;
    bool fromDisplay;
    bool written;
  };
  // With edgesFromDisplay the display mode decides (0 none, 1 edges) whatever exportEdges says;
  // without it exportEdges alone decides.
  const Case cases[] = {
      {0, true, true, false}, {1, false, true, true}, {0, true, false, true}, {1, false, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.displayMode) + (c.exportEdges ? " edges" : " no edges") +
                 (c.fromDisplay ? " from display" : ""));
    tessary::ModelBuilder b;
    b.Model().rendering.edgeDisplayMode = c.displayMode;
    b.Root().AddEdge({0, 0, 0}, {1, 0, 0});
    file.lines.clear();
    Options o;
    o.exportEdges = c.exportEdges;
    o.edgesFromDisplay = c.fromDisplay;
    CProbeExporter fresh;
    ASSERT_TRUE(RunWith(fresh, b, o));
    EXPECT_EQ(fresh.ExportEdgesOption(), c.written);
    EXPECT_EQ(file.Text().find("Edge ") != std::string::npos, c.written) << file.Text();
    EXPECT_EQ(stats.edges, c.written ? 1u : 0u);
  }
}

// A 2 x 2 pixel, 24-bit BMP image.
void WriteBitmap(const std::filesystem::path& path) {
  const unsigned char bytes[] = {
      'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,                  // file header
      40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0,  // info header
      16, 0, 0, 0, 0x13, 0x0B, 0, 0, 0x13, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0, 0, 255, 0, 255, 0, 0, 0,      // bottom row, padded to 4 bytes
      255, 0, 0, 255, 255, 255, 0, 0,  // top row
  };
  // Binary mode writes the bytes untranslated, and the temporary stream closes at the end of the
  // statement, so the file is complete before the model is saved.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

std::vector<std::string> FilesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  // Sorted so the comparison does not depend on directory iteration order.
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(WalkerTest, ACancelledRunLeavesNothingOnDisk) {
  WriteBitmap(dir / "brick.bmp");
  WriteBitmap(dir / "stone.bmp");
  tessary::ModelBuilder b;
  b.AddTexturedMaterial("Brick", (dir / "brick.bmp").string(), 10, 10);
  b.AddTexturedMaterial("Stone", (dir / "stone.bmp").string(), 10, 10);
  // Four faces alternating between the two textured materials, so both textures are needed.
  for (int i = 0; i < 4; ++i) b.Root().AddFace(Square(2.0 * i, 0)).front = i % 2 ? "Stone" : "Brick";
  const std::string model = Save(b);
  const std::filesystem::path out = dir / "out" / "scene.wrl";
  std::filesystem::create_directories(out.parent_path());

  Options o;
  o.textures = 1;
  // -1 never cancels; 3 cancels at the third progress step, after both textures are out.
  for (int cancelAfter : {-1, 3}) {
    SCOPED_TRACE(cancelAfter < 0 ? "completed" : "cancelled");
    CVRMLFile vrml;
    CProbeExporter walker;
    Configure(walker, o);
    walker.SetOutput(&vrml, GetVRMLStats());
    CProgress progress;
    progress.cancelAfterSteps = cancelAfter;
    const bool done = walker.Export(Wide(model), Wide(out.string()), &progress);
    EXPECT_EQ(done, cancelAfter < 0);
    EXPECT_EQ(GetVRMLStats()->completed, done);
    if (done) {
      // Both textures were written beside the output.
      EXPECT_EQ(FilesIn(out.parent_path()), (std::vector<std::string>{"Brick.bmp", "Stone.bmp", "scene.wrl"}));
      // The folder is emptied again so the cancelled case's check sees only what that run leaves.
      std::filesystem::remove_all(out.parent_path());
      std::filesystem::create_directories(out.parent_path());
    } else {
      // Cancelled after both textures were written.
      EXPECT_GE(GetVRMLStats()->textures, 2u);
      // Texture files written before the cancel are removed along with the output.
      EXPECT_TRUE(FilesIn(out.parent_path()).empty());
    }
  }
}

}  // namespace
}  // namespace walker_test
