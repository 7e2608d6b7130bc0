// tessary check and export --verify: documents read back by an independent
// reader agree with their model in every form and option that changes what
// they show, and a document damaged by hand is reported as differing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ModelBuilder.h"
#include "TessaryProcess.h"
#include "TextureImage.h"
#include "tests/common/TempFolder.h"

namespace fs = std::filesystem;

namespace {

using tsytest::ReadFile;
using tsytest::Result;

const fs::path kHouse = fs::path(TSY_SOURCE_DIR) / "examples/house/house.tsym";

class CheckTest : public ::testing::Test {
protected:
  void SetUp() override { fs::create_directories(dir / "prefs"); }

  Result Run(const std::vector<std::string>& args) {
    const fs::path out = dir / ".stdout", err = dir / ".stderr";
    tsytest::SpawnOptions o;
    o.fallbacks = {"PATH=/usr/bin:/bin", "LANG=C", "HOME=" + dir.string(),
                   "TESSARY_CONFIG_HOME=" + (dir / "prefs").string()};
    o.dir = dir;
    o.out = out;
    o.err = err;
    Result r = tsytest::WaitTessary(tsytest::SpawnTessary(args, o), out, err);
    fs::remove(out);
    fs::remove(err);
    return r;
  }

  // What the walk has to get right to be compared with: a definition placed
  // three times (turned, mirrored, scaled), a face with a hole, a concave
  // face, an image, soft and loose edges, and what an export leaves out: a
  // hidden face, a face and a group on a hidden layer, a hidden edge.
  void MakeVariedModel() {
    tessary::ModelBuilder b;
    b.AddLayer("Hidden", false);
    tessary::EntitiesDesc& leg = b.AddDefinition("Leg").entities;
    leg.AddBox({0, 0, 0}, {1, 2, 5});
    leg.AddEdge({0, 0, 0}, {0, 0, 5}).soft = true;
    leg.AddEdge({0, 0, 5}, {3, 3, 9});
    b.Root().AddInstance("Leg", tessary::Translation(10, 0, 0) * tessary::RotationZ(30));
    b.Root().AddInstance("Leg", tessary::Translation(-10, 0, 0) * tessary::Scaling(-1, 1, 1));
    b.Root().AddInstance("Leg", tessary::Translation(0, 20, 0) * tessary::Scaling(2, 2, 0.5));
    b.Root().AddFace({{0, 0, 0}, {8, 0, 0}, {8, 8, 0}, {0, 8, 0}}, {{{2, 2, 0}, {2, 4, 0}, {4, 4, 0}, {4, 2, 0}}});
    b.Root().AddFace({{0, 0, 1}, {6, 0, 1}, {6, 2, 1}, {2, 2, 1}, {2, 6, 1}, {0, 6, 1}});
    b.Root().AddFace({{0, 0, 30}, {1, 0, 30}, {1, 1, 30}}).hidden = true;
    b.Root().AddFace({{0, 0, -30}, {1, 0, -30}, {1, 1, -30}}).layer = "Hidden";
    b.Root().AddGroup("Away", tessary::Translation(0, 0, 100)).layer = "Hidden";
    b.Root().groups.back().entities.AddBox({0, 0, 0}, {1, 1, 1});
    b.Root().AddEdge({-5, -5, 0}, {-5, -5, 40}).hidden = true;
    tessary::image::Pixels sign;
    sign.width = sign.height = 2;
    sign.rgba.assign(16, 200);
    ASSERT_TRUE(tessary::image::WriteImage(sign, tessary::image::ImageFormat::Png, (dir / "sign.png").string()));
    b.Root().AddImage("sign.png", 4, 3, tessary::Translation(0, -6, 2));
    ASSERT_TRUE(b.Save((dir / "varied.tsym").string()));
  }

  const tsy_test::TempFolder folder{"tsy-check"};
  const fs::path dir = folder.path();
};

// Every form, and every option that changes what the document shows, read
// back agrees with the model when checked with the flags it was exported
// with; checked with other flags, it does not.
TEST_F(CheckTest, ExportsAgreeWithTheirModel) {
  MakeVariedModel();
  struct Case {
    std::vector<std::string> exportFlags, checkFlags;
    bool agrees;
  };
  const std::vector<Case> cases = {
      {{}, {}, true},
      {{"--compact"}, {}, true},
      {{"--vrml-orientation"}, {"--vrml-orientation"}, true},
      {{"--compact", "--vrml-orientation"}, {"--vrml-orientation"}, true},
      {{"--no-double-sided"}, {}, true},
      {{"--no-edges"}, {"--no-edges"}, true},
      {{"--mirrored-components", "--no-textures"}, {}, true},
      {{"--vrml-orientation"}, {}, false},
      {{"--no-edges"}, {}, false},
  };
  for (const fs::path& model : {kHouse, dir / "varied.tsym"}) {
    for (const std::string name : {"out.wrl", "out.wrz"}) {
      for (const Case& c : cases) {
        std::string flags;
        for (const std::string& f : c.exportFlags) flags += f + " ";
        SCOPED_TRACE(model.filename().string() + " " + name + " " + flags);
        std::vector<std::string> args{"export", "-q"};
        args.insert(args.end(), c.exportFlags.begin(), c.exportFlags.end());
        args.insert(args.end(), {model.string(), name});
        ASSERT_EQ(Run(args).status, 0);
        args = {"check"};
        args.insert(args.end(), c.checkFlags.begin(), c.checkFlags.end());
        args.insert(args.end(), {name, model.string()});
        const Result r = Run(args);
        EXPECT_EQ(r.status, c.agrees ? 0 : 1) << r.out << r.err;
        EXPECT_EQ(r.out.rfind(name + (c.agrees ? ": ok (triangles " : ": differs: "), 0), 0u) << r.out;
      }
    }
  }
}

// export --verify runs the check after writing: one line, exit 0; the
// check without a model only reads the document and its textures.
TEST_F(CheckTest, VerifyOnExport) {
  Result r = Run({"export", "--verify", kHouse.string(), "house.wrl"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Check: house.wrl: ok (triangles 376, area "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(", 5 textures; points within 0.00245)\n"), std::string::npos) << r.out;
  r = Run({"check", "house.wrl"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "house.wrl: ok (reads; 5 textures present and decodable)\n");
  fs::remove(dir / "Oak.jpg");
  r = Run({"check", "house.wrl", "house.wrl"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "house.wrl: differs: texture Oak.jpg is missing\nhouse.wrl: differs: texture Oak.jpg is missing\n");
  fs::create_directories(dir / "all");
  fs::copy_file(kHouse, dir / "again.tsym");
  fs::copy(kHouse.parent_path() / "textures", dir / "textures");
  r = Run({"export", "--verify", "-j", "2", kHouse.string(), "again.tsym", "--output-dir", "all"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("2 of 2 models written, 2 checked against their models"), std::string::npos) << r.out;

  // A face that crosses itself: the reader fills it otherwise than the host
  // triangulates it. The document stays written; exit 5, and a batch names
  // the models.
  tessary::ModelBuilder b;
  b.Root().AddFace({{0, 0, 0}, {4, 4, 0}, {4, 0, 0}, {0, 4, 0}});
  ASSERT_TRUE(b.Save((dir / "bow.tsym").string()));
  r = Run({"export", "-q", "--verify", "bow.tsym", "bow.wrl"});
  EXPECT_EQ(r.status, 5);
  EXPECT_TRUE(fs::exists(dir / "bow.wrl"));
  EXPECT_EQ(r.err.rfind("tessary: check: bow.wrl: differs: triangle sides ", 0), 0u) << r.err;
  // A texture the export could not read: the document names none, though a
  // face of the model is textured.
  tessary::ModelBuilder t;
  t.AddTexturedMaterial("Checker", "checker.png", 10, 10);
  t.Root().AddFace({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}).front = "Checker";
  ASSERT_TRUE(t.Save((dir / "textured.tsym").string()));
  std::ofstream(dir / "checker.png") << "not an image";
  r = Run({"export", "-q", "--verify", "textured.tsym", "textured.wrl"});
  EXPECT_EQ(r.status, 5);
  EXPECT_NE(r.err.find("tessary: check: textured.wrl: differs: 1 face of the model is textured, but the document "
                       "names no texture\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(Run({"export", "-q", "--verify", "--no-textures", "textured.tsym", "textured.wrl"}).status, 0);

  fs::copy_file(dir / "bow.tsym", dir / "tie.tsym");
  r = Run({"export", "--verify", "bow.tsym", "tie.tsym", "again.tsym", "--output-dir", "all"});
  EXPECT_EQ(r.status, 5) << r.err;
  EXPECT_NE(r.out.find("3 of 3 models written, 1 checked against its model, 2 differ from their models: bow.tsym "
                       "tie.tsym\n"),
            std::string::npos)
      << r.out;
}

// A document damaged by hand differs from its model (or does not read), and
// the line says where.
TEST_F(CheckTest, DamagedDocumentsDiffer) {
  struct Case {
    const char* damage;
    std::function<void(std::string& document)> edit;
    const char* removed;  // a texture file taken away, or cut short
    bool truncate;
    const char* says;
  };
  const auto replaceFirst = [](const std::string& from, const std::string& to) {
    return [from, to](std::string& text) {
      const std::size_t at = text.find(from);
      ASSERT_NE(at, std::string::npos) << from;
      text.replace(at, from.size(), to);
    };
  };
  const std::vector<Case> cases = {
      {"a point moved", replaceFirst("-12 -12 102,", "-12 -12 102.01,"), nullptr, false,
       "1 point lies off the model, at (-12 -12 102.01)"},
      {"a point moved out", replaceFirst("-12 -12 102,", "-12 -12 302,"), nullptr, false, "box ["},
      {"a face removed", replaceFirst("coordIndex [\n0\n1\n2\n3\n-1\n", "coordIndex [\n"), nullptr, false,
       "differs: triangle sides 750 against 752 in the model"},
      {"an edge removed", replaceFirst("coordIndex [ 0 1 -1]", "coordIndex [ ]"), nullptr,
       false, "line segments 417 against 418 in the model"},
      {"a texture deleted", nullptr, "Brick.png", false, "differs: texture Brick.png is missing"},
      {"a texture cut short", nullptr, "Oak.jpg", true, "differs: texture Oak.jpg does not decode: "},
      {"a syntax error", replaceFirst("coordIndex [", "coordIndex [ {"), nullptr, false, ": unreadable: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.damage);
    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");
    ASSERT_EQ(Run({"export", "-q", kHouse.string(), "out/house.wrl"}).status, 0);
    if (c.edit) {
      std::string text = ReadFile(dir / "out/house.wrl");
      c.edit(text);
      std::ofstream(dir / "out/house.wrl", std::ios::binary | std::ios::trunc) << text;
    }
    if (c.removed != nullptr && !c.truncate) fs::remove(dir / "out" / c.removed);
    if (c.removed != nullptr && c.truncate) fs::resize_file(dir / "out" / c.removed, fs::file_size(dir / "out" / c.removed) / 2);
    const Result r = Run({"check", "out/house.wrl", kHouse.string()});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out.rfind("out/house.wrl: ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  }
}

// How far the check lets a point move is how far the export's rounding can
// move it: no further (a compact document's trimmed numbers show fewer
// decimals than it kept, and it keeps its points within a millionth of the
// model's size through an instance's scale), and no less (in the default
// form an instance's scale multiplies the rounding of its points, and its
// translation is rounded too).
TEST_F(CheckTest, ToleranceFollowsTheRounding) {
  tessary::ModelBuilder part;  // 2 x 1 x 0.5 mm in metres: "0.0005" shows 4 of the 9 decimals kept
  part.Root().AddBox({0, 0, 0}, {0.002, 0.001, 0.0005});
  ASSERT_TRUE(part.Save((dir / "part.tsym").string()));
  tessary::ModelBuilder placed;  // points 0.4 thousandths off the default form's grid, scaled 3 times
  placed.AddDefinition("Block").entities.AddBox({0.0004, 0, 0}, {1.0004, 1, 1});
  placed.Root().AddInstance("Block", tessary::Translation(0.0004, 0, 0) * tessary::Scaling(3, 3, 3));
  ASSERT_TRUE(placed.Save((dir / "placed.tsym").string()));
  tessary::ModelBuilder grown;  // a small part placed 20 times larger: its rounding grows with it
  grown.AddDefinition("Part").entities.AddBox({0.01234567, 0.02345678, 0.03456789}, {0.05678912, 0.06789123, 0.07891234});
  grown.Root().AddInstance("Part", tessary::Translation(0.1234567, 0.7654321, 0) * tessary::Scaling(20, 20, 20));
  ASSERT_TRUE(grown.Save((dir / "grown.tsym").string()));
  tessary::ModelBuilder nudged;  // a part placed 0.4 mm off, which a placement of none would lose
  nudged.AddDefinition("Part").entities.AddBox({0, 0, 0}, {0.002, 0.001, 0.0005});
  nudged.Root().AddInstance("Part", tessary::Translation(0.0004, 0.0004, 0.0004));
  nudged.Root().AddInstance("Part", tessary::Translation(0.5, 0, 0));
  ASSERT_TRUE(nudged.Save((dir / "nudged.tsym").string()));
  struct Case {
    const char* model;
    std::vector<std::string> exportFlags, checkFlags;
    bool scaled;  // the whole document scaled by 1.001 by hand
    bool agrees;
  };
  const std::vector<Case> cases = {
      {"part.tsym", {"--compact"}, {}, false, true},
      {"part.tsym", {"--compact"}, {"--compact"}, false, true},
      {"part.tsym", {"--compact"}, {}, true, false},
      {"part.tsym", {"--compact"}, {"--compact"}, true, false},
      {"placed.tsym", {}, {}, false, true},
      {"placed.tsym", {"--compact"}, {"--compact"}, false, true},
      {"placed.tsym", {}, {}, true, false},
      {"grown.tsym", {"--compact"}, {"--compact"}, false, true},
      {"grown.tsym", {"--compact"}, {"--compact"}, true, false},
      {"nudged.tsym", {"--compact"}, {"--compact"}, false, true},
      {"nudged.tsym", {"--precision", "5"}, {"--precision", "5"}, false, true},
  };
  for (const Case& c : cases) {
    std::string what = c.model;
    for (const std::string& f : c.exportFlags) what += " " + f;
    SCOPED_TRACE(what + (c.scaled ? " scaled" : ""));
    std::vector<std::string> args{"export", "-q"};
    args.insert(args.end(), c.exportFlags.begin(), c.exportFlags.end());
    args.insert(args.end(), {c.model, "out.wrl"});
    ASSERT_EQ(Run(args).status, 0);
    if (c.scaled) {
      std::string text = ReadFile(dir / "out.wrl");
      const std::string header = "#VRML V2.0 utf8\n";
      ASSERT_EQ(text.rfind(header, 0), 0u);
      text = header + "Transform { scale 1.001 1.001 1.001 children [\n" + text.substr(header.size()) + "\n] }\n";
      std::ofstream(dir / "out.wrl", std::ios::binary | std::ios::trunc) << text;
    }
    args = {"check"};
    args.insert(args.end(), c.checkFlags.begin(), c.checkFlags.end());
    args.insert(args.end(), {"out.wrl", c.model});
    const Result r = Run(args);
    EXPECT_EQ(r.status, c.agrees ? 0 : 1) << r.out << r.err;
  }
}

TEST_F(CheckTest, UsageErrors) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"check"}, {"check", "a.wrl", "b.tsym", "c"}, {"check", "--bogus", "a.wrl"},
        {"check", "--tolerance", "-1", "a.wrl"}, {"check", "--precision", "x", "a.wrl"}, {"check", "a.wrl", "b.wrl", "c.tsym"}}) {
    EXPECT_EQ(Run(args).status, 2) << args.back();
  }
  const Result r = Run({"check", "missing.wrl"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.rfind("missing.wrl: unreadable: ", 0), 0u) << r.out;
}

}  // namespace
