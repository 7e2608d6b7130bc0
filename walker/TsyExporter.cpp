// Options, the export entry and its run state.
#include "walker/TsyExporter.h"

#include <filesystem>
#include <string>

#include "support/Progress.h"
#include "support/TsyStats.h"
#include "vrml/TsyFile.h"
#include "walker/HostQuery.h"

namespace {

struct UnitEntry {
  const char16_t* name;
  double inchesPerUnit;
};

// Output unit code -> unit name handed to the writer and inches per unit.
UnitEntry LookUpUnit(std::uint32_t code) {
  switch (code) {
    case 2: return {u"feet", 12.0};
    case 3: return {u"yards", 36.0};
    case 4: return {u"miles", 63360.0};
    case 5: return {u"millimeters", 1.0 / 25.4};
    case 6: return {u"centimeters", 1.0 / 2.54};
    case 7: return {u"meters", 100.0 / 2.54};
    case 8: return {u"kilometers", 100000.0 / 2.54};
    default: return {u"inches", 1.0};
  }
}

// Model unit code -> output unit code; 0 when the model's code is unknown.
std::uint32_t OutputUnitsForModel(std::uint32_t modelUnits) {
  switch (modelUnits) {
    case TSModelUnits_Inches: return 1;
    case TSModelUnits_Feet: return 2;
    case TSModelUnits_Millimeters: return 5;
    case TSModelUnits_Centimeters: return 6;
    case TSModelUnits_Meters: return 7;
    default: return 0;
  }
}

#if defined(_WIN32)
// The separator the output path is handed to the writer with.
constexpr char16_t kNativeSeparator = u'\\';
#endif

// Calls TSTerminate when it goes out of scope, whatever way that happens.
class TerminateGuard {
public:
  TerminateGuard() = default;
  TerminateGuard(const TerminateGuard&) = delete;
  TerminateGuard& operator=(const TerminateGuard&) = delete;
  ~TerminateGuard() { TSTerminate(); }
};

}  // namespace

CTsyExporter::CTsyExporter()
    : specialColorNames{u"FrontColor", u"BackColor", u"ForegroundColor", u"Red", u"Green", u"Blue"} {}

CTsyExporter::~CTsyExporter() = default;

void CTsyExporter::SetReservedFlag(bool value) { reservedFlag = value; }
void CTsyExporter::SetTriangulateAllFaces(bool value) { triangulateAllFaces = value; }
void CTsyExporter::SetConvertToYUp(bool value) { convertToYUp = value; }
void CTsyExporter::SetExportEdges(bool value) { exportEdges = value; }
void CTsyExporter::SetExportDoubleSidedFaces(bool value) { exportDoubleSidedFaces = value; }
void CTsyExporter::SetUnits(std::uint32_t code) { units = code; }
void CTsyExporter::SetGeometryGroupingMode(std::uint32_t mode) { geometryGroupingMode = mode; }
void CTsyExporter::SetExportTextureMaps(std::uint32_t value) { exportTextureMaps = value; }
void CTsyExporter::SetBackFaceMode(std::uint32_t mode) { backFaceMode = mode; }
void CTsyExporter::SetExportLooseEdgesOnly(bool value) { exportLooseEdgesOnly = value; }
void CTsyExporter::SetExportCameras(bool value) { exportCameras = value; }
void CTsyExporter::SetSkipHiddenEntities(bool value) { skipHiddenEntities = value; }
void CTsyExporter::SetSmoothVertexNormals(bool value) { smoothVertexNormals = value; }
void CTsyExporter::SetNeverTriangulateFaces(bool value) { neverTriangulateFaces = value; }
void CTsyExporter::SetUseComponentInstancing(bool value) { useComponentInstancing = value; }
void CTsyExporter::SetDefineComponentsInPlace(bool value) { defineComponentsInPlace = value; }
void CTsyExporter::SetWriteTransforms(bool value) { writeTransforms = value; }
void CTsyExporter::SetAllowMirroredComponents(bool value) { allowMirroredComponents = value; }
void CTsyExporter::SetExportMaterialOverrides(bool value) { exportMaterialOverrides = value; }
void CTsyExporter::SetEdgesFromDisplaySettings(bool value) { edgesFromDisplaySettings = value; }
void CTsyExporter::SetSkipSnapshotInstances(bool value) { skipSnapshotInstances = value; }
void CTsyExporter::SetMergeConnectedGeometry(bool value) { mergeConnectedGeometry = value; }

void CTsyExporter::SetOutput(CTsyFile* outputWriter, CTsyStats* outputStats) {
  writer = outputWriter;
  stats = outputStats;
}

void CTsyExporter::ReadRenderingOptions() {
  if (TSY_ASK(TSModelGetRenderingOptions, model, &renderingOptions) != TS_OK) {
    renderingOptions = nullptr;
    return;
  }
  TSTypedValueRef value = nullptr;
  if (TSY_ASK(TSTypedValueCreate, &value) != TS_OK) return;
  if (TSY_ASK(TSRenderingOptionsGetValue, renderingOptions, "DisplayColorByLayer", value) == TS_OK) {
    bool flag = colorByLayer;
    if (TSY_ASK(TSTypedValueGetBool, value, &flag) == TS_OK) colorByLayer = flag;
  }
  if (TSY_ASK(TSRenderingOptionsGetValue, renderingOptions, "EdgeDisplayMode", value) == TS_OK) {
    std::int32_t mode = 1;
    if (TSY_ASK(TSTypedValueGetInt32, value, &mode) == TS_OK) edgeDisplayMode = mode;
  }
  if (TSY_ASK(TSRenderingOptionsGetValue, renderingOptions, "EdgeColorMode", value) == TS_OK) {
    std::int32_t mode = 1;
    if (TSY_ASK(TSTypedValueGetInt32, value, &mode) == TS_OK) edgeColorMode = mode;
  }
  TSTypedValueRelease(&value);
}

void CTsyExporter::ResetRunState() {
  transformStack.clear();
  materialStack.clear();
  layerStack.clear();
  visibleFlagLayerKnown = false;
  visibleLayerKnown = false;
  appearanceByMaterial.clear();
  appearanceByTexture.clear();
  registered.clear();
  lastRegistered[0] = lastRegistered[1] = nullptr;
  materialFacts.clear();
  lastFactsMaterial = nullptr;
  lastFacts = nullptr;
  alikeFront = alikeBack = nullptr;
  for (CTsyMaterialRecord& record : specialFallbacks) record.isSet = 0;
  definitionFlags.clear();
  definitionKeys.clear();
  definitionKeysTaken.clear();
  createdTextures.clear();
  claimedTextures.clear();
  instanceNameCounters.clear();
  groupCounter = 0;
  collector.Clear();
  collector.SetProgress(nullptr);
  collector.SetDirectWriter(nullptr);
}

void CTsyExporter::ReleaseHostObjects() {
  if (textureWriter != nullptr) {
    TSTextureWriterRelease(&textureWriter);
    textureWriter = nullptr;
  }
  renderingOptions = nullptr;
  if (model != nullptr) {
    TSModelRelease(&model);
    model = nullptr;
  }
}

bool CTsyExporter::Export(const ostra_ustring& inputPath, const ostra_ustring& exportPath,
                          ostra::utils::IProgressCallback* progressCallback) {
  // A run that fails before it completes must not leave an earlier run's
  // completed flag standing.
  if (stats != nullptr) stats->completed = false;
  tsy::walk::ClearHostFailures();

  TSInitialize();
  TerminateGuard terminate;

  // Until the run ends normally, every way out releases what was made; the
  // guard above then terminates the host library.
  struct ReleaseGuard {
    CTsyExporter& self;
    ~ReleaseGuard() { self.ReleaseHostObjects(); }
  } release{*this};

  const std::string utf8Input = ostra::utils::Utf16ToUtf8(inputPath);
  TSModelLoadStatus status = TSModelLoadStatus_Success;
  TSModelRef opened = nullptr;
  if (TSModelCreateFromFileWithStatus(&opened, utf8Input.c_str(), &status) != TS_OK || opened == nullptr) {
    return false;
  }
  model = opened;
  if (TSTextureWriterCreate(&textureWriter) != TS_OK || textureWriter == nullptr) {
    textureWriter = nullptr;
    return false;
  }

  TSModelUnits reportedUnits = TSModelUnits_Inches;
  if (TSY_ASK(TSModelGetUnits, model, &reportedUnits) == TS_OK) modelUnits = static_cast<std::uint32_t>(reportedUnits);
  ReadRenderingOptions();
  if (edgesFromDisplaySettings) exportEdges = (edgeDisplayMode != 0);

  bool writerOpened = false;  // the writer has made a file of this run
  bool writerOpen = false;    // ... and still has to be closed
  bool finished = false;
  try {
#if defined(_WIN32)
    outputPath = NormalizeOutputPath(exportPath);
    for (char16_t& c : outputPath) {
      if (c == u'/') c = kNativeSeparator;
    }
#else
    // Exactly the path the host gave, which is the one it checked and will
    // name to the user.
    outputPath = exportPath;
#endif
    progress = progressCallback;
    modelPath = inputPath;
    outputIsInput = false;
    if (units == 0) units = OutputUnitsForModel(modelUnits);
    const UnitEntry unit = LookUpUnit(units);
    unitScale = 1.0 / unit.inchesPerUnit;
    // The document never takes the model's place, whatever name the model
    // has at the output path (the same path, a link to it).
    std::error_code error;
    const bool outputIsModel =
        std::filesystem::equivalent(std::filesystem::path(inputPath), std::filesystem::path(outputPath), error);
    if (!outputIsModel && writer != nullptr &&
        writer->Open(outputPath, unit.name, static_cast<float>(unit.inchesPerUnit))) {
      writerOpened = writerOpen = true;
      if (exportTextureMaps != 0) LoadTextures();
      WalkModel();
      if (exportCameras) WriteCameras();
      const bool runCancelled = IsCancelled();
      writerOpen = false;
      // A writer that could not write everything reports it here; the run
      // then fails like a cancelled one.
      const bool closed = writer->Close(runCancelled || outputIsInput);
      finished = closed && !runCancelled && !outputIsInput;
    }
  } catch (...) {
    finished = false;
  }

  if (!finished && writerOpened) {
    try {
      if (writerOpen) writer->Close(true);
      writer->RemoveFile();
    } catch (...) {
    }
  }
  // A failed or cancelled run leaves none of the textures it wrote.
  if (!finished) RemoveCreatedTextures();
  ResetRunState();
  ReleaseHostObjects();
  // The callback belongs to the caller and may go once Export returns.
  progress = nullptr;
  if (stats != nullptr) {
    stats->completed = finished;
    // What the document lacks: the queries of this run that failed.
    const tsy::walk::HostFailures& failures = tsy::walk::NotedHostFailures();
    stats->failedQueries = finished ? failures.count : 0;
    stats->firstFailedQuery = finished ? failures.first : nullptr;
  }
  return finished;
}
