// Files on disk: texture files stay inside the output's folder, and a
// cancelled run leaves the files that were there; the independent VRML
// reader accepts every golden document and the export of every bundled
// example.
#include <cstdio>

#include <sys/wait.h>

#include "TextureImage.h"
#include "tests/walkgeo/ExportHarness.h"

namespace walkgeo_test {
namespace {

// Four pixels of four channels with every byte 128; only a readable PNG is needed, not any
// particular picture.
void WritePng(const fs::path& path) {
  tessary::image::Pixels pixels;
  pixels.width = pixels.height = 2;
  pixels.rgba.assign(16, 128);
  ASSERT_TRUE(tessary::image::WriteImage(pixels, tessary::image::ImageFormat::Png, path.string()));
}

// Three faces, each with its own texture.
tessary::ModelBuilder ThreeTextures(const fs::path& sources) {
  // The source PNG of each material is written into `sources` before the material names it, and
  // the three triangles sit at x = 0, 2 and 4 so that none touch.
  tessary::ModelBuilder b;
  for (int i = 0; i < 3; ++i) {
    const std::string name = "T" + std::to_string(i);
    WritePng(sources / (name + ".png"));
    b.AddTexturedMaterial(name, (sources / (name + ".png")).string(), 1, 1);
    b.Root().AddFace({{2.0 * i, 0, 0}, {2.0 * i + 1, 0, 0}, {2.0 * i + 1, 1, 0}}).front = name;
  }
  return b;
}

// Paths come back relative to `folder` and sorted, so comparisons with an expected list do not
// depend on the order the directory is walked in.
std::vector<std::string> FilesBelow(const fs::path& folder) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), folder).string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(TextureFiles, CancelledRunLeavesTheEarlierFiles) {
  const fs::path folder = ScratchFolder();
  const fs::path model = SaveModel(ThreeTextures(folder), folder);
  // An earlier export's document and one of its textures.
  fs::create_directories(folder / "out");
  std::ofstream(folder / "out/model.wrl") << "earlier";
  std::ofstream(folder / "out/T0.png") << "earlier texture";
  // The counting pass is not stepped; the walk stops after two faces, whose
  // textures were written by then.
  tsy_test::CProgress stop(2);
  const VrmlRun run = ExportToVrml(model, folder, Options{}, &stop);
  EXPECT_FALSE(run.result);
  EXPECT_EQ(stop.steps, 2);
  // Nothing the cancelled run wrote remains: the folder holds exactly the two earlier files, with
  // their earlier bytes.
  EXPECT_EQ(FilesBelow(folder / "out"), (std::vector<std::string>{"T0.png", "model.wrl"}));
  EXPECT_EQ(run.text, "earlier");
  EXPECT_EQ(ReadFile(folder / "out/T0.png"), "earlier texture");
  // The same model, not cancelled, writes all three; the earlier texture of
  // other bytes stays, and this run's goes beside it under a free name.
  const VrmlRun full = ExportToVrml(model, folder, Options{});
  EXPECT_TRUE(full.result);
  // T0.png already exists with other bytes, so this run's T0 texture gets the suffix _1 and the
  // document points at that name instead.
  EXPECT_EQ(full.besideOutput, (std::vector<std::string>{"T0.png", "T0_1.png", "T1.png", "T2.png"}));
  // rfind with position 0 matches only at the start, so these are starts-with checks.
  EXPECT_EQ(full.text.rfind("#VRML V2.0 utf8\n", 0), 0u);
  EXPECT_NE(full.text.find("url [\"T0_1.png\"]"), std::string::npos);
  EXPECT_EQ(ReadFile(folder / "out/T0.png"), "earlier texture");
  EXPECT_EQ(ReadFile(folder / "out/T0_1.png").rfind("\x89PNG", 0), 0u);
  // Each textured appearance counts once as a material and once as a texture.
  EXPECT_EQ(GetVRMLStats()->materials, 3u);
  EXPECT_EQ(GetVRMLStats()->textures, 3u);
  EXPECT_EQ(GetVRMLStats()->vrmlTextures, 3u);
}

// A writer whose appearance names try to climb out of the output folder.
class CClimbingNames : public CVRMLFile {
public:
  // After the base name is made, textured names get a prefix that climbs two folders, T1 also
  // climbs with backslashes, and T2 becomes a bare "..", whatever the base produced.
  ostra_ustring& MakeMaterialName(ostra_ustring& out, const ostra_ustring& name, bool textured) override {
    CVRMLFile::MakeMaterialName(out, name, textured);
    if (textured) out = u"TEX_../../" + name + (name == u"T1" ? u"\\..\\x" : u"");
    if (name == u"T2") out = u"TEX_..";
    return out;
  }
};

TEST(TextureFiles, NamesCannotLeaveTheOutputFolder) {
  const fs::path folder = ScratchFolder();
  fs::create_directories(folder / "sources");
  const fs::path model = SaveModel(ThreeTextures(folder / "sources"), folder);
  const fs::path out = folder / "deep" / "out";
  fs::create_directories(out);
  CClimbingNames file;
  CTestExporter walker(Options{});
  walker.SetOutput(&file, nullptr);
  tsy_test::CProgress never;
  ASSERT_TRUE(walker.Export(ostra::utils::Utf8ToUtf16(model.string()),
                            ostra::utils::Utf8ToUtf16((out / "model.wrl").string()), &never));
  const std::vector<std::string> sources = {"sources/T0.png", "sources/T1.png", "sources/T2.png"};
  std::vector<std::string> expected = {"deep/out/.._.._T0.png", "deep/out/.._.._T1_.._x.png",
                                       "deep/out/...png", "deep/out/model.wrl", "model.tsym"};
  expected.insert(expected.end(), sources.begin(), sources.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(FilesBelow(folder), expected);
}

TEST(TextureFiles, SplitPath) {
  struct Case {
    const char16_t* path;
    const char16_t *directory, *stem, *extension;
  };
  // Both separators count, only the last dot after the last separator starts the extension, so
  // dir.d/noext has none, and an empty path gives three empty parts.
  const Case cases[] = {
      {u"C:\\maps/brick.png", u"C:\\maps/", u"brick", u".png"},
      {u"/a\\b.c\\photo.jpeg", u"/a\\b.c\\", u"photo", u".jpeg"},
      {u"dir.d/noext", u"dir.d/", u"noext", u""},
      {u"scan.JPG", u"", u"scan", u".JPG"},
      {u"archive.tar.gz", u"", u"archive.tar", u".gz"},
      {u"", u"", u"", u""},
  };
  for (const Case& c : cases) {
    const CTsyPathParts parts = CTestExporter::SplitPath(c.path);
    EXPECT_EQ(parts.directory, c.directory);
    EXPECT_EQ(parts.stem, c.stem);
    EXPECT_EQ(parts.extension, c.extension);
  }
}

// ---- The independent reader --------------------------------------------------

struct CheckResult {
  int exitCode = -1;
  std::string output;
};

// Without the reader built, exitCode stays -1 and output stays empty.
CheckResult RunVrmlCheck(const std::vector<fs::path>& files) {
  CheckResult result;
#ifndef TSY_VRMLCHECK
  (void)files;
  return result;
#else
  // Each path is single-quoted for the shell, and stderr is merged into the captured output so
  // failures show the reader's messages.
  std::string command = std::string("'") + TSY_VRMLCHECK + "'";
  for (const fs::path& file : files) command += " '" + file.string() + "'";
  command += " 2>&1";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char chunk[512];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) result.output.append(chunk, n);
  const int status = pclose(pipe);
  // A run ended by a signal, not a normal exit, is reported as -1.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
#endif
}

// Without the reader (libcoin-dev missing) the checks below are skipped.
#ifndef TSY_VRMLCHECK
#define SKIP_WITHOUT_READER() GTEST_SKIP() << "vrmlcheck not built"
#else
// With the reader built, the macro is a no-op statement so a trailing semicolon stays valid.
#define SKIP_WITHOUT_READER() (void)0
#endif

TEST(IndependentReader, ReadsEveryGoldenDocument) {
  SKIP_WITHOUT_READER();
  std::vector<fs::path> files;
  // Every file in the golden folder goes to one reader run, which must exit with 0.
  for (const auto& entry : fs::directory_iterator(fs::path(TSY_SOURCE_DIR) / "tests/walkgeo/golden")) {
    files.push_back(entry.path());
  }
  ASSERT_FALSE(files.empty());
  const CheckResult result = RunVrmlCheck(files);
  EXPECT_EQ(result.exitCode, 0) << result.output;
}

TEST(IndependentReader, ReadsTheExportOfEveryBundledExample) {
  SKIP_WITHOUT_READER();
  std::vector<fs::path> models;
  for (const auto& entry : fs::recursive_directory_iterator(fs::path(TSY_SOURCE_DIR) / "examples")) {
    if (entry.path().extension() == ".tsym") models.push_back(entry.path());
  }
  ASSERT_FALSE(models.empty());
  const fs::path folder = ScratchFolder();
  Options options;
  options.edges = true;
  options.cameras = true;
  // Edges, cameras and double-sided faces are all turned on so the documents carry every kind of
  // node the writer makes.
  options.doubleSided = true;
  for (const fs::path& model : models) {
    SCOPED_TRACE(model.string());
    for (const bool compact : {false, true}) {
      for (const bool yUp : {false, true}) {
        options.vrmlOrientation = yUp;
        options.compact = compact;
        // Each of the four variants gets its own folder, so no run overwrites another's document
        // or textures.
        const fs::path place =
            folder / (model.stem().string() + (yUp ? "-y" : "-z") + (compact ? "-compact" : ""));
        const VrmlRun run = ExportToVrml(model, place, options);
        ASSERT_TRUE(run.result);
        const CheckResult result = RunVrmlCheck({run.output});
        EXPECT_EQ(result.exitCode, 0) << result.output;
        // The reader's report must mention a Viewpoint, and must not contain "Shape=0 " or
        // "IndexedFaceSet=0 ", so a document with none of these nodes fails.
        EXPECT_NE(result.output.find("Viewpoint="), std::string::npos) << result.output;
        EXPECT_EQ(result.output.find("Shape=0 "), std::string::npos) << result.output;
        EXPECT_EQ(result.output.find("IndexedFaceSet=0 "), std::string::npos) << result.output;
      }
    }
  }
}

}  // namespace
}  // namespace walkgeo_test
