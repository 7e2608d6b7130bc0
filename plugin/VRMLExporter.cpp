/*
 * Carries out one export run. The adapter passes the walker's progress calls through to the host
 * callback and converts message text to UTF-8. CVRMLExporter routes each user option to the
 * walker, the writer or both. Options must be set before Export, which only wires the writer and
 * statistics into the walker and starts the walk.
 */
#include "plugin/VRMLExporter.h"

#include "plugin/FixedOptions.h"
#include "support/TsyStats.h"

// A null callback never reports cancellation.
bool ProgressAdapterFromAPI::IsCancelled() { return callback && callback->IsCancelled(); }

void ProgressAdapterFromAPI::SetPercent(double percentage) {
  if (callback) callback->SetPercent(percentage);
}

void ProgressAdapterFromAPI::SetStepSize(double percentagePerStep) {
  if (callback) callback->SetStepSize(percentagePerStep);
}

void ProgressAdapterFromAPI::Step() {
  if (callback) callback->Step();
}

void ProgressAdapterFromAPI::SetMessage(const char16_t* text) {
  if (!callback) return;
  // The reused buffer is emptied first, so the previous message is not carried into this one.
  message.clear();
  if (text) ostra::utils::AppendUtf16ToUtf8(text, message);
  callback->SetMessage(message);
}

// The fixed walker options are set at construction, before any user option is applied.
CVRMLExporter::CVRMLExporter() : writer(std::make_unique<CVRMLFile>()) { SetFixedOptions(walker); }

CVRMLExporter::~CVRMLExporter() = default;

void CVRMLExporter::SetExportDoubleSidedFaces(bool value) {
  walker.SetExportDoubleSidedFaces(value);
  // Double-sided faces matter to both the walk and the writer's output, so both are told.
  if (writer) writer->SetDoubleSidedFaces(value);
}

void CVRMLExporter::SetExportCameras(bool value) { walker.SetExportCameras(value); }

void CVRMLExporter::SetExportEdges(bool value) { walker.SetExportEdges(value); }

// The walker takes texture maps as a number: 1 for on, 0 for off.
void CVRMLExporter::SetExportTextureMaps(bool value) { walker.SetExportTextureMaps(value ? 1 : 0); }

void CVRMLExporter::SetUseVrmlOrientation(bool value) {
  if (writer) writer->SetUseVrmlOrientation(value);
}

void CVRMLExporter::SetAllowMirroredComponents(bool value) {
  walker.SetAllowMirroredComponents(value);
}

void CVRMLExporter::SetExportMaterialOverrides(bool value) {
  walker.SetExportMaterialOverrides(value);
}

void CVRMLExporter::SetCompactGeometry(bool value) {
  if (writer) writer->SetCompactGeometry(value);
}

void CVRMLExporter::SetPrecision(int decimals) {
  if (writer) writer->SetPrecision(decimals);
}

bool CVRMLExporter::Export(const ostra_ustring& inputPath, const ostra_ustring& outputPath,
                           ostra::utils::IProgressCallback* progress) {
  // A failed write ends the walk and fails the writer's Close, so a document
  // not written whole is never reported as done.
  walker.SetOutput(writer.get(), GetVRMLStats());
  return walker.Export(inputPath, outputPath, progress);
}
