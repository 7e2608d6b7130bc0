// The page beside an export, opened from the file system in headless
// Chromium: it draws the model from the document's first viewpoint as
// view3dscene draws the document, fills the view of a model without one,
// keeps the notch of a non-convex polygon, says so without WebGL, prints
// nothing on the console and asks the network for nothing. A test whose
// tool is missing (node, chromium, the viewer script or its packages) is
// skipped and says which; scripts/install-deps.sh installs them all.
// Pages of exported models are the host's (export --html) when it writes
// them; others, and all where it does not, come from page.mjs's maker.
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

const fs::path kSource = TSY_SOURCE_DIR;
const fs::path kViewer = fs::path(TSY_BINARY_DIR) / "share/tessary/tsyview.js";
const fs::path kChromium = "/usr/bin/chromium";

// A picture and what the page said while it was drawn.
struct Shot {
  std::string state;
  std::vector<std::string> complaints;  // console errors and warnings, requests
  std::string text;                     // what the page shows in words
  tessary::image::Pixels picture;
};

// Whether the pixel at (x, y) is (nearly) the black background.
bool Background(const tessary::image::Pixels& picture, int x, int y) {
  const std::size_t at = 4 * (static_cast<std::size_t>(y) * picture.width + x);
  return picture.rgba[at] + picture.rgba[at + 1] + picture.rgba[at + 2] < 3 * 8;
}

class Page : public ::testing::Test {
protected:
  void SetUp() override {
    node_ = FindTool("node");
    if (node_.empty()) GTEST_SKIP() << "node is not installed (Debian's nodejs; scripts/install-deps.sh)";
    if (!fs::exists(kSource / "web/node_modules/playwright-core/package.json"))
      GTEST_SKIP() << "the page's npm packages are not installed (npm ci --prefix web; scripts/install-deps.sh)";
    if (!fs::exists(kViewer)) GTEST_SKIP() << "the viewer script " << kViewer << " is not built (target tsyview)";
    if (!fs::exists(kChromium)) GTEST_SKIP() << "chromium is not installed (Debian's chromium; scripts/install-deps.sh)";
    fs::create_directories(dir / "prefs");
  }

  // Exports `model` with `flags` to `name` in the test's folder.
  fs::path Export(const fs::path& model, const std::string& flags, const std::string& name) {
    const std::string command = "cd " + Quoted(dir) + " && env -i PATH=/usr/bin:/bin LANG=C HOME=" + Quoted(dir) +
                                " TESSARY_CONFIG_HOME=" + Quoted(dir / "prefs") + " " TSY_BINARY_DIR "/bin/tessary" +
                                " export --no-dialog " + flags + " " + Quoted(model) + " " + name +
                                " >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return dir / name;
  }

  // Exports `model` to `name` with its page beside it: written by the host
  // when it writes pages (--html), else made here from the document.
  fs::path ExportPage(const fs::path& model, const std::string& flags, const std::string& name) {
    if (hostWritesPages_ < 0) {
      const Output help = RunShell(TSY_BINARY_DIR "/bin/tessary --help 2>&1");
      hostWritesPages_ = help.text.find("--html") != std::string::npos;
    }
    if (hostWritesPages_ == 0) return MakePage(Export(model, flags, name));
    fs::path page = Export(model, flags + " --html", name);
    return page.replace_extension(".html");
  }

  // The page of a document beside it, made as `tessary export --html` does.
  fs::path MakePage(const fs::path& document) {
    fs::path page = document;
    page.replace_extension(".html");
    const Output made = RunShell(node_ + " " + Quoted(kSource / "tests/page/page.mjs") + " make " + Quoted(document) +
                                 " " + Quoted(kViewer) + " " + Quoted(page) + " 2>&1");
    EXPECT_EQ(made.status, 0) << made.text;
    return page;
  }

  // Opens `page` in a window of 400 x 300 and takes its picture.
  Shot Open(const fs::path& page, const std::string& flags = "") {
    Shot shot;
    const fs::path png = dir / (page.stem().string() + ".png");
    const Output run = RunShell("timeout 120 " + node_ + " " + Quoted(kSource / "tests/page/page.mjs") + " shoot " +
                                Quoted(page) + " " + Quoted(png) + " 400 300 " + flags + " 2>&1");
    EXPECT_EQ(run.status, 0) << run.text;
    std::size_t start = 0;
    for (std::size_t end; (end = run.text.find('\n', start)) != std::string::npos; start = end + 1) {
      const std::string line = run.text.substr(start, end - start);
      if (line.starts_with("state=")) shot.state = line.substr(6, line.find(' ') - 6);
      else if (line.starts_with("text: ")) shot.text = line.substr(6);
      else if (line.starts_with("console.error") || line.starts_with("console.warning") || line.starts_with("request"))
        shot.complaints.push_back(line);
    }
    std::string warning;
    EXPECT_TRUE(tessary::image::ReadImage(png.string(), shot.picture, warning)) << run.text;
    return shot;
  }

  // The page drew the model and said nothing on the console.
  static void ExpectDrawnQuietly(const Shot& shot, const std::string& what) {
    EXPECT_EQ(shot.state, "drawn") << what << ": " << shot.text;
    for (const std::string& line : shot.complaints) ADD_FAILURE() << what << ": " << line;
    ASSERT_EQ(shot.picture.width, 400) << what;
    ASSERT_EQ(shot.picture.height, 300) << what;
  }

  const tsy_test::TempFolder folder{"tsy-page"};
  const fs::path dir = folder.path();
  std::string node_;
  int hostWritesPages_ = -1;
};

TEST_F(Page, CutsNonConvexPolygonsCornerForCorner) {
  const Output run = RunShell(node_ + " " + Quoted(kSource / "tests/page/cut-test.mjs") + " 2>&1");
  EXPECT_EQ(run.status, 0) << run.text;
}

// view3dscene's picture of `document` from its first viewpoint, 400 x 300,
// under a virtual X server of its own; false when it has none to give.
bool View3dscenePicture(const fs::path& document, const fs::path& png, tessary::image::Pixels& picture) {
  const std::string viewer = FindTool("view3dscene");
  const std::string xvfb = FindTool("Xvfb");
  if (viewer.empty() || xvfb.empty()) return false;
  int display = 0;
  for (display = 90 + static_cast<int>(::getpid() % 100); fs::exists("/tmp/.X11-unix/X" + std::to_string(display));)
    ++display;
  const pid_t server = ::fork();
  if (server < 0) return false;
  if (server == 0) {
    const std::string name = ":" + std::to_string(display);
    ::execl(xvfb.c_str(), xvfb.c_str(), name.c_str(), "-screen", "0", "800x600x24", "-nolisten", "tcp",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const fs::path socket = "/tmp/.X11-unix/X" + std::to_string(display);
  for (int i = 0; i < 100 && !fs::exists(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::string command = "DISPLAY=:" + std::to_string(display) + " timeout 60 " + viewer + " " +
                              Quoted(document) + " --no-sound --hide-extras --geometry 400x300 --screenshot 0 " +
                              Quoted(png) + " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  ::kill(server, SIGTERM);
  ::waitpid(server, nullptr, 0);
  std::string warning;
  return status == 0 && tessary::image::ReadImage(png.string(), picture, warning);
}

struct Region {
  const char* what;
  int x0, y0, x1, y1;
};

// Models with a viewpoint, their pages' pictures against view3dscene's
// picture of the default document: the same colours in regions of the
// model clear of its edges (view3dscene's own background is grey, the
// page's VRML's black, so the regions leave the background out).
TEST_F(Page, DrawsTheModelAsView3dsceneDoesFromTheFirstViewpoint) {
  fs::copy_file(kSource / "examples/house/textures/brick.png", dir / "brick.png");
  fs::copy_file(kSource / "tests/page/data/crate.obj", dir / "crate.obj");
  fs::copy_file(kSource / "tests/page/data/crate.mtl", dir / "crate.mtl");
  const fs::path house = kSource / "examples/house/house.tsym";
  const struct {
    const char* what;
    fs::path model;
    const char* flags;
    std::vector<Region> regions;
  } cases[] = {
      {"the bundled example", house, "--no-compact",
       {{"roof", 130, 112, 250, 132}, {"wall", 160, 150, 178, 205}, {"door", 186, 160, 204, 205},
        {"window", 115, 165, 145, 185}}},
      {"the bundled example, compact", house, "--compact",
       {{"roof", 130, 112, 250, 132}, {"wall", 160, 150, 178, 205}, {"door", 186, 160, 204, 205},
        {"window", 115, 165, 145, 185}}},
      {"an imported textured crate", dir / "crate.obj", "",
       {{"front", 110, 100, 290, 250}, {"top", 120, 50, 280, 62}}},
  };
  for (const auto& c : cases) {
    const std::string name = c.model.stem().string() + (std::string(c.flags) == "--compact" ? "-compact" : "");
    const fs::path page = ExportPage(c.model, c.flags, name + ".wrl");
    const fs::path document = fs::path(page).replace_extension(".wrl");
    const Shot shot = Open(page);
    ExpectDrawnQuietly(shot, c.what);
    if (shot.picture.width != 400) continue;
    tessary::image::Pixels reference;
    if (!View3dscenePicture(document, dir / (name + "-view3dscene.png"), reference)) {
      ADD_FAILURE() << "view3dscene (and Xvfb; scripts/install-deps.sh) made no picture of " << document;
      continue;
    }
    for (const Region& r : c.regions) {
      const auto want = Mean(reference, r.x0, r.y0, r.x1, r.y1);
      const auto got = Mean(shot.picture, r.x0, r.y0, r.x1, r.y1);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], 16.0) << c.what << ", " << r.what << ", channel " << k;
    }
  }
}

// Without a viewpoint the page frames the model: drawn in the middle, well
// over half the window's height or width, clear of its edges.
TEST_F(Page, FramesAModelWithoutAViewpoint) {
  const Shot shot = Open(ExportPage(kSource / "tests/importer/data/bunny.ply", "--no-cameras", "bunny.wrl"));
  ExpectDrawnQuietly(shot, "the bunny");
  if (shot.picture.width != 400) return;
  int x0 = 400, y0 = 300, x1 = -1, y1 = -1;
  for (int y = 0; y < 300; ++y) {
    for (int x = 0; x < 400; ++x) {
      if (Background(shot.picture, x, y)) continue;
      x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
  }
  ASSERT_GE(x1, 0) << "nothing drawn";
  EXPECT_TRUE(x1 - x0 > 200 || y1 - y0 > 150) << "drawn in " << x0 << ".." << x1 << " x " << y0 << ".." << y1;
  EXPECT_GT(x0, 0);
  EXPECT_GT(y0, 0);
  EXPECT_LT(x1, 399);
  EXPECT_LT(y1, 299);
  EXPECT_NEAR((x0 + x1) / 2.0, 200, 40);
  EXPECT_NEAR((y0 + y1) / 2.0, 150, 30);
}

// An L-shaped face in a set marked convex FALSE, seen straight on: both
// arms drawn, the notch empty. Written from the corner at (2,1), a fan of
// its corners would cover half the notch.
TEST_F(Page, NonConvexFaceKeepsItsNotch) {
  const fs::path document = dir / "l.wrl";
  std::ofstream(document) << R"(#VRML V2.0 utf8
Viewpoint { position 1 1 10 fieldOfView 0.5 description "Above" }
Shape {
  appearance Appearance { material Material { diffuseColor 0 0.8 0 } }
  geometry IndexedFaceSet {
    convex FALSE
    coord Coordinate { point [ 2 1 0, 1 1 0, 1 2 0, 0 2 0, 0 0 0, 2 0 0 ] }
    coordIndex [ 0 1 2 3 4 5 -1 ]
  }
}
)";
  const Shot shot = Open(MakePage(document));
  ExpectDrawnQuietly(shot, "the L");
  if (shot.picture.width != 400) return;
  // From 10 above with a vertical angle of 0.5, 150 pixels span 10 tan 0.25.
  const double unit = 150 / (10 * std::tan(0.25));
  const auto at = [unit](double x, double y) {
    return std::array<int, 2>{int(200 + (x - 1) * unit), int(150 - (y - 1) * unit)};
  };
  const struct {
    const char* what;
    double x, y;
    bool drawn;
  } points[] = {{"lower left", 0.5, 0.5, true},   {"lower right", 1.5, 0.5, true}, {"upper left", 0.5, 1.5, true},
                {"notch", 1.5, 1.5, false},       {"notch by the fan", 1.3, 1.2, false}};
  for (const auto& p : points) {
    const auto [x, y] = at(p.x, p.y);
    const auto colour = Mean(shot.picture, x - 3, y - 3, x + 4, y + 4);
    if (p.drawn) EXPECT_GT(colour[1], 100) << p.what << " not drawn";
    else EXPECT_LT(colour[1], 8) << p.what << " drawn";
  }
}

// Two viewpoints, each looking at a square of its own colour: the page
// starts at the first, lists both by description and moves to the one
// chosen. One viewpoint is listed too, to go back to.
TEST_F(Page, ViewpointMenuMovesTheCamera) {
  const auto write = [this](const std::string& name, const std::string& viewpoints) {
    const fs::path document = dir / name;
    std::ofstream(document) << "#VRML V2.0 utf8\n" << viewpoints << R"(
Shape {
  appearance Appearance { material Material { diffuseColor 1 0 0 } }
  geometry IndexedFaceSet { coord Coordinate { point [ -1 -1 0, 1 -1 0, 1 1 0, -1 1 0 ] } coordIndex [ 0 1 2 3 -1 ] }
}
Shape {
  appearance Appearance { material Material { diffuseColor 0 0 1 } }
  geometry IndexedFaceSet { coord Coordinate { point [ 99 -1 0, 101 -1 0, 101 1 0, 99 1 0 ] } coordIndex [ 0 1 2 3 -1 ] }
}
)";
    return MakePage(document);
  };
  const std::string red = "Viewpoint { position 0 0 10 description \"Red square\" }\n";
  const std::string blue = "Viewpoint { position 100 0 10 description \"Blue square\" }\n";
  const fs::path two = write("two.wrl", red + blue);
  const struct {
    const char* what;
    std::string choose;
    int channel;
  } cases[] = {{"first", "", 0}, {"second chosen", "--choose=1", 2}, {"first chosen back", "--choose=0", 0}};
  for (const auto& c : cases) {
    const Shot shot = Open(two, c.choose);
    ExpectDrawnQuietly(shot, c.what);
    if (shot.picture.width != 400) continue;
    EXPECT_EQ(shot.text, "Red square Blue square") << c.what;
    const auto middle = Mean(shot.picture, 190, 140, 210, 160);
    EXPECT_GT(middle[c.channel], 150) << c.what;
    EXPECT_LT(middle[2 - c.channel], 20) << c.what;
  }
  const Shot one = Open(write("one.wrl", blue));
  ExpectDrawnQuietly(one, "one viewpoint");
  EXPECT_EQ(one.text, "Blue square");
}

// Hundreds of shapes, one square each with an appearance they share, drawn
// as few (the page merges them): every square drawn where it is, those in
// a mirrored Transform too, seen from the side their faces turn to
// (solid TRUE: the back is not drawn), and the gaps between them empty.
TEST_F(Page, ManyShapesDrawnTogetherKeepTheirPlacesAndSides) {
  const fs::path document = dir / "grid.wrl";
  {
    std::ofstream out(document);
    out << "#VRML V2.0 utf8\nViewpoint { position 0 0 40 fieldOfView 0.8 }\n";
    const auto squares = [&out](bool first) {
      for (int row = 0; row < 24; ++row) {
        for (int column = 0; column < 12; ++column) {
          const double x = -12 + column + 0.25, y = -12 + row + 0.25;
          out << "Shape { appearance " << (first && row == 0 && column == 0 ? "DEF LOOK Appearance { material "
                                                                              "Material { diffuseColor 0 0.8 0 } }"
                                                                            : "USE LOOK")
              << " geometry IndexedFaceSet { solid TRUE coord Coordinate { point [ " << x << " " << y << " 0, "
              << x + 0.5 << " " << y << " 0, " << x + 0.5 << " " << y + 0.5 << " 0, " << x << " " << y + 0.5
              << " 0 ] } coordIndex [ 0 1 2 3 -1 ] } }\n";
        }
      }
    };
    squares(true);
    // The same squares mirrored to the right half: they still face +z.
    out << "Transform { scale -1 1 1 children [\n";
    squares(false);
    out << "] }\n";
  }
  const Shot shot = Open(MakePage(document));
  ExpectDrawnQuietly(shot, "the grid");
  if (shot.picture.width != 400) return;
  // From 40 above with a vertical angle of 0.8, 150 pixels span 40 tan 0.4.
  const double unit = 150 / (40 * std::tan(0.4));
  const auto colour = [&](double x, double y) {
    const int px = int(std::lround(200 + x * unit)), py = int(std::lround(150 - y * unit));
    return Mean(shot.picture, px, py, px + 1, py + 1)[1];
  };
  int missing = 0, filled = 0;
  for (int row = 0; row < 24; ++row) {
    for (int column = -12; column < 12; ++column) {
      missing += colour(column + 0.5, -12 + row + 0.5) < 100;
      filled += colour(column + 1, -12 + row + 0.5) > 8;  // between squares
    }
  }
  EXPECT_EQ(missing, 0) << "of 576 squares";
  EXPECT_EQ(filled, 0) << "of 576 gaps";
}

// Dragging with the mouse turns the model about its up axis: a small drag
// turns it a little (the view is not tipped onto another axis first, for a
// model drawn z up or one imported y up), a long one shows another side.
TEST_F(Page, DragTurnsTheModelAboutItsUpAxis) {
  fs::copy_file(kSource / "examples/house/textures/brick.png", dir / "brick.png");
  fs::copy_file(kSource / "tests/page/data/crate.obj", dir / "crate.obj");
  fs::copy_file(kSource / "tests/page/data/crate.mtl", dir / "crate.mtl");
  const fs::path pages[] = {ExportPage(kSource / "examples/house/house.tsym", "", "house.wrl"),
                            ExportPage(dir / "crate.obj", "", "crate.wrl")};
  // The share of pixels that are background in one picture and not in the other.
  const auto changed = [](const Shot& a, const Shot& b) {
    int count = 0;
    for (int y = 0; y < 300; ++y)
      for (int x = 0; x < 400; ++x) count += Background(a.picture, x, y) != Background(b.picture, x, y);
    return count / (400.0 * 300.0);
  };
  for (const fs::path& page : pages) {
    const Shot still = Open(page);
    const Shot little = Open(page, "--drag=3");
    const Shot far = Open(page, "--drag=60");
    ExpectDrawnQuietly(still, page.stem().string());
    ExpectDrawnQuietly(little, page.stem().string() + ", a small drag");
    ExpectDrawnQuietly(far, page.stem().string() + ", a long drag");
    if (still.picture.width != 400 || little.picture.width != 400 || far.picture.width != 400) continue;
    EXPECT_LT(changed(still, little), 0.02) << page.stem();
    EXPECT_GT(changed(still, far), 0.05) << page.stem();
  }
}

// A texture the page holds no image for (the host could not read it) is
// left off: the page draws the surface in its material and warns once,
// naming the texture.
TEST_F(Page, TextureWithoutAnImageShowsTheMaterial) {
  fs::copy_file(kSource / "examples/house/textures/brick.png", dir / "brick.png");
  fs::copy_file(kSource / "tests/page/data/crate.obj", dir / "crate.obj");
  fs::copy_file(kSource / "tests/page/data/crate.mtl", dir / "crate.mtl");
  const fs::path document = Export(dir / "crate.obj", "", "crate.wrl");
  fs::remove(dir / "brick.png");
  const Shot shot = Open(MakePage(document));  // the host would warn and leave it out too
  EXPECT_EQ(shot.state, "drawn") << shot.text;
  ASSERT_EQ(shot.complaints.size(), 1u);
  EXPECT_NE(shot.complaints[0].find("console.warning: "), std::string::npos) << shot.complaints[0];
  EXPECT_NE(shot.complaints[0].find("brick.png"), std::string::npos) << shot.complaints[0];
  if (shot.picture.width != 400) return;
  const auto front = Mean(shot.picture, 110, 100, 290, 250);
  EXPECT_GT(front[0], 100);
  EXPECT_NEAR(front[1], front[0], 4);
  EXPECT_NEAR(front[2], front[0], 4);
}

// Without WebGL the page says so in words and marks itself so.
TEST_F(Page, SaysSoWithoutWebGL) {
  const Shot shot = Open(ExportPage(kSource / "examples/house/house.tsym", "", "house.wrl"), "--disable-3d-apis");
  EXPECT_EQ(shot.state, "error");
  EXPECT_NE(shot.text.find("needs WebGL"), std::string::npos) << shot.text;
}

}  // namespace
