// Shared set-up of the walker tests: models made with the host stand-in's
// builder, saved to a scratch folder and exported through a CTsyExporter with
// the options the export run sets.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "ModelBuilder.h"
#include "support/TsyStats.h"
#include "plugin/FixedOptions.h"
#include "tests/common/Progress.h"
#include "tests/common/RecordingFile.h"
#include "tests/common/TempFolder.h"
#include "walker/TsyExporter.h"

namespace walker_test {

using tsy_test::CProgress;
using tsy_test::CRecordingFile;
using tsy_test::Narrow;

// Exposes what a test needs to see of the walker's inner state.
class CProbeExporter : public CTsyExporter {
public:
  // Sizes of the transformation, layer and material stacks: "t/l/m".
  std::string StackSizes() const {
    return std::to_string(transformStack.size()) + "/" + std::to_string(layerStack.size()) + "/" +
           std::to_string(materialStack.size());
  }
  std::uint32_t DefinitionFlags(const ostra_ustring& name) const {
    const auto found = definitionFlags.find(name);
    return found == definitionFlags.end() ? 0 : found->second;
  }
};

// The options the export run sets, with the user options at their defaults,
// except: no textures and no edges unless a test asks, and inches.
struct Options {
  std::uint32_t groupingMode = 0;
  bool instancing = true;
  bool inPlace = true;
  bool writeTransforms = true;
  bool skipHidden = true;
  bool allowMirrored = true;
  bool materialOverrides = true;
  bool exportEdges = false;
  bool edgesFromDisplay = false;
  bool skipSnapshots = false;
  bool cameras = false;
  std::uint32_t units = 1;
  std::uint32_t textures = 0;
};

// The export run's fixed options, then the ones the cases vary over them.
inline void Configure(CTsyExporter& exporter, const Options& o) {
  SetFixedOptions(exporter);
  exporter.SetExportEdges(o.exportEdges);
  exporter.SetExportDoubleSidedFaces(false);
  exporter.SetUnits(o.units);
  exporter.SetGeometryGroupingMode(o.groupingMode);
  exporter.SetExportTextureMaps(o.textures);
  exporter.SetExportCameras(o.cameras);
  exporter.SetSkipHiddenEntities(o.skipHidden);
  exporter.SetUseComponentInstancing(o.instancing);
  exporter.SetDefineComponentsInPlace(o.inPlace);
  exporter.SetWriteTransforms(o.writeTransforms);
  exporter.SetAllowMirroredComponents(o.allowMirrored);
  exporter.SetExportMaterialOverrides(o.materialOverrides);
  exporter.SetEdgesFromDisplaySettings(o.edgesFromDisplay);
  exporter.SetSkipSnapshotInstances(o.skipSnapshots);
}

// A unit square in the z = 0 plane with its corner at (x, y).
inline std::vector<tessary::Vec3> Square(double x = 0, double y = 0) {
  return {{x, y, 0}, {x + 1, y, 0}, {x + 1, y + 1, 0}, {x, y + 1, 0}};
}

inline ostra_ustring Wide(const std::string& s) { return ostra::utils::Utf8ToUtf16(s); }

class WalkerTest : public ::testing::Test {
protected:
  void SetUp() override {
    folder = std::make_unique<tsy_test::TempFolder>("tsy_walker");
    dir = folder->path();
  }
  void TearDown() override { folder.reset(); }

  std::string Save(const tessary::ModelBuilder& builder, const std::string& name = "model.tsym") {
    const std::string path = (dir / name).string();
    std::string error;
    EXPECT_TRUE(builder.Save(path, &error)) << error;
    return path;
  }

  // Exports `builder`'s model with `walker` through the recording writer.
  // The recorded text gets a line "stacks t/l/m" when the writer is closed.
  bool RunWith(CProbeExporter& walker, const tessary::ModelBuilder& builder, const Options& options = {},
               ostra::utils::IProgressCallback* progress = nullptr) {
    return RunFileWith(walker, Save(builder), options, progress);
  }
  bool Run(const tessary::ModelBuilder& builder, const Options& options = {},
           ostra::utils::IProgressCallback* progress = nullptr) {
    return RunWith(exporter, builder, options, progress);
  }

  bool RunFileWith(CProbeExporter& walker, const std::string& modelPath, const Options& options = {},
                   ostra::utils::IProgressCallback* progress = nullptr) {
    Configure(walker, options);
    file.onClose = [this, &walker] {
      file.lines.push_back("stacks " + walker.StackSizes());
      if (atClose) atClose();
    };
    stats.Reset();
    walker.SetOutput(&file, &stats);
    return walker.Export(Wide(modelPath), Wide((dir / "out.wrl").string()), progress);
  }

  // The recorded lines without the appearance registrations.
  std::string Calls() const {
    std::string text;
    for (const auto& line : file.lines) {
      if (line.rfind("Material ", 0) != 0) text += line + "\n";
    }
    return text;
  }

  std::unique_ptr<tsy_test::TempFolder> folder;
  std::filesystem::path dir;
  // Runs when the walker closes the writer, while the run's tables are full.
  std::function<void()> atClose;
  CProbeExporter exporter;
  CRecordingFile file;
  CTsyStats stats;
};

}  // namespace walker_test
