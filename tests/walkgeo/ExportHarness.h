// Runs the model walker on models made with the host's model builder: through
// the real VRML writer into a scratch folder (for golden documents and the
// files beside them), or through a writer double that keeps every argument.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ModelBuilder.h"
#include "TextureImage.h"
#include "support/Progress.h"
#include "support/TsyStats.h"
#include "support/UString.h"
#include "vrml/TsyFile.h"
#include "vrml/VRMLFile.h"
#include "plugin/FixedOptions.h"
#include "tests/common/Progress.h"
#include "tests/common/RecordingFile.h"
#include "tests/common/TempFolder.h"
#include "walker/TsyExporter.h"

namespace walkgeo_test {

namespace fs = std::filesystem;
using ostra::utils::Point3d;
using ostra::utils::Vector3d;

// Options as the export run sets them, plus the user options and the few
// walker options the cases vary.
struct Options {
  bool doubleSided = false;
  bool cameras = false;
  bool edges = false;
  bool textures = true;
  bool vrmlOrientation = false;
  bool allowMirrored = true;
  bool yUp = false;
  bool neverTriangulate = false;
  bool triangulateAll = false;
  bool looseOnly = false;
  bool skipHidden = true;
  bool smoothNormals = true;
  bool merge = true;
  bool compact = false;
  std::uint32_t grouping = 0;
  std::uint32_t units = 1;
};

// A walker whose protected parts the tests may reach.
class CTestExporter : public CTsyExporter {
public:
  using CTsyExporter::SplitPath;

  explicit CTestExporter(const Options& o) {
    SetFixedOptions(*this);
    SetConvertToYUp(o.yUp);
    SetTriangulateAllFaces(o.triangulateAll);
    SetUnits(o.units);
    SetGeometryGroupingMode(o.grouping);
    SetExportLooseEdgesOnly(o.looseOnly);
    SetSkipHiddenEntities(o.skipHidden);
    SetSmoothVertexNormals(o.smoothNormals);
    SetNeverTriangulateFaces(o.neverTriangulate);
    SetExportDoubleSidedFaces(o.doubleSided);
    SetExportCameras(o.cameras);
    SetExportEdges(o.edges);
    SetExportTextureMaps(o.textures ? 1 : 0);
    SetAllowMirroredComponents(o.allowMirrored);
    SetMergeConnectedGeometry(o.merge);
  }
};

// A 4 x 4 checker image in the format the path names.
inline void WriteSourceImage(const fs::path& path) {
  tessary::image::Pixels pixels;
  pixels.width = pixels.height = 4;
  for (int i = 0; i < 16; ++i) {
    const std::uint8_t v = ((i / 4 + i % 4) % 2) ? 200 : 40;
    pixels.rgba.insert(pixels.rgba.end(), {v, static_cast<std::uint8_t>(v / 2), 30, 255});
  }
  std::string ext = path.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto format = ext == ".png"  ? tessary::image::ImageFormat::Png
                      : ext == ".tif" ? tessary::image::ImageFormat::Tiff
                      : ext == ".bmp" ? tessary::image::ImageFormat::Bmp
                                      : tessary::image::ImageFormat::Jpeg;
  ASSERT_TRUE(tessary::image::WriteImage(pixels, format, path.string())) << path;
}

// The square of side `size` with its lower corner at (x0, y0, z).
inline std::vector<tessary::Vec3> Square(double x0, double y0, double size, double z = 0.0) {
  return {{x0, y0, z}, {x0 + size, y0, z}, {x0 + size, y0 + size, z}, {x0, y0 + size, z}};
}

// A fresh scratch folder per test, named after it.
inline fs::path ScratchFolder() { return tsy_test::NewTestFolder("walkgeo_tests"); }

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline fs::path SaveModel(const tessary::ModelBuilder& builder, const fs::path& folder,
                          const std::string& name = "model") {
  const fs::path path = folder / (name + ".tsym");
  std::string error;
  EXPECT_TRUE(builder.Save(path.string(), &error)) << error;
  return path;
}

struct VrmlRun {
  bool result = false;
  std::string text;   // the output document ("" when none was left)
  fs::path output;    // path of the document
  std::vector<std::string> besideOutput;  // other files in the output folder, sorted
  std::uint32_t failedQueries = 0;       // host queries the run counted as failed
  std::string firstFailedQuery;          // the first one's name
};

// Exports `model` through a CVRMLFile into `folder`/out/model.wrl.
inline VrmlRun ExportToVrml(const fs::path& model, const fs::path& folder, const Options& options,
                            ostra::utils::IProgressCallback* progress = nullptr) {
  VrmlRun run;
  const fs::path out = folder / "out";
  fs::create_directories(out);
  run.output = out / "model.wrl";
  CVRMLFile file;
  file.SetDoubleSidedFaces(options.doubleSided);
  file.SetUseVrmlOrientation(options.vrmlOrientation);
  file.SetCompactGeometry(options.compact);
  CTestExporter walker(options);
  walker.SetOutput(&file, GetVRMLStats());
  tsy_test::CProgress never;
  run.result = walker.Export(ostra::utils::Utf8ToUtf16(model.string()),
                             ostra::utils::Utf8ToUtf16(run.output.string()),
                             progress != nullptr ? progress : &never);
  run.failedQueries = GetVRMLStats()->failedQueries;
  if (GetVRMLStats()->firstFailedQuery != nullptr) run.firstFailedQuery = GetVRMLStats()->firstFailedQuery;
  if (fs::exists(run.output)) run.text = ReadFile(run.output);
  for (const auto& entry : fs::directory_iterator(out)) {
    if (entry.path() != run.output) run.besideOutput.push_back(entry.path().filename().string());
  }
  std::sort(run.besideOutput.begin(), run.besideOutput.end());
  return run;
}

// Compares `actual` with tests/walkgeo/golden/`name`.wrl and reports the first
// differing line. With TSY_UPDATE_GOLDEN=1 in the environment the golden
// file is rewritten instead.
inline void ExpectGolden(const std::string& name, const std::string& actual) {
  const fs::path path = fs::path(TSY_SOURCE_DIR) / "tests/walkgeo/golden" / (name + ".wrl");
  const char* update = std::getenv("TSY_UPDATE_GOLDEN");
  if (update != nullptr && std::string(update) == "1") {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  ASSERT_TRUE(fs::exists(path)) << "no golden file " << path;
  const std::string expected = ReadFile(path);
  if (expected == actual) return;
  std::istringstream e(expected), a(actual);
  std::string el, al;
  for (int line = 1;; ++line) {
    const bool moreE = static_cast<bool>(std::getline(e, el));
    const bool moreA = static_cast<bool>(std::getline(a, al));
    if (!moreE && !moreA) break;
    if (!moreE || !moreA || el != al) {
      ADD_FAILURE() << name << ".wrl differs at line " << line << "\n  expected: " << (moreE ? el : "<end>")
                    << "\n  actual:   " << (moreA ? al : "<end>");
      return;
    }
  }
  ADD_FAILURE() << name << ".wrl differs (line ends)";
}

// Every argument of the geometry, material and viewpoint calls, kept for
// inspection.
using tsy_test::EdgeCall;
using tsy_test::FaceCall;
using tsy_test::MaterialCall;
using tsy_test::ViewpointCall;

// Exports `model` through a recording writer.
inline bool ExportKept(const fs::path& model, const Options& options, tsy_test::CRecordingFile& file) {
  CTestExporter walker(options);
  walker.SetOutput(&file, nullptr);
  tsy_test::CProgress never;
  return walker.Export(ostra::utils::Utf8ToUtf16(model.string()), u"/nonexistent-folder/out.wrl", &never);
}

}  // namespace walkgeo_test
