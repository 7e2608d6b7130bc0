// The compact document of the bundled example in viewers other than Coin:
// three.js's VRMLLoader (run with Node) reads it without error and builds
// the scene Coin reads, Blender's importer and VTK's find every face Coin
// finds, and view3dscene (under a virtual X server) draws the same picture
// from its viewpoint as it does for the default document. A test whose tool
// is missing is skipped and says which.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TextureImage.h"
#include "tests/common/Pictures.h"
#include "tests/common/Shell.h"
#include "tests/common/TempFolder.h"

namespace fs = std::filesystem;

namespace {

using tsy_test::FindTool;
using tsy_test::Mean;
using tsy_test::Quoted;
using tsy_test::RunShell;
using Output = tsy_test::ShellOutput;

class Viewers : public ::testing::Test {
protected:
  void SetUp() override { fs::create_directories(dir / "prefs"); }

  // Exports `model` (by default the bundled example) with `flags` to `name`
  // in the test's folder.
  fs::path Export(const std::string& flags, const std::string& name,
                  const fs::path& model = fs::path(TSY_SOURCE_DIR) / "examples/house/house.tsym") {
    const std::string command = "cd " + Quoted(dir) + " && env -i PATH=/usr/bin:/bin LANG=C HOME=" + Quoted(dir) +
                                " TESSARY_CONFIG_HOME=" + Quoted(dir / "prefs") + " " TSY_BINARY_DIR "/bin/tessary" +
                                " export --no-dialog " + flags + " " + Quoted(model) + " " + name +
                                " >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return dir / name;
  }

#ifdef TSY_VRMLCHECK
  // What Coin measures in `document` read with every face set solid, each
  // face counted once, as the lenient readers count them.
  Output CoinOnceSided(const fs::path& document) {
    std::ifstream in(document);
    std::stringstream text;
    text << in.rdbuf();
    std::string once = text.str();
    for (std::size_t p = 0; (p = once.find("solid FALSE", p)) != std::string::npos;) once.replace(p, 11, "solid TRUE ");
    const fs::path onceSided = dir / "once.wrl";
    std::ofstream(onceSided) << once;
    return RunShell(std::string(TSY_VRMLCHECK) + " --measure " + Quoted(onceSided));
  }
#endif

  const tsy_test::TempFolder folder{"tsy-viewers"};
  const fs::path dir = folder.path();
};

// "bbox=x0,y0,z0,x1,y1,z1" of a checker's line, as six numbers.
std::vector<double> Box(const std::string& line) {
  std::vector<double> box;
  const std::size_t at = line.find("bbox=");
  if (at == std::string::npos) return box;
  const char* p = line.c_str() + at + 5;
  for (int i = 0; i < 6; ++i) {
    char* end = nullptr;
    box.push_back(std::strtod(p, &end));
    if (end == p) return {};
    p = *end == ',' ? end + 1 : end;
  }
  return box;
}

TEST_F(Viewers, ThreeJsReadsTheCompactExample) {
  const std::string node = FindTool("node");
  const fs::path three = TSY_THREE_DIR;
  if (node.empty()) GTEST_SKIP() << "node is not installed (Debian's nodejs; scripts/install-deps.sh)";
  if (!fs::exists(three / "examples/jsm/loaders/VRMLLoader.js"))
    GTEST_SKIP() << "three.js is not installed at " << three << " (npm three; scripts/install-deps.sh)";
  const fs::path document = Export("--compact", "house.wrl");
  const fs::path script = fs::path(TSY_SOURCE_DIR) / "tests/viewers/threejs-read.mjs";
  const Output read = RunShell(node + " " + Quoted(script) + " " + Quoted(three) + " " + Quoted(document) + " 2>&1");
  ASSERT_EQ(read.status, 0) << read.text;
  EXPECT_NE(read.text.find(" meshes="), std::string::npos) << read.text;
  EXPECT_EQ(read.text.find(" triangles=0 "), std::string::npos) << read.text;
  EXPECT_EQ(read.text.find(" segments=0 "), std::string::npos) << read.text;
#ifdef TSY_VRMLCHECK
  // The scene three.js built spans the box Coin reads.
  const Output coin = RunShell(std::string(TSY_VRMLCHECK) + " --measure " + Quoted(document));
  ASSERT_EQ(coin.status, 0);
  const std::vector<double> expected = Box(coin.text), got = Box(read.text);
  ASSERT_EQ(expected.size(), 6u) << coin.text;
  ASSERT_EQ(got.size(), 6u) << read.text;
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(got[i], expected[i], 1e-4 * (1 + std::fabs(expected[i]))) << read.text;
#endif
}

// The number after "name=" in a reader's line; NaN when there is none.
double Field(const std::string& line, const std::string& name) {
  const std::size_t at = line.find(" " + name + "=");
  return at == std::string::npos ? std::nan("") : std::strtod(line.c_str() + at + name.size() + 2, nullptr);
}

TEST_F(Viewers, BlenderFindsEveryFaceOfTheCompactExample) {
  const std::string blender = FindTool("blender");
  if (blender.empty()) GTEST_SKIP() << "blender is not installed (Debian's blender)";
#ifndef TSY_VRMLCHECK
  GTEST_SKIP() << "no Coin reader (vrmlcheck) to compare with";
#else
  // Debian's Blender reads only gzip-compressed documents; Coin reads the
  // same document written plain.
  const fs::path packed = Export("--compact", "house.wrz");
  const fs::path plain = Export("--compact", "house.wrl");
  const fs::path script = fs::path(TSY_SOURCE_DIR) / "tests/viewers/blender-read.py";
  const Output read = RunShell("timeout 120 " + blender + " -b --factory-startup --python " + Quoted(script) +
                               " -- " + Quoted(packed) + " 2>&1");
  ASSERT_EQ(read.status, 0) << read.text;
  const std::size_t at = read.text.find("RESULT ");
  ASSERT_NE(at, std::string::npos) << read.text;
  const std::string line = read.text.substr(at, read.text.find('\n', at) - at);
  EXPECT_GT(Field(line, "faces"), 0) << line;

  // Blender takes no notice of solid FALSE and counts each face once, as
  // Coin does with every set solid.
  const Output coin = CoinOnceSided(plain);
  ASSERT_EQ(coin.status, 0) << coin.text;
  const double area = Field(coin.text, "area");
  EXPECT_NEAR(Field(line, "area"), area, 1e-6 * area) << line << "\n" << coin.text;
  const std::vector<double> expected = Box(coin.text), got = Box(line);
  ASSERT_EQ(expected.size(), 6u) << coin.text;
  ASSERT_EQ(got.size(), 6u) << line;
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(got[i], expected[i], 1e-4 * (1 + std::fabs(expected[i]))) << line;
#endif
}

// VTK's VRML importer (the reader ParaView's VRML import uses) finds the
// area, box and line length Coin finds in the compact documents of the
// bundled example and of an imported scan, and in the default document. It
// reads each face once, whatever solid says: Coin reads a copy with every set
// solid. It makes one actor of a group used again with USE, in either form,
// so it reads a copy with such uses written out.
TEST_F(Viewers, VtkFindsWhatCoinFinds) {
  std::string python;
  for (const std::string& candidate : {std::string("/usr/bin/python3"), FindTool("python3")}) {
    if (!candidate.empty() && RunShell(candidate + " -c 'import vtkmodules.vtkIOImport' 2>&1").status == 0) {
      python = candidate;
      break;
    }
  }
  if (python.empty()) GTEST_SKIP() << "VTK's Python modules are not installed (Debian's python3-vtk9; scripts/install-deps.sh)";
#ifndef TSY_VRMLCHECK
  GTEST_SKIP() << "no Coin reader (vrmlcheck) to compare with";
#else
  const fs::path scan = fs::path(TSY_SOURCE_DIR) / "tests/importer/data/bunny.ply";
  const fs::path documents[] = {Export("--compact", "house.wrl"), Export("--compact", "bunny.wrl", scan),
                                Export("--no-compact", "plain.wrl")};
  const fs::path script = fs::path(TSY_SOURCE_DIR) / "tests/viewers/vtk-read.py";
  for (const fs::path& document : documents) {
    SCOPED_TRACE(document.filename().string());
    const Output read = RunShell("timeout 300 " + python + " " + Quoted(script) + " --expand-uses " +
                                 Quoted(document) + " 2>&1");
    ASSERT_EQ(read.status, 0) << read.text;
    const std::size_t at = read.text.find("RESULT ");
    ASSERT_NE(at, std::string::npos) << read.text;
    const std::string line = read.text.substr(at, read.text.find('\n', at) - at);
    EXPECT_GT(Field(line, "triangles"), 0) << line;

    const Output coin = CoinOnceSided(document);
    ASSERT_EQ(coin.status, 0) << coin.text;
    for (const char* figure : {"area", "lines"}) {
      const double expected = Field(coin.text, figure);
      EXPECT_NEAR(Field(line, figure), expected, 1e-6 * expected) << figure << "\n" << line << "\n" << coin.text;
    }
    const std::vector<double> expected = Box(coin.text), got = Box(line);
    ASSERT_EQ(expected.size(), 6u) << coin.text;
    ASSERT_EQ(got.size(), 6u) << line;
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(got[i], expected[i], 1e-4 * (1 + std::fabs(expected[i]))) << line;
  }
#endif
}

// Blender's importer reads a list of numbers line by line and misreads one
// that holds a single number with nothing after it (a list written one index
// per line gives it no faces). The compact document never writes such a
// line, so that the check holds where Blender is not installed.
TEST_F(Viewers, CompactDocumentHasNoLineOfOneBareNumber) {
  std::ifstream in(Export("--compact", "house.wrl"));
  int lines = 0, bare = 0;
  std::string first;
  for (std::string line; std::getline(in, line); ++lines) {
    const std::size_t start = line.starts_with('-') ? 1 : 0;
    if (start < line.size() && line.find_first_not_of("0123456789", start) == std::string::npos) {
      if (bare++ == 0) first = "line " + std::to_string(lines + 1) + ": " + line;
    }
  }
  EXPECT_GT(lines, 100);
  EXPECT_EQ(bare, 0) << "the first is " << first;
}

TEST_F(Viewers, View3dsceneDrawsTheSamePicture) {
  const std::string viewer = FindTool("view3dscene");
  const std::string xvfb = FindTool("Xvfb");
  if (viewer.empty()) GTEST_SKIP() << "view3dscene is not installed (Debian's view3dscene; scripts/install-deps.sh)";
  if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed (Debian's xvfb; scripts/install-deps.sh)";
  const fs::path plain = Export("--no-compact", "plain.wrl");
  const fs::path compact = Export("--compact", "compact.wrl");

  // A virtual X server of this test's own, on a display number no other
  // server holds, ended by its process id.
  int display = 0;
  for (display = 90 + static_cast<int>(::getpid() % 100); fs::exists("/tmp/.X11-unix/X" + std::to_string(display));)
    ++display;
  const pid_t server = ::fork();
  ASSERT_GE(server, 0);
  if (server == 0) {
    const std::string name = ":" + std::to_string(display);
    ::execl(xvfb.c_str(), xvfb.c_str(), name.c_str(), "-screen", "0", "800x600x24", "-nolisten", "tcp",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const auto stopServer = [server] {
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
  };
  const fs::path socket = "/tmp/.X11-unix/X" + std::to_string(display);
  for (int i = 0; i < 100 && !fs::exists(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));

  tessary::image::Pixels pictures[2];
  const fs::path documents[2] = {plain, compact};
  for (int i = 0; i < 2; ++i) {
    const fs::path shot = dir / (documents[i].stem().string() + ".png");
    const std::string command = "DISPLAY=:" + std::to_string(display) + " timeout 60 " + viewer + " " +
                                Quoted(documents[i]) + " --no-sound --hide-extras --geometry 400x300 --screenshot 0 " +
                                Quoted(shot) + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    std::string warning;
    if (status != 0 || !tessary::image::ReadImage(shot.string(), pictures[i], warning)) {
      stopServer();
      FAIL() << "view3dscene made no picture of " << documents[i] << ": " << command;
    }
  }
  stopServer();
  ASSERT_EQ(pictures[0].width, 400);
  ASSERT_EQ(pictures[0].height, 300);
  ASSERT_EQ(pictures[1].width, 400);
  ASSERT_EQ(pictures[1].height, 300);

  // Regions of the house seen from the example's viewpoint, clear of its
  // edges: sky, roof, wall bricks, door, ground.
  const struct {
    const char* what;
    int x0, y0, x1, y1;
  } regions[] = {
      {"sky", 20, 20, 380, 80},      {"roof", 130, 112, 250, 132}, {"wall", 160, 150, 178, 205},
      {"door", 186, 160, 204, 205},  {"ground", 20, 260, 150, 290},
  };
  for (const auto& r : regions) {
    const auto want = Mean(pictures[0], r.x0, r.y0, r.x1, r.y1);
    const auto got = Mean(pictures[1], r.x0, r.y0, r.x1, r.y1);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 12.0) << r.what << ", channel " << c;
  }
  // Not two empty pictures: the door is red.
  const auto door = Mean(pictures[1], 186, 160, 204, 205);
  EXPECT_GT(door[0], door[1] + 60) << "the door is not red";
  // The path's edges, grey in the model, show grey on the dark ground in the
  // compact picture (the default document's unlit lines are black).
  const auto lit = [](const tessary::image::Pixels& picture) {
    int count = 0;
    for (int y = 215; y < 250; ++y) {
      for (int x = 165; x < 220; ++x) {
        const std::size_t at = 4 * (static_cast<std::size_t>(y) * picture.width + x);
        count += picture.rgba[at] + picture.rgba[at + 1] + picture.rgba[at + 2] > 3 * 100;
      }
    }
    return count;
  };
  EXPECT_GE(lit(pictures[1]), 20) << "no edge in its colour";
  EXPECT_LT(lit(pictures[0]), lit(pictures[1]));
}

}  // namespace
