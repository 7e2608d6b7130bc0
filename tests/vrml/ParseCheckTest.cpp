// An independent VRML 2.0 reader (tools/vrmlcheck) must read what the writer
// produces, every construct at once.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "support/UString.h"
#include "tests/common/TempFolder.h"
#include "tests/vrml/TestText.h"
#include "vrml/VRMLFile.h"

namespace {

using ostra::utils::Point3d;
using ostra::utils::Transformation;
using ostra::utils::Utf8ToUtf16;
using ostra::utils::Vector3d;

// exitCode stays -1 when the checker is not built, the pipe cannot open, or the child does not
// exit normally, so none of these can pass as success.
struct CheckResult {
  int exitCode = -1;
  std::string output;
};

// Runs the checker through the shell on one file and collects everything it prints, with standard
// error merged into the output by 2>&1.
CheckResult RunCheck(const std::string& path) {
  CheckResult result;
#ifdef TSY_VRMLCHECK
  // Single quotes keep spaces in the tool's path or the file's path from splitting the command.
  const std::string command = std::string("'") + TSY_VRMLCHECK + "' '" + path + "' 2>&1";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char chunk[512];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) result.output.append(chunk, n);
  const int status = pclose(pipe);
  // Only a normal exit yields the checker's own status; a death by signal counts as -1.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#else
  (void)path;
#endif
  return result;
}

// Writes one document holding every kind of node the writer emits, so a single run of the checker
// covers them all together.
void WriteEveryConstruct(CVRMLFile& file) {
  const std::vector<Point3d> triangle = {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}};
  const std::vector<Point3d> uvs = {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
  const std::vector<Point3d> lShape = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}};
  const std::vector<Vector3d> normals(6, Vector3d{0, 0, 1});
  const bool flags[6] = {true, true, true, true, true, true};

  ostra_ustring wood;
  ostra_ustring red;
  file.MakeMaterialName(wood, u"Wood", true);
  file.MakeMaterialName(red, u"Red", false);
  // Quotes in the URL exercise escaping inside a VRML string.
  const ostra_ustring url = u"Wood \"old\".jpg";
  file.AddMaterial(wood, false, {}, {0.5, 0.5, 0.5}, {}, 1.0, &url);
  file.AddMaterial(red, false, {}, {1, 0, 0}, {}, 1.0, nullptr);
  // Registered under a name that is not an identifier, so the writer has to turn it into one
  // before it can follow DEF.
  file.AddMaterial(u"odd name", false, {}, {0, 1, 0}, {}, 1.0, nullptr);

  Transformation moved = Transformation::Translation({100, 20, 0});
  Transformation mirrored = Transformation::Scale(-1, 1, 1);
  Transformation turned = Transformation::Translation({5, 5, 5});
  // A quarter turn about z replaces the 3x3 part of the translation, giving a Transform with both
  // translation and rotation.
  const double quarter[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
  std::copy(quarter, quarter + 9, turned.m);

  file.BeginGroup(u"Model", nullptr, true);
  file.BeginGroup(u"Level 2", &turned, true);
  // An empty group name must still yield a DEF name the checker accepts.
  file.BeginGroup(u"", nullptr, true);
  file.WriteFace(true, true, triangle, uvs, normals, flags, flags, true, wood, 1, 1);
  file.WriteFace(true, true, triangle, uvs, normals, flags, flags, true, wood, 2, 1);
  // The L shape is concave, so this face is written as non-convex; its points double as texture
  // coordinates.
  file.WriteFace(true, false, lShape, lShape, normals, flags, flags, true, red, 1, 1);
  file.WriteFace(true, true, triangle, uvs, normals, flags, flags, true, u"odd name", 1, 1);
  // An appearance never passed to AddMaterial.
  file.WriteFace(true, true, triangle, uvs, normals, flags, flags, true, u"never registered", 1, 1);
  file.WriteEdge({0, 0, 0}, {1, 1, 1}, true, red);
  file.EndGroup();
  file.EndGroup();
  // Round 0 defines Chair 1 inside its instance, round 1 only uses it, and round 2 is mirrored and
  // brings a definition of its own.
  for (int i = 0; i < 3; ++i) {
    const bool mirror = i == 2;
    file.BeginComponentInstance(u"", mirror ? &mirrored : &moved, u"Chair 1", mirror, true);
    if (i != 1) {
      file.BeginComponentDefinition(u"Chair 1", mirror, true);
      file.WriteEdge({0, 0, 0}, {0, 0, 5}, true, red);
      file.EndComponentDefinition();
    }
    file.EndComponentInstance();
  }
  file.BeginComponentDefinition(u"Lamp", false, true);
  file.WriteEdge({0, 0, 0}, {0, 0, 1}, true, red);
  file.EndComponentDefinition();
  file.BeginComponentInstance(u"", &moved, u"Lamp", false, true);
  file.EndComponentInstance();
  // An instance whose definition never comes must still leave a valid document.
  file.BeginComponentInstance(u"", nullptr, u"Empty", false, true);
  file.EndComponentInstance();
  file.EndGroup();
  file.WriteViewpoint(u"Scene \"1\" \\ front", true, {0, -50, 10}, {0, 0, 0}, {0, 0, 1}, 35.0, 0, 0, 1, 1000);
  file.WriteViewpoint(u"Plan", false, {0, 0, 50}, {0, 0, 0}, {0, 1, 0}, 35.0, 0, 40.0, 1, 1000);
  file.WriteViewpoint(u"Flat", false, {0, 0, 50}, {0, 0, 0}, {0, 1, 0}, 0.0, 0, 40.0, 1, 1000);
  // The explicit length of 19 units keeps everything after the embedded NUL: control characters,
  // two noncharacters and a lone high surrogate.
  file.WriteViewpoint(ostra_ustring(u"nul\0 c0\x01\x1f del\x7f \xFFFE\xFFFF \xD800", 19), true, {10, 0, 0},
                      {0, 0, 0}, {-1, 0, 0}, 35.0, 0, 0, 1, 1000);
  // Eye on the target and a zero up vector give neither a view direction nor a frame.
  file.WriteViewpoint(u"Eye on target", true, {1, 2, 3}, {1, 2, 3}, {0, 0, 0}, 35.0, 0, 0, 1, 1000);
}

// Every test is skipped when the build does not provide the checker's path.
class ParseCheckTest : public ::testing::Test {
protected:
  void SetUp() override {
#ifndef TSY_VRMLCHECK
    GTEST_SKIP() << "vrmlcheck was not built (Coin missing)";
#endif
  }
  tsy_test::TempFolder dir;
};

TEST_F(ParseCheckTest, EveryConstructReadsCleanly) {
  const struct {
    bool orientation;
    float factor;
  } cases[] = {{false, 1.0f}, {true, 1.0f}, {false, 39.37007874015748f}};
  for (const auto& c : cases) {
    // The same file name is used each round; Open replaces the previous document.
    const std::string path = (dir.path() / "all.wrl").string();
    CVRMLFile file;
    file.SetUseVrmlOrientation(c.orientation);
    file.SetDoubleSidedFaces(true);
    ASSERT_TRUE(file.Open(Utf8ToUtf16(path), u"Meters", c.factor));
    WriteEveryConstruct(file);
    ASSERT_TRUE(file.Close(false));
    const CheckResult check = RunCheck(path);
    EXPECT_EQ(check.exitCode, 0) << check.output;
    // The counts follow from WriteEveryConstruct. Five faces and four edges make nine Shapes: one
    // edge is in the model, one in each of the two Chair 1 definitions, and one in Lamp. Five
    // viewpoints are written beside them.
    EXPECT_NE(check.output.find("Shape=9 IndexedFaceSet=5 IndexedLineSet=4 Viewpoint=5"), std::string::npos)
        << check.output;
  }
}

// The check itself must catch what a faulty writer would produce.
TEST_F(ParseCheckTest, CheckerRejectsBrokenDocuments) {
  // Each text breaks one rule: a DEF without a name, unescaped quotes in a string, USE of a name
  // never defined, unclosed brackets, and a VRML 1.0 header.
  const char* broken[] = {
      "#VRML V2.0 utf8\nGroup {\nchildren [DEF  Group {\nchildren [\n]\n}\n]\n}\n",
      "#VRML V2.0 utf8\nViewpoint {\ndescription \"a \"b\" c\"\n}\n",
      "#VRML V2.0 utf8\nShape {\nappearance USE COL_Missing\n}\n",
      "#VRML V2.0 utf8\nTransform {\nchildren [\n",
      "#VRML V1.0 ascii\nSeparator { }\n",
  };
  for (const char* text : broken) {
    const std::string path = (dir.path() / "broken.wrl").string();
    // The temporary stream is flushed and closed at the end of the statement, before the checker
    // reads the file.
    std::ofstream(path, std::ios::binary) << text;
    const CheckResult check = RunCheck(path);
    EXPECT_NE(check.exitCode, 0) << text;
    // The checker must also say why, with the word error in its output.
    EXPECT_NE(check.output.find("error"), std::string::npos) << check.output;
  }
}

}  // namespace
