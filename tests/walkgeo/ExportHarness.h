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
  std::uint32_t grouping = 0;
  std::uint32_t units = 1;
};

// A walker whose protected parts the tests may reach.
class CTestExporter : public CTsyExporter {
public:
  using CTsyExporter::SplitPath;

  explicit CTestExporter(const Options& o) {
    SetConvertToYUp(o.yUp);
    SetReservedFlag(false);
    SetTriangulateAllFaces(o.triangulateAll);
    SetUnits(o.units);
    SetGeometryGroupingMode(o.grouping);
    SetBackFaceMode(0);
    SetExportLooseEdgesOnly(o.looseOnly);
    SetSkipHiddenEntities(o.skipHidden);
    SetSmoothVertexNormals(o.smoothNormals);
    SetNeverTriangulateFaces(o.neverTriangulate);
    SetUseComponentInstancing(true);
    SetDefineComponentsInPlace(true);
    SetWriteTransforms(true);
    SetExportDoubleSidedFaces(o.doubleSided);
    SetExportCameras(o.cameras);
    SetExportEdges(o.edges);
    SetExportTextureMaps(o.textures ? 1 : 0);
    SetAllowMirroredComponents(o.allowMirrored);
    SetMergeConnectedGeometry(o.merge);
  }
};

// Progress that asks to stop after a number of steps (never when negative).
class CStopAfter : public ostra::utils::IProgressCallback {
public:
  explicit CStopAfter(int steps = -1) : limit(steps) {}
  bool IsCancelled() override { return limit >= 0 && steps >= limit; }
  void SetPercent(double) override {}
  void SetStepSize(double) override {}
  void Step() override { ++steps; }
  void SetMessage(const char16_t*) override {}
  int limit;
  int steps = 0;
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
inline fs::path ScratchFolder() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  const fs::path folder = fs::temp_directory_path() / "walkgeo_tests" / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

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
  CTestExporter walker(options);
  walker.SetOutput(&file, GetVRMLStats());
  CStopAfter never;
  run.result = walker.Export(ostra::utils::Utf8ToUtf16(model.string()),
                             ostra::utils::Utf8ToUtf16(run.output.string()),
                             progress != nullptr ? progress : &never);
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

// Every argument of the geometry calls, kept for inspection.
struct FaceCall {
  bool front, convex;
  std::vector<Point3d> points, uvs;
  std::vector<Vector3d> normals;
  std::vector<bool> onOutline, smooth;
  bool visible;
  std::string appearance;
  std::uint32_t pieceCount, pieceNumber;
};
struct EdgeCall {
  Point3d start, end;
  bool visible;
  std::string appearance;
};
struct MaterialCall {
  std::string name;
  bool backFlag;
  Vector3d emissive, diffuse, specular;
  double opacity;
  std::string url;  // "" when none was passed
};
struct ViewpointCall {
  std::string name;
  bool perspective;
  Point3d eye, target;
  Vector3d up;
  double fov, width, height, nearValue, farValue;
};

class CKeepingFile : public CTsyFile {
public:
  std::vector<FaceCall> faces;
  std::vector<EdgeCall> edges;
  std::vector<ViewpointCall> viewpoints;
  std::vector<std::string> groups;     // BeginGroup names, in order
  std::vector<std::string> materials;  // AddMaterial names, in order
  std::vector<MaterialCall> materialCalls;  // every AddMaterial argument, in order

  bool Open(const ostra_ustring&, const ostra_ustring&, float) override { return true; }
  bool Close(bool) override { return true; }
  int RemoveFile() override { return 0; }
  bool BeginGroup(const ostra_ustring& name, const Transformation*, bool) override {
    groups.push_back(ostra::utils::Utf16ToUtf8(name));
    return true;
  }
  void EndGroup() override {}
  void BeginGeometryGroup() override {}
  void EndGeometryGroup() override {}
  bool WriteEdge(const Point& start, const Point& end, bool visible, const ostra_ustring& appearance) override {
    edges.push_back({start, end, visible, ostra::utils::Utf16ToUtf8(appearance)});
    return true;
  }
  bool WriteReserved() override { return false; }
  bool WriteFace(bool front, bool convex, std::span<const Point> points, std::span<const Point> uvs,
                 std::span<const Vector> normals, std::span<const bool> onOutline, std::span<const bool> smooth,
                 bool visible, const ostra_ustring& appearance, std::uint32_t pieceCount,
                 std::uint32_t pieceNumber) override {
    faces.push_back({front, convex, {points.begin(), points.end()}, {uvs.begin(), uvs.end()},
                     {normals.begin(), normals.end()}, {onOutline.begin(), onOutline.end()},
                     {smooth.begin(), smooth.end()}, visible, ostra::utils::Utf16ToUtf8(appearance), pieceCount,
                     pieceNumber});
    return true;
  }
  bool WriteViewpoint(const ostra_ustring& name, bool perspective, const Point& eye, const Point& target,
                      const Vector& up, double fov, double width, double height, double nearValue,
                      double farValue) override {
    viewpoints.push_back({ostra::utils::Utf16ToUtf8(name), perspective, eye, target, up, fov, width, height,
                          nearValue, farValue});
    return true;
  }
  bool BeginComponentInstance(const ostra_ustring&, const Transformation*, const ostra_ustring&, bool,
                              bool) override {
    return true;
  }
  bool BeginComponentDefinition(const ostra_ustring&, bool, bool) override { return true; }
  bool AddMaterial(const ostra_ustring& name, bool backFlag, const Vector& v1, const Vector& v2, const Vector& v3,
                   double opacity, const ostra_ustring* url) override {
    materials.push_back(ostra::utils::Utf16ToUtf8(name));
    materialCalls.push_back({materials.back(), backFlag, v1, v2, v3, opacity,
                             url != nullptr ? ostra::utils::Utf16ToUtf8(*url) : std::string()});
    return true;
  }
  ostra_ustring& MakeMaterialName(ostra_ustring& out, const ostra_ustring& name, bool textured) override {
    out = (textured ? u"TEX_" : u"COL_") + name;
    return out;
  }
  ostra_ustring& MakeTexturePath(ostra_ustring& out, const ostra_ustring& name) override {
    out = u"/nonexistent-folder/" + name;
    return out;
  }
};

// Exports `model` through a CKeepingFile.
inline bool ExportKept(const fs::path& model, const Options& options, CKeepingFile& file) {
  CTestExporter walker(options);
  walker.SetOutput(&file, nullptr);
  CStopAfter never;
  return walker.Export(ostra::utils::Utf8ToUtf16(model.string()), u"/nonexistent-folder/out.wrl", &never);
}

}  // namespace walkgeo_test
