// The entity walk: naming, instancing, grouping modes, visibility, progress
// and cancellation, as sequences of writer calls.
#include "tests/walker/WalkerFixture.h"

#include <fstream>

namespace walker_test {
namespace {

using tessary::Scaling;
using tessary::Translation;

class NamingProbe : public CProbeExporter {
public:
  using CTsyExporter::NextInstanceName;
};

TEST(InstanceNames, NumberPerBaseWithUnderscoreAfterADigit) {
  NamingProbe probe;
  const std::vector<std::pair<std::u16string, std::string>> cases = {
      {u"Door", "Door1"}, {u"Door", "Door2"}, {u"Box2", "Box2_1"}, {u"Box2", "Box2_2"},
      {u"", "Comp1"},     {u"Comp", "Comp2"}, {u"Box2", "Box2_3"}, {u"Door", "Door3"},
  };
  for (const auto& [definition, expected] : cases) {
    EXPECT_EQ(Narrow(probe.NextInstanceName(definition)), expected) << Narrow(definition);
  }
}

TEST_F(WalkerTest, UnnamedGroupsAndInstancesAreNumbered) {
  tessary::ModelBuilder b;
  b.Root().AddGroup("");
  b.Root().AddGroup("Wall");
  b.Root().AddGroup("");
  b.AddDefinition("Box2");
  b.AddDefinition("Door");
  for (int i = 0; i < 3; ++i) b.Root().AddInstance("Box2");
  b.Root().AddInstance("Door");
  b.Root().AddInstance("Door", {}, "Front");
  Options o;
  o.instancing = false;
  o.writeTransforms = false;
  ASSERT_TRUE(Run(b, o));
  EXPECT_EQ(Calls(),
            "Open inches 1\n"
            "BeginGroup Model -\n"
            "BeginGroup Group1 -\nEndGroup\n"
            "BeginGroup Wall -\nEndGroup\n"
            "BeginGroup Group2 -\nEndGroup\n"
            "BeginGroup Box2_1 -\nEndGroup\n"
            "BeginGroup Box2_2 -\nEndGroup\n"
            "BeginGroup Box2_3 -\nEndGroup\n"
            "BeginGroup Door1 -\nEndGroup\n"
            "BeginGroup Front -\nEndGroup\n"
            "EndGroup\n"
            "stacks 0/0/0\n"
            "Close\n");
  EXPECT_EQ(stats.groups, 3u);
  EXPECT_EQ(stats.instances, 5u);
  EXPECT_TRUE(stats.completed);
}

// Five instances of "Post" at x = 0, 10, ..., 40, then two mirrored ones.
tessary::ModelBuilder Posts(int plain, int mirrored) {
  tessary::ModelBuilder b;
  b.AddDefinition("Post").entities.AddFace(Square());
  for (int i = 0; i < plain; ++i) b.Root().AddInstance("Post", Translation(10.0 * i, 0, 0));
  for (int i = 0; i < mirrored; ++i) {
    b.Root().AddInstance("Post", Translation(100.0 + 10.0 * i, 0, 0) * Scaling(-1, 1, 1));
  }
  return b;
}

TEST_F(WalkerTest, ADefinitionIsWrittenOnceAndReused) {
  ASSERT_TRUE(Run(Posts(5, 0)));
  EXPECT_EQ(Calls(),
            "Open inches 1\n"
            "BeginGroup Model -\n"
            "BeginInstance Post1 of Post (0,0,0)\n"
            "BeginDefinition Post\n"
            "Face COL_FrontColor 4 (0,0,0)\n"
            "EndDefinition\n"
            "EndInstance\n"
            "BeginInstance Post2 of Post (10,0,0)\nEndInstance\n"
            "BeginInstance Post3 of Post (20,0,0)\nEndInstance\n"
            "BeginInstance Post4 of Post (30,0,0)\nEndInstance\n"
            "BeginInstance Post5 of Post (40,0,0)\nEndInstance\n"
            "EndGroup\n"
            "stacks 0/0/0\n"
            "Close\n");
  EXPECT_EQ(stats.definitions, 1u);
  EXPECT_EQ(stats.instances, 5u);
  EXPECT_EQ(stats.faces, 1u);
}

// Before anything is written the writer learns the box around every point
// it will be handed, in the root's frame: a definition's points through
// each instance that places it (the second and later ones counted from the
// first's), a group's through its transformation, loose edges too, and in
// the output unit when the walker scales the points itself.
TEST_F(WalkerTest, TheWriterLearnsTheModelsExtentFirst) {
  tessary::ModelBuilder b = Posts(5, 1);  // squares from x = 0 to 41, and 99 to 100 mirrored
  b.Root().AddGroup("Raised", Translation(0, 0, 7)).entities.AddFace(Square(0, -3));
  b.Root().AddEdge({0, 2, 0}, {0, 9, -2});
  for (const bool writeTransforms : {true, false}) {
    SCOPED_TRACE(writeTransforms ? "transforms written" : "points placed by the walker");
    file.extents.clear();
    Options o;
    o.writeTransforms = writeTransforms;
    o.units = 2;  // feet: 1/12 of the model's inches when the walker scales
    o.exportEdges = true;
    CProbeExporter fresh;
    ASSERT_TRUE(RunWith(fresh, b, o));
    ASSERT_EQ(file.extents.size(), 1u);
    const double k = writeTransforms ? 1.0 : 1.0 / 12.0;
    const auto [low, high] = file.extents[0];
    EXPECT_EQ(tsy_test::Vec(low), tsy_test::Vec(k * ostra::utils::Vector3d{0, -3, -2}));
    EXPECT_EQ(tsy_test::Vec(high), tsy_test::Vec(k * ostra::utils::Vector3d{100, 9, 7}));
  }
}

TEST_F(WalkerTest, DefinitionsOutsideTheirInstancesComeFirst) {
  Options o;
  o.inPlace = false;
  ASSERT_TRUE(Run(Posts(2, 0), o));
  EXPECT_EQ(Calls(),
            "Open inches 1\n"
            "BeginGroup Model -\n"
            "BeginDefinition Post\n"
            "Face COL_FrontColor 4 (0,0,0)\n"
            "EndDefinition\n"
            "BeginInstance Post1 of Post (0,0,0)\nEndInstance\n"
            "BeginInstance Post2 of Post (10,0,0)\nEndInstance\n"
            "EndGroup\n"
            "stacks 0/0/0\n"
            "Close\n");
}

// Definitions are told apart by what they are, not by their names: two
// unnamed ones (instanced by number) and one whose name is the key the
// second got each keep their own geometry.
TEST_F(WalkerTest, DefinitionsWithoutNamesKeepTheirOwnGeometry) {
  const std::string path = (dir / "unnamed.tsym").string();
  std::ofstream(path) << R"({"definitions": [
    {"entities": {"vertices": [[0,0,0],[1,0,0],[0,1,0]], "faces": [{"outer": [0,1,2]}]}},
    {"entities": {"vertices": [[5,0,0],[6,0,0],[6,1,0],[5,1,0]], "faces": [{"outer": [0,1,2,3]}]}},
    {"name": "1", "entities": {"vertices": [[9,0,0],[9,1,0],[9,0,1]], "faces": [{"outer": [0,1,2]}]}}],
   "entities": {"instances": [{"definition": 0}, {"definition": 1}, {"definition": 2}, {"definition": 1},
                              {"definition": 0}]}})";
  ASSERT_TRUE(RunFileWith(exporter, path));
  EXPECT_EQ(Calls(),
            "Open inches 1\n"
            "BeginGroup Model -\n"
            "BeginInstance Comp1 of  (0,0,0)\n"
            "BeginDefinition \n"
            "Face COL_FrontColor 3 (0,0,0)\n"
            "EndDefinition\n"
            "EndInstance\n"
            "BeginInstance Comp2 of 1 (0,0,0)\n"
            "BeginDefinition 1\n"
            "Face COL_FrontColor 4 (5,0,0)\n"
            "EndDefinition\n"
            "EndInstance\n"
            "BeginInstance 1_1 of 1_1 (0,0,0)\n"
            "BeginDefinition 1_1\n"
            "Face COL_FrontColor 3 (9,0,0)\n"
            "EndDefinition\n"
            "EndInstance\n"
            "BeginInstance Comp3 of 1 (0,0,0)\nEndInstance\n"
            "BeginInstance Comp4 of  (0,0,0)\nEndInstance\n"
            "EndGroup\n"
            "stacks 0/0/0\n"
            "Close\n");
  EXPECT_EQ(stats.definitions, 3u);
}

TEST_F(WalkerTest, AMirroredUseWritesTheMirroredDefinitionOnce) {
  Options o;
  o.allowMirrored = false;
  ASSERT_TRUE(Run(Posts(1, 2), o));
  // The instance's own transformation times the mirror fix no longer
  // mirrors; the definition's contents are written under the fix, so the
  // mirrored square runs from x = 0 to x = -1 and, to keep its outside,
  // starts from its last corner.
  EXPECT_EQ(Calls(),
            "Open inches 1\n"
            "BeginGroup Model -\n"
            "BeginInstance Post1 of Post (0,0,0)\n"
            "BeginDefinition Post\n"
            "Face COL_FrontColor 4 (0,0,0)\n"
            "EndDefinition\n"
            "EndInstance\n"
            "BeginInstance Post2 of Post (100,0,0) mirrored\n"
            "BeginDefinition Post mirrored\n"
            "Face COL_FrontColor 4 (0,1,0)\n"
            "EndDefinition\n"
            "EndInstance\n"
            "BeginInstance Post3 of Post (110,0,0) mirrored\nEndInstance\n"
            "EndGroup\n"
            "stacks 0/0/0\n"
            "Close\n");
  EXPECT_EQ(stats.definitions, 2u);
  EXPECT_EQ(exporter.DefinitionFlags(u"Post") & 3u, 0u) << "flags are reset after the run";
}

TEST_F(WalkerTest, MirroredComponentsPassUnchangedWhenAllowed) {
  ASSERT_TRUE(Run(Posts(1, 1)));
  EXPECT_EQ(Calls(),
            "Open inches 1\n"
            "BeginGroup Model -\n"
            "BeginInstance Post1 of Post (0,0,0)\n"
            "BeginDefinition Post\n"
            "Face COL_FrontColor 4 (0,0,0)\n"
            "EndDefinition\n"
            "EndInstance\n"
            "BeginInstance Post2 of Post (100,0,0) mirrored\nEndInstance\n"
            "EndGroup\n"
            "stacks 0/0/0\n"
            "Close\n");
}

TEST_F(WalkerTest, GroupingByKeyExpandsInstances) {
  Options o;
  o.groupingMode = 3;
  ASSERT_TRUE(Run(Posts(2, 0), o));
  EXPECT_EQ(Calls(),
            "Open inches 1\n"
            "BeginGroup Model -\n"
            "Face COL_FrontColor 4 (0,0,0)\n"
            "Face COL_FrontColor 4 (10,0,0)\n"
            "EndGroup\n"
            "stacks 0/0/0\n"
            "Close\n");
  EXPECT_EQ(stats.instances, 2u);
  EXPECT_EQ(stats.definitions, 0u);
}

// Group "A" at x = 5 holding group "B" at y = 7 with a red square on layer
// Walls; the root holds a plain square at x = 2.
tessary::ModelBuilder Nested() {
  tessary::ModelBuilder b;
  b.AddMaterial("Red", {255, 0, 0, 255});
  b.AddLayer("Walls");
  tessary::GroupDesc& a = b.Root().AddGroup("A", Translation(5, 0, 0));
  tessary::GroupDesc& inner = a.entities.AddGroup("B", Translation(0, 7, 0));
  tessary::FaceDesc& face = inner.entities.AddFace(Square());
  face.front = "Red";
  face.layer = "Walls";
  b.Root().AddFace(Square(2, 0));
  return b;
}

TEST_F(WalkerTest, GroupingModes) {
  struct Case {
    std::uint32_t mode;
    bool writeTransforms;
    const char* expected;
  };
  const Case cases[] = {
      {0, true,
       "BeginGroup Model -\n"
       "BeginGroup A (5,0,0)\n"
       "BeginGroup B (0,7,0)\n"
       "Face COL_Red 4 (0,0,0)\n"
       "EndGroup\n"
       "EndGroup\n"
       "Face COL_FrontColor 4 (2,0,0)\n"
       "EndGroup\n"},
      {0, false,
       "BeginGroup Model -\n"
       "BeginGroup A -\n"
       "BeginGroup B -\n"
       "Face COL_Red 4 (5,7,0)\n"
       "EndGroup\n"
       "EndGroup\n"
       "Face COL_FrontColor 4 (2,0,0)\n"
       "EndGroup\n"},
      // By layer: the buckets "Layer0" and "Walls" in key order.
      {1, true,
       "BeginGroup Model -\n"
       "BeginGroup Layer0 -\n"
       "Face COL_FrontColor 4 (2,0,0)\n"
       "EndGroup\n"
       "BeginGroup Walls -\n"
       "Face COL_Red 4 (5,7,0)\n"
       "EndGroup\n"
       "EndGroup\n"},
      // By material name.
      {2, true,
       "BeginGroup Model -\n"
       "BeginGroup FrontColor -\n"
       "Face COL_FrontColor 4 (2,0,0)\n"
       "EndGroup\n"
       "BeginGroup Red -\n"
       "Face COL_Red 4 (5,7,0)\n"
       "EndGroup\n"
       "EndGroup\n"},
      // One bucket without a key, in walk order.
      {3, true,
       "BeginGroup Model -\n"
       "Face COL_Red 4 (5,7,0)\n"
       "Face COL_FrontColor 4 (2,0,0)\n"
       "EndGroup\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode));
    file.lines.clear();
    Options o;
    o.groupingMode = c.mode;
    o.writeTransforms = c.writeTransforms;
    CProbeExporter fresh;
    ASSERT_TRUE(RunWith(fresh, Nested(), o));
    EXPECT_EQ(Calls(), std::string("Open inches 1\n") + c.expected + "stacks 0/0/0\nClose\n");
    EXPECT_EQ(stats.groups, 2u);
  }
}

// A hidden group "H", group "Outer" on the invisible layer "Off" holding
// group "Inner" on Layer0 with a square, group "Shut" whose two squares are
// both on "Off", and in the root a hidden square, a square on "Off" and a
// plain one.
tessary::ModelBuilder Hidden() {
  tessary::ModelBuilder b;
  b.AddLayer("Off", false);
  tessary::GroupDesc& hidden = b.Root().AddGroup("H");
  hidden.hidden = true;
  hidden.entities.AddFace(Square());
  tessary::GroupDesc& outer = b.Root().AddGroup("Outer");
  outer.layer = "Off";
  outer.entities.AddGroup("Inner").entities.AddFace(Square(3, 0));
  tessary::GroupDesc& shut = b.Root().AddGroup("Shut");
  shut.entities.AddFace(Square(15, 0)).layer = "Off";
  shut.entities.AddFace(Square(18, 0)).layer = "Off";
  b.Root().AddFace(Square(6, 0)).hidden = true;
  b.Root().AddFace(Square(9, 0)).layer = "Off";
  b.Root().AddFace(Square(12, 0));
  return b;
}

TEST_F(WalkerTest, HiddenEntitiesAndInvisibleLayers) {
  struct Case {
    bool skip;
    const char* expected;
    std::uint32_t groups;
  };
  const Case cases[] = {
      {true,
       "BeginGroup Model -\n"
       "BeginGroup Shut -\n"
       "EndGroup\n"
       "Face COL_FrontColor 4 (12,0,0)\n"
       "EndGroup\n",
       1},
      // Exported, with false visible flags: "H" is hidden itself; "Inner" and
      // its face are on Layer0 and follow the invisible layer of "Outer".
      {false,
       "BeginGroup Model -\n"
       "BeginGroup H - hidden\n"
       "Face COL_FrontColor 4 (0,0,0)\n"
       "EndGroup\n"
       "BeginGroup Outer - hidden\n"
       "BeginGroup Inner - hidden\n"
       "Face COL_FrontColor 4 (3,0,0) hidden\n"
       "EndGroup\n"
       "EndGroup\n"
       "BeginGroup Shut -\n"
       "Face COL_FrontColor 4 (15,0,0) hidden\n"
       "Face COL_FrontColor 4 (18,0,0) hidden\n"
       "EndGroup\n"
       "Face COL_FrontColor 4 (6,0,0) hidden\n"
       "Face COL_FrontColor 4 (9,0,0) hidden\n"
       "Face COL_FrontColor 4 (12,0,0)\n"
       "EndGroup\n",
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.skip ? "skipping" : "not skipping");
    file.lines.clear();
    Options o;
    o.skipHidden = c.skip;
    o.writeTransforms = false;
    CProbeExporter fresh;
    ASSERT_TRUE(RunWith(fresh, Hidden(), o));
    EXPECT_EQ(Calls(), std::string("Open inches 1\n") + c.expected + "stacks 0/0/0\nClose\n");
    EXPECT_EQ(stats.groups, c.groups);
  }
}

// A writer handed the pieces as they come hears, ahead of each list's
// faces, how many of them are drawn.
TEST_F(WalkerTest, AWriterTakingPiecesAsTheyComeIsToldHowManyFacesFollow) {
  struct Case {
    bool skip;
    const char* expected;
  };
  const Case cases[] = {
      {true,
       "BeginGroup Model -\n"
       "BeginGroup Shut -\n"
       "EndGroup\n"
       "Expect 1\n"
       "Face COL_FrontColor 4 (12,0,0)\n"
       "EndGroup\n"},
      {false,
       "BeginGroup Model -\n"
       "BeginGroup H - hidden\n"
       "Expect 1\n"
       "Face COL_FrontColor 4 (0,0,0)\n"
       "EndGroup\n"
       "BeginGroup Outer - hidden\n"
       "BeginGroup Inner - hidden\n"
       "Expect 1\n"
       "Face COL_FrontColor 4 (3,0,0) hidden\n"
       "EndGroup\n"
       "EndGroup\n"
       "BeginGroup Shut -\n"
       "Expect 2\n"
       "Face COL_FrontColor 4 (15,0,0) hidden\n"
       "Face COL_FrontColor 4 (18,0,0) hidden\n"
       "EndGroup\n"
       "Expect 3\n"
       "Face COL_FrontColor 4 (6,0,0) hidden\n"
       "Face COL_FrontColor 4 (9,0,0) hidden\n"
       "Face COL_FrontColor 4 (12,0,0)\n"
       "EndGroup\n"},
  };
  file.connectedSets = false;
  file.recordExpectedFaces = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.skip ? "skipping" : "not skipping");
    file.lines.clear();
    Options o;
    o.skipHidden = c.skip;
    o.writeTransforms = false;
    CProbeExporter fresh;
    ASSERT_TRUE(RunWith(fresh, Hidden(), o));
    EXPECT_EQ(Calls(), std::string("Open inches 1\n") + c.expected + "stacks 0/0/0\nClose\n");
  }
}

TEST_F(WalkerTest, SnapshotsAreLeftOutWhenAsked) {
  tessary::ModelBuilder b;
  b.AddDefinition("Tree");
  tessary::Value yes;
  yes.type = tessary::ValueType::Bool;
  yes.b = true;
  b.Root().AddGroup("Shot").attributes.push_back({"Source", "QX_SNAPSHOT", yes});
  b.Root().AddGroup("Kept");
  b.Root().AddInstance("Tree", {}, "ShotTree").attributes.push_back({"Source", "QX_SNAPSHOT", yes});
  b.Root().AddInstance("Tree", {}, "KeptTree");
  for (bool skip : {true, false}) {
    SCOPED_TRACE(skip ? "skipping" : "keeping");
    file.lines.clear();
    Options o;
    o.skipSnapshots = skip;
    o.writeTransforms = false;
    o.instancing = false;
    CProbeExporter fresh;
    ASSERT_TRUE(RunWith(fresh, b, o));
    const std::string shot = skip ? "" : "BeginGroup Shot -\nEndGroup\n";
    const std::string shotTree = skip ? "" : "BeginGroup ShotTree -\nEndGroup\n";
    EXPECT_EQ(Calls(), "Open inches 1\nBeginGroup Model -\n" + shot + "BeginGroup Kept -\nEndGroup\n" + shotTree +
                           "BeginGroup KeptTree -\nEndGroup\nEndGroup\nstacks 0/0/0\nClose\n");
    // A left-out group is not counted; a left-out instance still is.
    EXPECT_EQ(stats.groups, skip ? 1u : 2u);
    EXPECT_EQ(stats.instances, 2u);
  }
}

// "Panel" holds an unpainted square; "P1" is painted red, "P2" is not.
tessary::ModelBuilder Panels() {
  tessary::ModelBuilder b;
  b.AddMaterial("Red", {255, 0, 0, 255});
  b.AddDefinition("Panel").entities.AddFace(Square());
  b.Root().AddInstance("Panel", {}, "P1").material = "Red";
  b.Root().AddInstance("Panel", Translation(4, 0, 0), "P2");
  return b;
}

TEST_F(WalkerTest, AnOverriddenMaterialExpandsTheInstance) {
  // No progress callback: the flag that marks "Panel" as inheriting is still
  // recorded.
  std::uint32_t flagsAtClose = 0;
  atClose = [&] { flagsAtClose = exporter.DefinitionFlags(u"Panel"); };
  ASSERT_TRUE(Run(Panels()));
  EXPECT_EQ(flagsAtClose, 1u | 4u);
  EXPECT_EQ(Calls(),
            "Open inches 1\n"
            "BeginGroup Model -\n"
            "BeginGroup P1 (0,0,0)\n"
            "Face COL_Red 4 (0,0,0)\n"
            "EndGroup\n"
            "BeginInstance P2 of Panel (4,0,0)\n"
            "BeginDefinition Panel\n"
            "Face COL_FrontColor 4 (0,0,0)\n"
            "EndDefinition\n"
            "EndInstance\n"
            "EndGroup\n"
            "stacks 0/0/0\n"
            "Close\n");
}

TEST_F(WalkerTest, WithoutOverridesTheFirstInstanceDecidesTheDefinition) {
  Options o;
  o.materialOverrides = false;
  ASSERT_TRUE(Run(Panels(), o));
  EXPECT_EQ(Calls(),
            "Open inches 1\n"
            "BeginGroup Model -\n"
            "BeginInstance P1 of Panel (0,0,0)\n"
            "BeginDefinition Panel\n"
            "Face COL_Red 4 (0,0,0)\n"
            "EndDefinition\n"
            "EndInstance\n"
            "BeginInstance P2 of Panel (4,0,0)\nEndInstance\n"
            "EndGroup\n"
            "stacks 0/0/0\n"
            "Close\n");
}

TEST_F(WalkerTest, RefusedNodesAreNotEndedAndLeaveTheStacksBalanced) {
  tessary::ModelBuilder b;
  b.Root().AddGroup("G1", Translation(1, 0, 0)).entities.AddGroup("Inner", Translation(0, 1, 0));
  b.Root().AddGroup("G2", Translation(2, 0, 0));
  b.AddDefinition("Box");
  b.Root().AddInstance("Box", Translation(3, 0, 0), "I1");
  b.Root().AddInstance("Box", Translation(4, 0, 0), "I2");
  file.acceptGroups = false;
  file.acceptDefinitions = false;
  file.acceptInstances = false;
  ASSERT_TRUE(Run(b));
  // Each node still gets the transformation accumulated since the last
  // node that was asked for, whatever the writer answered before.
  EXPECT_EQ(Calls(),
            "Open inches 1\n"
            "BeginGroup Model -\n"
            "BeginGroup G1 (1,0,0)\n"
            "BeginGroup Inner (0,1,0)\n"
            "BeginGroup G2 (2,0,0)\n"
            "BeginInstance I1 of Box (3,0,0)\n"
            "BeginInstance I2 of Box (4,0,0)\n"
            "stacks 0/0/0\n"
            "Close\n");
}

TEST_F(WalkerTest, ARefusedDefinitionIsStillWalkedAndCountsAsWritten) {
  struct Case {
    bool inPlace;
    const char* expected;
  };
  const Case cases[] = {
      {true,
       "BeginInstance Post1 of Post (0,0,0)\n"
       "BeginDefinition Post\n"
       "Face COL_FrontColor 4 (0,0,0)\n"
       "EndInstance\n"
       "BeginInstance Post2 of Post (10,0,0)\nEndInstance\n"},
      {false,
       "BeginDefinition Post\n"
       "Face COL_FrontColor 4 (0,0,0)\n"
       "BeginInstance Post1 of Post (0,0,0)\nEndInstance\n"
       "BeginInstance Post2 of Post (10,0,0)\nEndInstance\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inPlace ? "in place" : "before the instance");
    file = CRecordingFile();
    file.acceptDefinitions = false;
    Options o;
    o.inPlace = c.inPlace;
    CProbeExporter fresh;
    ASSERT_TRUE(RunWith(fresh, Posts(2, 0), o));
    EXPECT_EQ(Calls(), std::string("Open inches 1\nBeginGroup Model -\n") + c.expected +
                           "EndGroup\nstacks 0/0/0\nClose\n");
    EXPECT_EQ(stats.definitions, 1u);
  }
}

TEST_F(WalkerTest, ProgressTotalsAndSteps) {
  struct Case {
    int faces;
    int groups;
    double stepSize;
    int steps;
  };
  // Two per face: one step when it is walked, one when it is written.
  const Case cases[] = {{0, 0, 0.0, 0}, {3, 0, 100.0 / 6, 6}, {2, 2, 100.0 / 8, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.faces) + " faces in " + std::to_string(c.groups) + " groups");
    tessary::ModelBuilder b;
    for (int i = 0; i < c.faces; ++i) b.Root().AddFace(Square(2.0 * i, 0));
    for (int i = 0; i < c.groups; ++i) b.Root().AddGroup("G").entities.AddFace(Square(0, 2.0 * i + 5));
    CProgress progress;
    CProbeExporter fresh;
    ASSERT_TRUE(RunWith(fresh, b, {}, &progress));
    EXPECT_EQ(progress.messages, 1);
    EXPECT_EQ(progress.percent, 0.0);
    EXPECT_DOUBLE_EQ(progress.stepSize, c.stepSize);
    EXPECT_EQ(progress.steps, c.steps);
  }
}

TEST_F(WalkerTest, DefinitionsAddToTheTotalWithInstancing) {
  CProgress progress;
  ASSERT_TRUE(Run(Posts(3, 0), {}, &progress));
  // Three instances of one face (2 each) and one definition.
  EXPECT_DOUBLE_EQ(progress.stepSize, 100.0 / 7);
}

TEST_F(WalkerTest, NestedInstancingIsCountedWithoutExpandingIt) {
  // D0 holds a square; every further definition holds two instances of the
  // one before, so the model stands for 2^27 squares in 28 definitions (the
  // host refuses models that expand to more than a billion entities).
  constexpr int kLevels = 28;
  tessary::ModelBuilder b;
  b.AddDefinition("D0").entities.AddFace(Square());
  for (int k = 1; k < kLevels; ++k) {
    tessary::DefinitionDesc& d = b.AddDefinition("D" + std::to_string(k));
    d.entities.AddInstance("D" + std::to_string(k - 1));
    d.entities.AddInstance("D" + std::to_string(k - 1), Translation(0, 1 << k, 0));
  }
  const std::string top = "D" + std::to_string(kLevels - 1);
  b.Root().AddInstance(top);
  std::uint32_t flagsAtClose = 0;
  atClose = [&] { flagsAtClose = exporter.DefinitionFlags(Wide(top)); };
  CProgress progress;
  // Expanded, the model has 2^27 squares: above the host's default limit on
  // faces and edges, which is for a command-line host to set.
  TessaryStandInSetExpansionLimit(UINT64_MAX, nullptr);
  const bool ran = Run(b, {}, &progress);
  TessaryStandInSetExpansionLimit(TS_STANDIN_DEFAULT_EXPANSION_LIMIT, nullptr);
  ASSERT_TRUE(ran);
  // Two per square, plus one per definition.
  EXPECT_DOUBLE_EQ(progress.stepSize, 100.0 / (std::ldexp(1.0, kLevels) + kLevels));
  EXPECT_EQ(stats.definitions, static_cast<std::uint32_t>(kLevels));
  EXPECT_EQ(stats.faces, 1u);
  EXPECT_EQ(exporter.DefinitionFlags(Wide(top)), 0u) << "the run's tables are emptied";
  EXPECT_EQ(flagsAtClose, 1u | 4u) << "written plain, contents inherit";
}

TEST_F(WalkerTest, CancellationStopsTheWalkAndClosesEveryNode) {
  tessary::ModelBuilder b;
  for (int i = 0; i < 4; ++i) {
    tessary::GroupDesc& g = b.Root().AddGroup("G" + std::to_string(i));
    g.entities.AddGroup("Inner").entities.AddFace(Square(2.0 * i, 0));
    g.entities.AddFace(Square(2.0 * i, 3));
  }
  CProgress progress;
  // Cancelled after the first inner face was walked and written.
  progress.cancelAfterSteps = 2;
  Options o;
  o.writeTransforms = false;
  EXPECT_FALSE(Run(b, o, &progress));
  EXPECT_EQ(Calls(),
            "Open inches 1\n"
            "BeginGroup Model -\n"
            "BeginGroup G0 -\n"
            "BeginGroup Inner -\n"
            "Face COL_FrontColor 4 (0,0,0)\n"
            "EndGroup\n"
            "EndGroup\n"
            "EndGroup\n"
            "stacks 0/0/0\n"
            "Close cancelled\n"
            "RemoveFile\n");
  EXPECT_FALSE(stats.completed);
  EXPECT_EQ(stats.groups, 2u);
  EXPECT_EQ(stats.faces, 1u);
}

TEST_F(WalkerTest, NestingAsDeepAsTheHostAllows) {
  constexpr int kDepth = 100;
  tessary::ModelBuilder b;
  tessary::EntitiesDesc* list = &b.Root();
  for (int i = 0; i < kDepth; ++i) list = &list->AddGroup("", Translation(1, 0, 0)).entities;
  list->AddFace(Square());
  Options o;
  o.writeTransforms = false;
  ASSERT_TRUE(Run(b, o)) << TessaryStandInLastError();
  EXPECT_EQ(stats.groups, static_cast<std::uint32_t>(kDepth));
  EXPECT_NE(Calls().find("Face COL_FrontColor 4 (100,0,0)\n"), std::string::npos);
  EXPECT_NE(Calls().find("BeginGroup Group100 -\n"), std::string::npos);
  EXPECT_NE(Calls().find("stacks 0/0/0\n"), std::string::npos);
}

}  // namespace
}  // namespace walker_test
