/*
 * Drives CVRMLFile end to end. Each fixture test opens the writer on out.wrl in a fresh folder,
 * emits groups, component definitions and instances, appearances, faces, edges and viewpoints,
 * then closes it and compares the text with the expected VRML line by line through SameText. Calls
 * keep the writer's nesting: Open first, Begin and End calls paired, Close last, and Close(false)
 * is what lets the document take the output path. Further tests cover the counts in the shared
 * CVRMLStats, failed and cancelled writes, texture paths beside the output, and how decimals
 * follow the model's size or a chosen precision.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <unistd.h>

#include "support/TsyStats.h"
#include "support/UString.h"
#include "tests/common/TempFolder.h"
#include "tests/vrml/TestText.h"
#include "vrml/VRMLFile.h"

namespace {

namespace fs = std::filesystem;
using ostra::utils::Point3d;
using ostra::utils::Transformation;
using ostra::utils::Utf16ToUtf8;
using ostra::utils::Utf8ToUtf16;
using ostra::utils::Vector3d;
using vrmltest::SameText;

// Every document starts with this header, whatever the settings.
constexpr const char* kHeader = "#VRML V2.0 utf8\n";
// Root frame written when the VRML orientation is on: a turn of -90 degrees about x, at six
// decimals, brings the model's z-up axes to VRML's y-up.
constexpr const char* kRootHead = "Transform {\nrotation 1 0 0 -1.570796\nchildren [\n";
// Closes the root children list and the Transform that kRootHead opened.
constexpr const char* kRootTail = "]\n}\n";

// One writer on a file in a fresh folder; Text() closes it and returns what
// reached the file.
class VRMLFileTest : public ::testing::Test {
protected:
  // The unit name is Inches throughout; the factor alone decides any root scale, as DocumentFrame
  // shows.
  bool Open(float factor = 1.0f) { return file.Open(Path(), u"Inches", factor); }
  ostra_ustring Path() const { return Utf8ToUtf16((dir.path() / "out.wrl").string()); }
  // The document reaches the output path only through Close(false), so it must come before
  // reading; a failed Close is reported, but the text is still read.
  std::string Text() {
    EXPECT_TRUE(file.Close(false));
    return vrmltest::ReadFile(dir.path() / "out.wrl");
  }

  // Registers an appearance and returns its generated name. The expected texts show TEX_ plus the
  // base when a URL is given, and COL_ plus the base otherwise.
  ostra_ustring Material(const char* name, Vector3d diffuse, const char* url = nullptr) {
    ostra_ustring appearance;
    file.MakeMaterialName(appearance, Utf8ToUtf16(name), url != nullptr);
    // The texture string lives in this scope so that AddMaterial can take its address, and only
    // when a URL was given.
    const ostra_ustring texture = url != nullptr ? Utf8ToUtf16(url) : ostra_ustring();
    file.AddMaterial(appearance, false, {0, 0, 0}, diffuse, {0.33, 0.33, 0.33}, 1.0, url ? &texture : nullptr);
    return appearance;
  }
  // Writes one face with unit normals along z and every per-point flag set, so only points, UVs,
  // convexity and appearance vary between callers.
  bool Face(const std::vector<Point3d>& points, const ostra_ustring& appearance, bool convex = true,
            std::vector<Point3d> uvs = {}) {
    // Without UVs, each point gets (0.25, 0.75), which matters only for textured appearances.
    if (uvs.empty()) uvs.assign(points.size(), Point3d{0.25, 0.75, 1.0});
    const std::vector<Vector3d> normals(points.size(), Vector3d{0, 0, 1});
    // A plain bool array is used because std::vector<bool> packs its bits and cannot back a
    // std::span<const bool>.
    const auto flags = std::make_unique<bool[]>(points.size());
    std::fill_n(flags.get(), points.size(), true);
    const std::span<const bool> flagList(flags.get(), points.size());
    return file.WriteFace(true, convex, points, uvs, normals, flagList, flagList, true, appearance, 1, 1);
  }

  tsy_test::TempFolder dir;
  CVRMLFile file;
};

// Corner sets shared by several tests; kLShape is concave at (1, 1).
const std::vector<Point3d> kTriangle = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
const std::vector<Point3d> kTriangleUVs = {{0, 0, 1}, {1, 0, 1}, {0.5, 1, 1}};
const std::vector<Point3d> kLShape = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}};

// Expected Shape for a textured triangle in the default form. The material stays empty when a
// texture is given, coordIndex puts one index per line, and texture coordinates keep only the
// first two of each point's three values.
constexpr const char* kTexturedTriangle =
    "Shape {\n"
    "appearance DEF TEX_Wood Appearance {\n"
    "material Material {}\n"
    "texture ImageTexture {\n"
    "url [\"Wood.jpg\"]\n"
    "}\n"
    "}\n"
    "geometry IndexedFaceSet {\n"
    "solid FALSE\n"
    "coord Coordinate {\n"
    "point [\n"
    "0 0 0,\n"
    "1 0 0,\n"
    "0 1 0,\n"
    "]\n"
    "}\n"
    "coordIndex [\n"
    "0\n1\n2\n-1\n"
    "]\n"
    "texCoord TextureCoordinate {\n"
    "point [\n"
    "0 0,\n"
    "1 0,\n"
    "0.5 1,\n"
    "]\n"
    "}\n"
    "}\n"
    "}\n";

// The root Transform appears only when the orientation is on or the factor is not 1, and a factor
// alone still brings the rotation line. Its scale is the inverse of the factor: 39.37007874015748
// gives 0.0254 and 0.03937 gives 25.4.
TEST_F(VRMLFileTest, DocumentFrame) {
  const struct {
    bool orientation;
    float factor;
    std::string text;
    bool compact = false;  // turns points 5 km out by 1.6 mm at six decimals: in full
  } cases[] = {
      {false, 1.0f, std::string(kHeader)},
      {true, 1.0f, std::string(kHeader) + kRootHead + kRootTail},
      {true, 1.0f, std::string(kHeader) + "Transform {\nrotation 1 0 0 -1.5707963267948966\nchildren [\n" + kRootTail,
       true},
      {false, 39.37007874015748f,
       std::string(kHeader) + "Transform {\nrotation 1 0 0 -1.570796\nscale 0.025400 0.025400 0.025400\nchildren [\n" +
           kRootTail},
      {true, 0.03937007874015748f,
       std::string(kHeader) + "Transform {\nrotation 1 0 0 -1.570796\nscale 25.400000 25.400000 25.400000\n" +
           "children [\n" + kRootTail},
      {false, 39370.07874015748f,
       std::string(kHeader) + "Transform {\nrotation 1 0 0 -1.570796\nscale 0.000025 0.000025 0.000025\n" +
           "children [\n" + kRootTail},
      // A factor of 0 or nan would print inf or nan: taken as 1.
      {false, 0.0f, std::string(kHeader)},
      {false, std::numeric_limits<float>::quiet_NaN(), std::string(kHeader)},
  };
  // One writer is reopened for every row; each Open starts a new document with the settings made
  // just before it.
  for (const auto& c : cases) {
    file.SetUseVrmlOrientation(c.orientation);
    file.SetCompactGeometry(c.compact);
    ASSERT_TRUE(Open(c.factor));
    // The outermost group, here Model, writes no node of its own, so only the frame remains.
    EXPECT_TRUE(file.BeginGroup(u"Model", nullptr, true));
    file.EndGroup();
    EXPECT_TRUE(SameText(Text(), c.text)) << "factor " << c.factor << ", orientation " << c.orientation;
  }
}

// Each named group below the model becomes an unnamed Group or Transform wrapping a DEF'd Group.
// Names come from one registry for the whole document.
TEST_F(VRMLFileTest, NestedGroupsAndTheirNames) {
  ASSERT_TRUE(Open());
  Transformation moved = Transformation::Translation({1, 2, 3});
  // A scale of 1.0009 is near enough to identity that its group gets a plain Group wrapper, not a
  // Transform.
  Transformation nearlyIdentity = Transformation::UniformScale(1.0009);
  file.BeginGroup(u"Model", nullptr, true);
  file.BeginGroup(u"Wall", nullptr, true);
  // A transformed group gets a Transform wrapper carrying its fields, with the DEF'd Group inside.
  file.BeginGroup(u"Wall", &moved, true);
  // GRP_Wall1 is already taken by the second Wall, so Wall1 becomes GRP_Wall1_1.
  file.BeginGroup(u"Wall1", &nearlyIdentity, true);
  file.EndGroup();
  file.EndGroup();
  file.EndGroup();
  file.BeginGroup(u"Level 2", nullptr, true);
  file.EndGroup();
  // GRP_Level_2 ends in a digit, so the repeat takes an underscore before its counter:
  // GRP_Level_2_1.
  file.BeginGroup(u"Level 2", nullptr, true);
  file.EndGroup();
  // An empty name yields GRP_, which is still a valid DEF name.
  file.BeginGroup(u"", nullptr, true);
  file.EndGroup();
  file.EndGroup();
  // Tail of a group with no children: its own list and DEF'd Group close, then the wrapper's list
  // and body.
  const std::string empty = "children [\n]\n}\n]\n}\n";
  EXPECT_TRUE(SameText(Text(), std::string(kHeader) +
                                   "Group {\nchildren [DEF GRP_Wall Group {\nchildren [\n"
                                   "Transform {\ntranslation 1 2 3\nscale 1 1 1\n"
                                   "children [DEF GRP_Wall1 Group {\nchildren [\n"
                                   "Group {\nchildren [DEF GRP_Wall1_1 Group {\n" + empty +
                                   "]\n}\n]\n}\n"
                                   "]\n}\n]\n}\n"
                                   "Group {\nchildren [DEF GRP_Level_2 Group {\n" + empty +
                                   "Group {\nchildren [DEF GRP_Level_2_1 Group {\n" + empty +
                                   "Group {\nchildren [DEF GRP_ Group {\n" + empty));
}

// WriteTransformFields splits a matrix into a translation, an axis-angle rotation and a scale. The
// rotation line is left out when there is none, while translation and scale are written in every
// row.
TEST_F(VRMLFileTest, TransformFields) {
  const double c = std::sqrt(0.5);
  Transformation turned = Transformation::Translation({0, 0, 5});
  // A quarter turn about z, scaled 2 in x.
  const double m[9] = {0, -1, 0, 2, 0, 0, 0, 0, 1};
  // Only the 3x3 part is replaced; the translation of (0, 0, 5) stays.
  std::copy(m, m + 9, turned.m);
  Transformation tilted = Transformation::Identity();
  // Identity() marks the transformation as one, so the flag is cleared by hand once the matrix is
  // overwritten.
  tilted.identity = false;
  // A 45 degree turn about x, with c as cos 45°; it prints as 0.785398 radians.
  const double t[9] = {1, 0, 0, 0, c, -c, 0, c, c};
  std::copy(t, t + 9, tilted.m);
  // The mirror Scale(-1, 1, 1) comes out as a half turn about y with z scaled by -1, which is the
  // same matrix.
  const struct {
    Transformation transformation;
    const char* text;
    bool compact = false;  // a turn moves points by its rounding times their distance: nine decimals
  } cases[] = {
      {Transformation::Translation({1, 2, 3}), "translation 1 2 3\nscale 1 1 1\n"},
      {Transformation::Scale(-1, 1, 1), "translation 0 0 0\nrotation 0 1 0 3.141593\nscale 1 1 -1\n"},
      {Transformation::UniformScale(2.0), "translation 0 0 0\nscale 2 2 2\n"},
      {turned, "translation 0 0 5\nrotation 0 0 1 1.570796\nscale 2 1 1\n"},
      {tilted, "translation 0 0 0\nrotation 1 0 0 0.785398\nscale 1 1 1\n"},
      {tilted, "translation 0 0 0\nrotation 1 0 0 0.785398163\nscale 1 1 1\n", true},
  };
  for (const auto& cs : cases) {
    file.SetCompactGeometry(cs.compact);
    ASSERT_TRUE(Open());
    file.WriteTransformFields(cs.transformation);
    EXPECT_TRUE(SameText(Text(), std::string(kHeader) + cs.text));
  }
}

// An instance first met together with its definition wraps a DEF CMP_ Group, and later plain
// instances USE it. A mirrored instance gets a definition of its own, here CMP_Chair1, which the
// next mirrored instance uses. Instance names such as Chair#1 never reach the file.
TEST_F(VRMLFileTest, ComponentDefinedThenUsedAndMirrored) {
  ASSERT_TRUE(Open());
  const Transformation moved = Transformation::Translation({10, 0, 0});
  file.BeginGroup(u"Model", nullptr, true);
  const ostra_ustring red = Material("Red", {1, 0, 0});
  ASSERT_TRUE(file.BeginComponentInstance(u"Chair#1", &moved, u"Chair", false, true));
  ASSERT_TRUE(file.BeginComponentDefinition(u"Chair", false, true));
  // The edge becomes a Shape with an IndexedLineSet inside the definition body.
  file.WriteEdge({0, 0, 0}, {1, 2.5, -3}, true, red);
  file.EndComponentDefinition();
  file.EndComponentInstance();
  // No definition follows, so this instance only writes USE CMP_Chair.
  ASSERT_TRUE(file.BeginComponentInstance(u"Chair#2", nullptr, u"Chair", false, true));
  file.EndComponentInstance();
  ASSERT_TRUE(file.BeginComponentInstance(u"Chair#3", nullptr, u"Chair", true, true));
  // The mirrored definition gets no geometry, so its body stays empty.
  ASSERT_TRUE(file.BeginComponentDefinition(u"Chair", true, true));
  file.EndComponentDefinition();
  file.EndComponentInstance();
  // Mirrored and placed: a Transform holding USE CMP_Chair1.
  ASSERT_TRUE(file.BeginComponentInstance(u"Chair#4", &moved, u"Chair", true, true));
  file.EndComponentInstance();
  file.EndGroup();
  EXPECT_TRUE(SameText(Text(), std::string(kHeader) +
                                   "Transform {\ntranslation 10 0 0\nscale 1 1 1\n"
                                   "children [DEF CMP_Chair Group {\nchildren [\n"
                                   "Shape {\n"
                                   "appearance DEF COL_Red Appearance {\n"
                                   "material Material { diffuseColor 1 0 0\n}\n}\n"
                                   "geometry IndexedLineSet {\n"
                                   "coord Coordinate {\n"
                                   "point [ 0 0 0,\n1 2.5 -3,\n]\n}\n"
                                   "coordIndex [ 0 1 -1]\n"
                                   "}\n}\n"
                                   "]\n}\n]\n}\n"
                                   "Group {\nchildren [USE CMP_Chair\n]\n}\n"
                                   "Group {\nchildren [DEF CMP_Chair1 Group {\nchildren [\n]\n}\n]\n}\n"
                                   "Transform {\ntranslation 10 0 0\nscale 1 1 1\nchildren [USE CMP_Chair1\n]\n}\n"));
}

// Compact form: geometry that comes after a DEF with no definition body
// becomes the body; an appearance never registered leaves the Shape without
// one; a line set's appearance is made once per colour and used again.
TEST_F(VRMLFileTest, CompactGeometryWithoutADefinitionBodyBecomesTheBody) {
  // In the compact form the face's coordinates get DEF PTS_, and the following edge draws on them
  // with USE, its indices 0 1 naming the triangle's first two points. Line sets take their colour
  // as emissive over a black diffuse, under COL_Red_LINE, which is defined once and used after
  // that.
  file.SetCompactGeometry(true);
  ASSERT_TRUE(Open());
  file.BeginGroup(u"Model", nullptr, true);
  const ostra_ustring red = Material("Red", {1, 0, 0});
  ASSERT_TRUE(file.BeginComponentInstance(u"Chair#1", nullptr, u"Chair", false, true));
  // u"unknown" was never registered, so the Shape has no appearance field.
  ASSERT_TRUE(Face(kTriangle, u"unknown"));
  file.WriteEdge({0, 0, 0}, {1, 0, 0}, true, red);
  file.EndComponentInstance();
  ASSERT_TRUE(file.BeginComponentInstance(u"Chair#2", nullptr, u"Chair", false, true));
  file.EndComponentInstance();
  // Outside the definition body the edge writes its own Coordinate, but it reuses the line
  // appearance.
  file.WriteEdge({0, 0, 0}, {0, 1, 0}, true, red);
  file.EndGroup();
  EXPECT_TRUE(SameText(Text(), std::string(kHeader) +
                                   "Group {\nchildren [DEF CMP_Chair Group {\nchildren [\n"
                                   "Shape {\n"
                                   "geometry IndexedFaceSet {\nsolid FALSE\n"
                                   "coord DEF PTS_ Coordinate {\npoint [\n0 0 0,\n1 0 0,\n0 1 0,\n]\n}\n"
                                   "coordIndex [\n0 1 2 -1,\n]\n"
                                   "}\n}\n"
                                   "Shape {\n"
                                   "appearance DEF COL_Red_LINE Appearance {\n"
                                   "material Material { diffuseColor 0 0 0 emissiveColor 1 0 0 }\n}\n"
                                   "geometry IndexedLineSet {\n"
                                   "coord USE PTS_\n"
                                   "coordIndex [\n0 1 -1,\n]\n"
                                   "}\n}\n"
                                   "]\n}\n]\n}\n"
                                   "Group {\nchildren [USE CMP_Chair\n]\n}\n"
                                   "Shape {\n"
                                   "appearance USE COL_Red_LINE\n"
                                   "geometry IndexedLineSet {\n"
                                   "coord Coordinate {\npoint [\n0 0 0,\n0 1 0,\n]\n}\n"
                                   "coordIndex [\n0 1 -1,\n]\n"
                                   "}\n}\n"));
}

// A definition body written away from its first instance is kept out of view
// but named, so the instances' USE finds it; a DEF never followed by a body
// gets an empty one.
TEST_F(VRMLFileTest, DefinitionsAwayFromTheirInstanceStayValid) {
  // A definition written before any instance goes into a Switch with whichChoice -1. The Switch
  // shows no child but keeps the DEF name for the later USE.
  ASSERT_TRUE(Open());
  file.BeginGroup(u"Model", nullptr, true);
  ASSERT_TRUE(file.BeginComponentDefinition(u"Door", false, true));
  file.EndComponentDefinition();
  ASSERT_TRUE(file.BeginComponentInstance(u"", nullptr, u"Door", false, true));
  file.EndComponentInstance();
  // An empty definition name becomes CMP_; the first such instance defines an empty body and the
  // second uses it.
  ASSERT_TRUE(file.BeginComponentInstance(u"", nullptr, u"", false, true));
  file.EndComponentInstance();
  ASSERT_TRUE(file.BeginComponentInstance(u"", nullptr, u"", false, true));
  file.EndComponentInstance();
  file.EndGroup();
  EXPECT_TRUE(SameText(Text(), std::string(kHeader) +
                                   "Switch {\nwhichChoice -1\nchoice [DEF CMP_Door Group {\nchildren [\n]\n}\n]\n}\n"
                                   "Group {\nchildren [USE CMP_Door\n]\n}\n"
                                   "Group {\nchildren [DEF CMP_ Group {\nchildren [\n]\n}\n]\n}\n"
                                   "Group {\nchildren [USE CMP_\n]\n}\n"));
}

// With double-sided faces off, the faces show solid FALSE, and the concave face adds convex FALSE.
// A second face with the same appearance writes USE. Colours print with three decimals, so 128/255
// comes out as 0.502.
TEST_F(VRMLFileTest, FacesAndAppearances) {
  file.SetDoubleSidedFaces(false);
  ASSERT_TRUE(Open());
  file.BeginGroup(u"Model", nullptr, true);
  const ostra_ustring wood = Material("Wood", {0.5, 0.5, 0.5}, "Wood.jpg");
  const ostra_ustring grey = Material("Grey", {0.5019607843137255, 0.5019607843137255, 0.5019607843137255});
  EXPECT_TRUE(Face(kTriangle, wood, true, kTriangleUVs));
  EXPECT_TRUE(Face(kTriangle, wood, true, kTriangleUVs));
  EXPECT_TRUE(Face(kLShape, grey, false));
  file.EndGroup();
  // The second triangle is the first one with its appearance block replaced by a USE of TEX_Wood.
  const std::string second = std::string(kTexturedTriangle)
                                 .replace(std::string(kTexturedTriangle).find("appearance DEF"),
                                          std::string(kTexturedTriangle).find("geometry") -
                                              std::string(kTexturedTriangle).find("appearance DEF"),
                                          "appearance USE TEX_Wood\n");
  EXPECT_TRUE(SameText(Text(), std::string(kHeader) + kTexturedTriangle + second +
                                   "Shape {\n"
                                   "appearance DEF COL_Grey Appearance {\n"
                                   "material Material { diffuseColor 0.502 0.502 0.502 }\n"
                                   "}\n"
                                   "geometry IndexedFaceSet {\n"
                                   "convex FALSE\n"
                                   "solid FALSE\n"
                                   "coord Coordinate {\npoint [\n"
                                   "0 0 0,\n2 0 0,\n2 1 0,\n1 1 0,\n1 2 0,\n0 2 0,\n"
                                   "]\n}\n"
                                   "coordIndex [\n0\n1\n2\n3\n4\n5\n-1\n]\n"
                                   "}\n}\n"));
}

TEST_F(VRMLFileTest, AppearanceRulesBetweenShapes) {
  file.SetDoubleSidedFaces(true);
  ASSERT_TRUE(Open());
  const ostra_ustring wood = Material("Wood", {0.2, 0.4, 0.6}, "Wood.jpg");
  // An edge first: it draws in the colour form without taking the name, so
  // the face defines the appearance with its texture; a later edge uses it.
  file.WriteEdge({0, 0, 0}, {1, 0, 0}, true, wood);
  Face(kTriangle, wood, true, kTriangleUVs);
  file.WriteEdge({0, 0, 0}, {1, 0, 0}, true, wood);
  // Registered again: defined again.
  file.AddMaterial(wood, false, {}, {1, 1, 1}, {}, 1.0, nullptr);
  Face(kTriangle, wood, true, kTriangleUVs);
  // Never registered, or registered under a name that is no identifier.
  Face(kTriangle, u"COL_Unknown");
  // The space in my paint is turned into an underscore for DEF, giving my_paint, while the face
  // still refers to the registered name.
  file.AddMaterial(u"my paint", false, {}, {0, 0, 1}, {}, 1.0, nullptr);
  Face(kTriangle, u"my paint");
  const std::string text = Text();
  const std::string body = "geometry IndexedFaceSet {\nsolid TRUE\ncoord Coordinate {\npoint [\n0 0 0,\n1 0 0,\n"
                           "0 1 0,\n]\n}\ncoordIndex [\n0\n1\n2\n-1\n]\n";
  const std::string texCoords = "texCoord TextureCoordinate {\npoint [\n0 0,\n1 0,\n0.5 1,\n]\n}\n";
  const std::string line = "geometry IndexedLineSet {\ncoord Coordinate {\npoint [ 0 0 0,\n1 0 0,\n]\n}\n"
                           "coordIndex [ 0 1 -1]\n}\n}\n";
  EXPECT_TRUE(SameText(text, std::string(kHeader) +
                                 "Shape {\nappearance Appearance {\n"
                                 "material Material { diffuseColor 0.2 0.4 0.6\n}\n}\n" + line +
                                 "Shape {\nappearance DEF TEX_Wood Appearance {\nmaterial Material {}\n"
                                 "texture ImageTexture {\nurl [\"Wood.jpg\"]\n}\n}\n" + body + texCoords + "}\n}\n" +
                                 "Shape {\nappearance USE TEX_Wood\n" + line +
                                 "Shape {\nappearance DEF TEX_Wood Appearance {\n"
                                 "material Material { diffuseColor 1 1 1 }\n}\n" + body + "}\n}\n" +
                                 "Shape {\n" + body + "}\n}\n" +
                                 "Shape {\nappearance DEF my_paint Appearance {\n"
                                 "material Material { diffuseColor 0 0 1 }\n}\n" + body + "}\n}\n"));
}

// Perspective cameras turn 35 degrees into 0.61087 radians. A non-perspective camera is written as
// a distant perspective one with a very narrow field; in both such rows the angle times the
// distance is about 10 (0.00122 × 8179 and 0.00157 × 6364). A NaN field falls back to 45 degrees,
// 0.7854.
TEST_F(VRMLFileTest, Viewpoints) {
  const std::string perspective =
      "Viewpoint {\nposition 0 0 10\nfieldOfView 0.61087\ndescription \"Camera\"\njump FALSE\n}\n";
  const struct {
    bool orientation;
    bool perspective;
    double fov;
    ostra_ustring description;
    std::string text;
  } cases[] = {
      {false, true, 35.0, u"Camera", perspective},
      {true, true, 35.0, u"Camera",
       std::string(kRootHead) + kRootTail +
           "Viewpoint {\nposition 0 10 0\norientation -1 0 0 1.570796\nfieldOfView 0.61087\n"
           "description \"Camera\"\njump FALSE\n}\n"},
      {false, false, 35.0, u"Top view",
       "Viewpoint {\nposition 0 0 8179.252\nfieldOfView 0.00122\ndescription \"Top view\"\njump FALSE\n}\n"},
      // No sound image for a field of view of 0: VRML's default 45 degrees.
      {false, false, 0.0, u"Flat",
       "Viewpoint {\nposition 0 0 6364.125\nfieldOfView 0.00157\ndescription \"Flat\"\njump FALSE\n}\n"},
      {false, true, std::numeric_limits<double>::quiet_NaN(), u"Odd",
       "Viewpoint {\nposition 0 0 10\nfieldOfView 0.7854\ndescription \"Odd\"\njump FALSE\n}\n"},
      // Quotes and back slashes are escaped; other text reaches the file as UTF-8.
      {false, true, 35.0, u"Say \"hi\" \\ K\u00fcche",
       "Viewpoint {\nposition 0 0 10\nfieldOfView 0.61087\ndescription \"Say \\\"hi\\\" \\\\ K\xc3\xbc" "che\"\n"
       "jump FALSE\n}\n"},
      // A surrogate pair is one four-byte sequence; a lone surrogate is no
      // character and becomes U+FFFD.
      {false, true, 35.0, u"\U0001F600 \xD800 \xDC00",
       "Viewpoint {\nposition 0 0 10\nfieldOfView 0.61087\ndescription \"\xF0\x9F\x98\x80 \xEF\xBF\xBD \xEF\xBF\xBD\"\n"
       "jump FALSE\n}\n"},
      // Control characters, NUL included, become spaces; noncharacters U+FFFD.
      {false, true, 35.0, ostra_ustring(u"a\x01" u"b\tc\r\nd\0e\x7F\x85" u"f\xFFFE\xFFFF\xFDD0\U0001FFFFg\\", 20),
       "Viewpoint {\nposition 0 0 10\nfieldOfView 0.61087\ndescription \"a b c  d e  f"
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDg\\\\\"\njump FALSE\n}\n"},
  };
  // With the orientation on, the eye (0, 0, 10) moves to (0, 10, 0), and a quarter turn about -x
  // makes the camera look down the new vertical.
  for (const auto& c : cases) {
    file.SetUseVrmlOrientation(c.orientation);
    ASSERT_TRUE(Open());
    file.BeginGroup(u"Model", nullptr, true);
    file.EndGroup();
    EXPECT_TRUE(file.WriteViewpoint(c.description, c.perspective, {0, 0, 10}, {0, 0, 0}, {0, 1, 0}, c.fov, 13.3,
                                    10.0, 1.0, 1000.0));
    EXPECT_TRUE(SameText(Text(), std::string(kHeader) + c.text)) << Utf16ToUtf8(c.description);
  }
}

// A single UV pair for three points is too few, so texCoord is left out and the rest of the face
// is written as usual.
TEST_F(VRMLFileTest, TooFewTextureCoordinatesAreLeftOut) {
  ASSERT_TRUE(Open());
  const ostra_ustring wood = Material("Wood", {1, 1, 1}, "Wood.jpg");
  EXPECT_TRUE(Face(kTriangle, wood, true, {{0.5, 0.5, 1}}));
  const std::string text = Text();
  EXPECT_EQ(text.find("texCoord"), std::string::npos);
  EXPECT_TRUE(text.ends_with("coordIndex [\n0\n1\n2\n-1\n]\n}\n}\n"));
}

// The camera looks along -z, VRML's default view direction, so the up vector alone decides the
// roll: up +x gives a quarter turn about -z, and up -x one about +z.
TEST_F(VRMLFileTest, ViewpointRollsAboutTheViewingAxis) {
  ASSERT_TRUE(Open());
  file.WriteViewpoint(u"a", true, {0, 0, 0}, {0, 0, -1}, {1, 0, 0}, 35.0, 0, 0, 0, 0);
  file.WriteViewpoint(u"b", true, {0, 0, 0}, {0, 0, -1}, {-1, 0, 0}, 35.0, 0, 0, 0, 0);
  const std::string text = Text();
  EXPECT_NE(text.find("description \"a\""), std::string::npos);
  EXPECT_NE(text.find("orientation 0 0 -1 1.570796\nfieldOfView 0.61087\ndescription \"a\""), std::string::npos);
  EXPECT_NE(text.find("orientation 0 0 1 1.570796\nfieldOfView 0.61087\ndescription \"b\""), std::string::npos);
}

// An up vector that fixes no frame with the view direction is replaced by
// the model's up, z (y for a camera looking along z), and a camera whose eye
// is its target keeps the default orientation: never a rotation about no axis.
TEST_F(VRMLFileTest, DegenerateCamerasGetAValidOrientation) {
  const struct {
    bool orientation;
    Point3d eye, target;
    Vector3d up;
    const char* lines;  // from "position" to "fieldOfView"
  } cases[] = {
      // Looking down z with no up, or an up along z: y stands in.
      {false, {0, 0, 10}, {0, 0, 0}, {0, 0, 0}, "position 0 0 10\n"},
      {false, {0, 0, 10}, {0, 0, 0}, {0, 0, -2}, "position 0 0 10\n"},
      {true, {0, 0, 10}, {0, 0, 0}, {0, 0, 3}, "position 0 10 0\norientation -1 0 0 1.570796\n"},
      // Looking along x with an up along x: z stands in.
      {false, {10, 0, 0}, {0, 0, 0}, {1, 0, 0}, "position 10 0 0\norientation 0.57735 0.57735 0.57735 2.094395\n"},
      {true, {10, 0, 0}, {0, 0, 0}, {0, 0, 0}, "position 10 0 0\norientation 0 1 0 1.570796\n"},
      // The eye on the target.
      {false, {1, 2, 3}, {1, 2, 3}, {0, 0, 1}, "position 1 2 3\n"},
      {true, {1, 2, 3}, {1, 2, 3}, {0, 0, 0}, "position 1 3 -2\n"},
  };
  // Each row reopens the file so that the orientation applies from the document's start; only the
  // lines from position to fieldOfView are compared.
  for (const auto& c : cases) {
    file.SetUseVrmlOrientation(c.orientation);
    ASSERT_TRUE(Open());
    file.WriteViewpoint(u"v", true, c.eye, c.target, c.up, 35.0, 0, 10.0, 1.0, 1000.0);
    const std::string text = Text();
    EXPECT_NE(text.find(std::string("Viewpoint {\n") + c.lines + "fieldOfView 0.61087\n"), std::string::npos)
        << text;
  }
}

// NaN and infinite inputs come out as 0 wherever they land. The colour (nan, inf, 1) prints 0 0 1,
// the edge's points (nan, 1, -inf) and (inf, 2, 3) print 0 1 0 and 0 2 3, and the camera and the
// translation must not leak either.
TEST_F(VRMLFileTest, NoNumberIsWrittenAsNanOrInf) {
  ASSERT_TRUE(Open());
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const ostra_ustring red = Material("Red", {nan, inf, 1});
  file.WriteEdge({nan, 1, -inf}, {inf, 2, 3}, true, red);
  Face({{nan, 0, 0}, {1, inf, 0}, {0, 1, 0}}, red);
  file.WriteViewpoint(u"v", false, {nan, 0, 0}, {0, 0, 0}, {0, 1, 0}, 35.0, 0, inf, 0, 0);
  Transformation broken = Transformation::Translation({nan, inf, 1});
  file.BeginGroup(u"Model", nullptr, true);
  file.BeginGroup(u"g", &broken, true);
  file.EndGroup();
  file.EndGroup();
  const std::string text = Text();
  EXPECT_EQ(text.find("nan"), std::string::npos) << text;
  EXPECT_EQ(text.find("inf"), std::string::npos) << text;
  EXPECT_NE(text.find("diffuseColor 0 0 1"), std::string::npos);
  EXPECT_NE(text.find("point [ 0 1 0,\n0 2 3,"), std::string::npos);
}

// Open resets the shared counts and the completed flag before it fails on a folder that does not
// exist. A closed writer then writes nothing and returns false, except WriteViewpoint and
// AddMaterial, which return true and still count.
TEST_F(VRMLFileTest, ClosedWriterWritesNothingAndCountsOnlyCameras) {
  // The stats object is shared, so each value is set to 7 first to show that Open resets it.
  CVRMLStats* stats = GetVRMLStats();
  const ostra_ustring missing = Utf8ToUtf16((dir.path() / "no such folder" / "out.wrl").string());
  stats->completed = true;
  stats->faces = stats->vrmlFaces = stats->vrmlEdges = stats->vrmlCameras = stats->vrmlMaterials =
      stats->vrmlTextures = 7;
  EXPECT_FALSE(file.Open(missing, u"Inches", 1.0f));
  for (std::uint32_t count : {stats->faces, stats->vrmlFaces, stats->vrmlEdges, stats->vrmlCameras,
                              stats->vrmlMaterials, stats->vrmlTextures}) {
    EXPECT_EQ(count, 0u) << "Open resets the counts before it tries";
  }
  EXPECT_FALSE(stats->completed);
  // An empty path fails too and leaves the writer closed.
  EXPECT_FALSE(file.Open(u"", u"Inches", 1.0f));
  EXPECT_FALSE(file.IsOpen());
  const Transformation moved = Transformation::Translation({1, 0, 0});
  EXPECT_FALSE(file.BeginGroup(u"Model", nullptr, true));
  file.EndGroup();
  EXPECT_FALSE(file.BeginComponentInstance(u"i", &moved, u"D", false, true));
  EXPECT_FALSE(file.BeginComponentDefinition(u"D", false, true));
  file.EndComponentDefinition();
  file.EndComponentInstance();
  EXPECT_FALSE(file.WriteEdge({0, 0, 0}, {1, 1, 1}, true, u"COL_x"));
  EXPECT_FALSE(Face(kTriangle, u"COL_x"));
  EXPECT_FALSE(file.WriteReserved());
  // WriteViewpoint returns true even with no file open, and its camera is counted.
  EXPECT_TRUE(file.WriteViewpoint(u"c", true, {0, 0, 1}, {0, 0, 0}, {0, 1, 0}, 35, 0, 0, 0, 0));
  // Registering an appearance writes nothing, so it counts open or not.
  const ostra_ustring url = u"Wood.png";
  EXPECT_TRUE(file.AddMaterial(u"TEX_Wood", false, {}, {1, 1, 1}, {}, 1.0, &url));
  EXPECT_FALSE(file.Close(false));
  EXPECT_EQ(stats->vrmlFaces, 0u);
  EXPECT_EQ(stats->vrmlEdges, 0u);
  EXPECT_EQ(stats->vrmlCameras, 1u);
  EXPECT_EQ(stats->vrmlMaterials, 1u);
  EXPECT_EQ(stats->vrmlTextures, 1u);
  // A failed Open must not create the folder it was pointed at.
  EXPECT_FALSE(fs::exists(dir.path() / "no such folder"));
}

// Constructing a writer resets the shared stats. After that, two faces, one edge, one camera, two
// materials and the one texture among them are each counted once.
TEST_F(VRMLFileTest, CountsWhatItWrites) {
  CVRMLStats* stats = GetVRMLStats();
  stats->completed = true;
  // This writer exists only for its constructor's reset; the fixture's writer does the writing.
  CVRMLFile fresh;
  EXPECT_FALSE(stats->completed) << "creating a writer resets the counts";
  ASSERT_TRUE(Open());
  const ostra_ustring wood = Material("Wood", {1, 1, 1}, "Wood.jpg");
  const ostra_ustring red = Material("Red", {1, 0, 0});
  Face(kTriangle, wood, true, kTriangleUVs);
  Face(kTriangle, red);
  file.WriteEdge({0, 0, 0}, {1, 0, 0}, true, red);
  file.WriteViewpoint(u"c", true, {0, 0, 1}, {0, 0, 0}, {0, 1, 0}, 35, 0, 0, 0, 0);
  EXPECT_TRUE(file.Close(false));
  EXPECT_EQ(stats->vrmlFaces, 2u);
  EXPECT_EQ(stats->vrmlEdges, 1u);
  EXPECT_EQ(stats->vrmlCameras, 1u);
  EXPECT_EQ(stats->vrmlMaterials, 2u);
  EXPECT_EQ(stats->vrmlTextures, 1u);
}

// Open starts new name registries, so the second run again gets GRP_Wall and CMP_Chair rather than
// numbered names.
TEST_F(VRMLFileTest, NamesAndTablesDoNotOutliveClose) {
  for (int run = 0; run < 2; ++run) {
    ASSERT_TRUE(Open());
    file.BeginGroup(u"Model", nullptr, true);
    file.BeginGroup(u"Wall", nullptr, true);
    file.EndGroup();
    ASSERT_TRUE(file.BeginComponentInstance(u"", nullptr, u"Chair", false, true));
    // Model is still open here; Close(false) succeeds regardless, as Text() checks.
    file.EndComponentInstance();
    const std::string text = Text();
    EXPECT_NE(text.find("DEF GRP_Wall Group"), std::string::npos) << "run " << run;
    EXPECT_NE(text.find("DEF CMP_Chair Group"), std::string::npos) << "run " << run;
  }
}

TEST_F(VRMLFileTest, FailedWritesAreReported) {
  // The disk fills up under an earlier document, which stays as it was.
  std::ofstream(dir.path() / "out.wrl") << "earlier";
  {
    // An 8-byte limit is below even the 16-byte header, so any write to the file fails.
    const vrmltest::CFileSizeLimit limit(8);
    ASSERT_TRUE(limit.Set());
    // Small document: the failure shows at Close, when the buffer goes out.
    ASSERT_TRUE(Open());
    // One edge fits in the buffer, so nothing reaches the file before Close.
    file.WriteEdge({0, 0, 0}, {1, 0, 0}, true, u"COL_x");
    EXPECT_FALSE(file.Close(false));
    EXPECT_TRUE(file.HasWriteError());
    // Larger than the buffer: the failure shows while writing, the rest is dropped.
    ASSERT_TRUE(Open());
    // Open clears the error left by the previous document.
    EXPECT_FALSE(file.HasWriteError());
    // 20000 edges overflow the buffer, so the failed write shows before Close.
    for (int i = 0; i < 20000; ++i) file.WriteEdge({1.25, 2.5, 3.75}, {4, 5, 6}, true, u"COL_x");
    EXPECT_TRUE(file.HasWriteError());
    EXPECT_FALSE(file.Close(false));
  }
  EXPECT_EQ(vrmltest::ReadFile(dir.path() / "out.wrl"), "earlier");
  // Only out.wrl remains: the failed documents leave no file of their own in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  // A good file afterwards is good again.
  ASSERT_TRUE(Open());
  // The limit ended with its scope, so this document is written and closed whole.
  EXPECT_FALSE(file.HasWriteError());
  EXPECT_TRUE(file.Close(false));
}

// 30000 edges make a text more than two buffers long. Counting the Shapes and checking the last
// one shows that nothing was lost or reordered at a buffer flush.
TEST_F(VRMLFileTest, LargeDocumentsArriveWhole) {
  ASSERT_TRUE(Open());
  const ostra_ustring red = Material("Red", {1, 0, 0});
  for (int i = 0; i < 30000; ++i) {
    file.WriteEdge({static_cast<double>(i), 0.5, -0.25}, {1, 2, 3}, true, red);
  }
  const std::string text = Text();
  EXPECT_GT(text.size(), 2 * vrml::CTextOutput::kCapacity);
  std::size_t shapes = 0;
  for (std::size_t at = text.find("Shape {"); at != std::string::npos; at = text.find("Shape {", at + 1)) ++shapes;
  EXPECT_EQ(shapes, 30000u);
  // The last edge written has i = 29999.
  EXPECT_TRUE(text.ends_with("point [ 29999 0.5 -0.25,\n1 2 3,\n]\n}\ncoordIndex [ 0 1 -1]\n}\n}\n"));
}

// The texture name loses its TEX_ prefix, has its extension normalized and is placed in the
// output's folder; a lowercase tex_ is kept as it is. A backslash in the output path also counts
// as a separator: x\model.wrl leaves /no-such-dir as the folder, while a\b/c.wrl keeps
// /no-such-dir/a\b up to its last slash.
TEST_F(VRMLFileTest, TexturePathsBesideTheOutput) {
  const struct {
    const char* output;
    const char* texture;
    const char* path;
  } cases[] = {
      {"/no-such-dir/out/model.wrl", "TEX_Brick.png", "/no-such-dir/out/Brick.png"},
      {"/no-such-dir/out/model.wrl", "TEX_Photo.jpeg", "/no-such-dir/out/Photo.jpg"},
      {"/no-such-dir/out/model.wrl", "TEX_Scan.JPG", "/no-such-dir/out/Scan.jpg"},
      {"/no-such-dir/out/model.wrl", "tex_Shot.tif", "/no-such-dir/out/tex_Shot.tif"},
      {"/no-such-dir/a\\b/c.wrl", "TEX_X.png", "/no-such-dir/a\\b/X.png"},
      {"/no-such-dir/x\\model.wrl", "TEX_X.png", "/no-such-dir/X.png"},
  };
  for (const auto& c : cases) {
    // The result of Open is not checked; the texture path is built from the output path given,
    // even if no file is open.
    file.Open(Utf8ToUtf16(c.output), u"Inches", 1.0f);
    ostra_ustring path;
    // MakeTexturePath writes into its argument and returns that same object.
    EXPECT_EQ(&file.MakeTexturePath(path, Utf8ToUtf16(c.texture)), &path);
    EXPECT_EQ(Utf16ToUtf8(path), c.path) << c.output << " + " << c.texture;
  }
}

// Relative output paths, opened inside the test's own folder.
TEST_F(VRMLFileTest, TexturePathsOfRelativeOutputs) {
  // The working folder is shared by the whole process, so it is saved here and restored at the
  // end.
  const fs::path saved = fs::current_path();
  fs::current_path(dir.path());
  const struct {
    const char* output;
    const char* path;
  } cases[] = {
      {"model.wrl", "Wood.png"},  // no folder: the bare name lies beside the output
      {"C:\\out\\m.wrl", "C:\\out/Wood.png"},
  };
  // C:\out\m.wrl is a relative name on this platform, a file in the working folder. Its folder
  // part up to the last backslash is still kept and joined to the texture with a slash.
  for (const auto& c : cases) {
    EXPECT_TRUE(file.Open(Utf8ToUtf16(c.output), u"Inches", 1.0f)) << c.output;
    ostra_ustring path;
    file.MakeTexturePath(path, u"TEX_Wood.png");
    EXPECT_TRUE(file.Close(false));
    EXPECT_EQ(Utf16ToUtf8(path), c.path);
  }
  // Only EXPECT checks come before this line, so it runs even when one of them fails.
  fs::current_path(saved);
}

// The document takes the output path only when closed whole: a cancelled
// one, one still open when RemoveFile or the destructor comes, leave the
// earlier file as it was and nothing beside it; RemoveFile never removes the
// file at the output path.
TEST_F(VRMLFileTest, OnlyAWholeDocumentTakesTheOutputPath) {
  // Only the Close(false) of a whole document places text at the output path. Close(true),
  // RemoveFile and destroying a writer that is still open each leave the earlier file and add no
  // file to the folder. RemoveFile returns 0 and closes the writer in both places it is called.
  const fs::path out = dir.path() / "out.wrl";
  std::ofstream(out) << "earlier";
  // Opens the document and leaves two groups open, so the document stays unfinished.
  const auto unfinished = [this](CVRMLFile& writer) {
    if (!writer.Open(Path(), u"Inches", 1.0f)) return false;
    writer.BeginGroup(u"Model", nullptr, true);
    writer.BeginGroup(u"Part", nullptr, true);
    return true;
  };
  ASSERT_TRUE(unfinished(file));
  // Close(true) reports success even though it cancels the document.
  EXPECT_TRUE(file.Close(true));
  ASSERT_TRUE(unfinished(file));
  EXPECT_EQ(file.RemoveFile(), 0);
  EXPECT_FALSE(file.IsOpen());
  {
    // This writer is destroyed while still open, at the end of the block.
    CVRMLFile dropped;
    ASSERT_TRUE(unfinished(dropped));
  }
  EXPECT_EQ(vrmltest::ReadFile(out), "earlier");
  // Only out.wrl is in the folder: the three unfinished documents left nothing behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

  ASSERT_TRUE(unfinished(file));
  // Both groups are now ended, so the document is whole.
  file.EndGroup();
  file.EndGroup();
  ASSERT_TRUE(file.Close(false));
  const std::string written = vrmltest::ReadFile(out);
  // The written text begins with the VRML header.
  EXPECT_EQ(written.rfind("#VRML V2.0 utf8\n", 0), 0u);
  // Once a document has taken the output path, RemoveFile leaves that file alone.
  EXPECT_EQ(file.RemoveFile(), 0);
  EXPECT_EQ(vrmltest::ReadFile(out), written);
}

// Identifiers keep only ASCII, so Küche becomes GRP_K_che, with one underscore for ü. Text such as
// the URL keeps ü as UTF-8, bytes C3 BC, with its quotes escaped.
TEST_F(VRMLFileTest, NonAsciiNamesAreUtf8AndIdentifiersAscii) {
  ASSERT_TRUE(Open());
  const ostra_ustring tex = Material("Holz", {1, 1, 1}, "Gr\u00fcn \"1\".png");
  file.BeginGroup(u"Model", nullptr, true);
  file.BeginGroup(u"K\u00fcche", nullptr, true);
  Face(kTriangle, tex, true, kTriangleUVs);
  file.EndGroup();
  file.EndGroup();
  const std::string text = Text();
  EXPECT_NE(text.find("DEF GRP_K_che Group"), std::string::npos);
  EXPECT_NE(text.find("url [\"Gr\xc3\xbcn \\\"1\\\".png\"]"), std::string::npos) << text;
}

// The decimals a model's size needs: the fewest that keep every point within
// a millionth of the diagonal, at most 17; a size that says nothing counts
// as 1.
TEST(VRMLFileDecimals, FollowTheModelsSize) {
  // For 404, a millionth of the diagonal is 0.000404. Three decimals can round a point by up to
  // 0.0005, which is too much, while four round by at most 0.00005, so 4. For 9000 the allowance
  // is 0.009, and two decimals round by at most 0.005.
  const struct {
    double diagonal;
    int decimals;
  } cases[] = {{1e-12, 17}, {0.0023, 9}, {0.5, 7},  {1.0, 6},
               {404.0, 4},  {9000.0, 2}, {1e7, 0}, {0.0, 6}, {std::numeric_limits<double>::infinity(), 6}};
  for (const auto& [diagonal, decimals] : cases) {
    EXPECT_EQ(CVRMLFile::DecimalsForSize(diagonal), decimals) << diagonal;
  }
}

// The compact form writes a model's points with the decimals its size needs
// (never fewer than the default form's three), more where Transforms carry
// their rounding further, and normals with six, each without trailing
// zeros.
TEST_F(VRMLFileTest, CompactPointsTakeTheDecimalsOfTheModelsSize) {
  // ExpectRoundingSpread and ExpectExtent come after Open and before any geometry. In the first
  // row the box diagonal is about 0.0023, so 9 decimals turn 0.0021234567 into 0.002123457. A
  // spread of 20 adds one decimal, and the 5 km site, which would need 2, is raised to 3.
  const struct {
    double scale;  // of the part below
    Point3d high;  // of the model's box, from the origin
    double spread;  // ExpectRoundingSpread's
    const char* points;
  } cases[] = {
      // A 2 x 1 x 0.5 mm part in metres: 9 decimals.
      {1.0, {0.002, 0.001, 0.0005}, 1.0, "0.002123457 0 0.0005,\n0 0.001 0.0005,\n0 0 0.0005,\n"},
      // Its points inside a Transform that scales them 19 times and moves
      // them: one more.
      {1.0, {0.002, 0.001, 0.0005}, 20.0, "0.0021234567 0 0.0005,\n0 0.001 0.0005,\n0 0 0.0005,\n"},
      // The part a million times larger on a 5 km site, which would need
      // only 2: the default form's 3.
      {1e6, {5000, 5000, 5000}, 1.0, "2123.457 0 500,\n0 1000 500,\n0 0 500,\n"},
  };
  const Vector3d normal{1.0 / 3.0, 2.0 / 3.0, 2.0 / 3.0};
  const std::vector<Vector3d> normals(3, normal);
  const bool smooth[3] = {false, false, false};
  // k scales the whole part, so the third row is the first one a million times larger.
  for (const auto& [k, high, spread, points] : cases) {
    file.SetCompactGeometry(true);
    ASSERT_TRUE(Open());
    file.ExpectRoundingSpread(spread);
    file.ExpectExtent({0, 0, 0}, high);
    file.BeginGroup(u"Model", nullptr, true);
    const std::vector<Point3d> triangle = {
        {0.0021234567 * k, 0, 0.0005 * k}, {0, 0.001 * k, 0.0005 * k}, {0, 0, 0.0005 * k}};
    // With no UVs and an appearance never registered, the Shape has neither an appearance nor a
    // texCoord, but its normals are written at six decimals.
    ASSERT_TRUE(file.WriteFace(true, true, triangle, {}, normals, smooth, smooth, true, u"none", 1, 1));
    file.EndGroup();
    EXPECT_TRUE(SameText(Text(), std::string(kHeader) +
                                     "Shape {\n"
                                     "geometry IndexedFaceSet {\nsolid FALSE\n"
                                     "coord Coordinate {\npoint [\n" + points + "]\n}\n"
                                     "coordIndex [\n0 1 2 -1,\n]\n"
                                     "normal Normal {\nvector [\n0.333333 0.666667 0.666667,\n"
                                     "0.333333 0.666667 0.666667,\n0.333333 0.666667 0.666667,\n]\n}\n"
                                     "}\n}\n"));
  }
}

// A chosen precision replaces the default form's three decimals for points,
// texture coordinates, translations and scales; colours keep theirs.
TEST_F(VRMLFileTest, ChosenPrecisionAppliesToTheDefaultFormsGeometry) {
  // SetPrecision comes before Open. Translation 0.0001234 prints as 0.00012, scale 1/3 as 0.33333,
  // the point 0.0021234567 as 0.00212 and the UV 0.1234567 as 0.12346, while the colour 0.12345
  // keeps three decimals, 0.123. The box given to ExpectExtent would call for nine decimals, yet
  // these points keep the chosen five.
  file.SetPrecision(5);
  ASSERT_TRUE(Open());
  file.ExpectExtent({0, 0, 0}, {0.002, 0.001, 0.0005});
  file.BeginGroup(u"Model", nullptr, true);
  const Transformation placed =
      Transformation::Translation({0.0001234, 0, 0}) * Transformation::UniformScale(1.0 / 3.0);
  file.BeginGroup(u"Part", &placed, true);
  const ostra_ustring wood = Material("Wood", {0.12345, 0.5, 0.5}, "Wood.jpg");
  const ostra_ustring paint = Material("Paint", {0.12345, 0.5, 0.5});
  ASSERT_TRUE(Face({{0.0021234567, 0, 0.0005}, {0, 0.001, 0.0005}, {0, 0, 0.0005}}, wood, true,
                   {{0.1234567, 0.5, 1}, {1, 0, 1}, {0, 0, 1}}));
  // In the default form, the edge's appearance is defined inline with its diffuse colour at three
  // decimals.
  file.WriteEdge({0, 0, 0.0005}, {0.0021234567, 0, 0.0005}, true, paint);
  file.EndGroup();
  file.EndGroup();
  EXPECT_TRUE(SameText(Text(), std::string(kHeader) +
                                   "Transform {\ntranslation 0.00012 0 0\nscale 0.33333 0.33333 0.33333\n"
                                   "children [DEF GRP_Part Group {\nchildren [\n"
                                   "Shape {\n"
                                   "appearance DEF TEX_Wood Appearance {\nmaterial Material {}\n"
                                   "texture ImageTexture {\nurl [\"Wood.jpg\"]\n}\n}\n"
                                   "geometry IndexedFaceSet {\nsolid FALSE\ncoord Coordinate {\npoint [\n"
                                   "0.00212 0 0.0005,\n0 0.001 0.0005,\n0 0 0.0005,\n]\n}\n"
                                   "coordIndex [\n0\n1\n2\n-1\n]\n"
                                   "texCoord TextureCoordinate {\npoint [\n0.12346 0.5,\n1 0,\n0 0,\n]\n}\n"
                                   "}\n}\n"
                                   "Shape {\n"
                                   "appearance DEF COL_Paint Appearance {\n"
                                   "material Material { diffuseColor 0.123 0.5 0.5\n}\n}\n"
                                   "geometry IndexedLineSet {\ncoord Coordinate {\npoint [ 0 0 0.0005,\n"
                                   "0.00212 0 0.0005,\n]\n}\ncoordIndex [ 0 1 -1]\n}\n}\n"
                                   "]\n}\n]\n}\n"));
}

}  // namespace
