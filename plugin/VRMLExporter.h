// One export run: the walker paired with the VRML writer, and the adapter from
// the host's progress object to the walker's progress interface.
#pragma once

#include <memory>

#include "TessaryExporterInterface.h"
#include "support/Progress.h"
#include "support/UString.h"
#include "vrml/VRMLFile.h"
#include "walker/TsyExporter.h"

// Forwards progress and cancellation to the host's callback; does nothing
// (and is never cancelled) when the callback is null.
class ProgressAdapterFromAPI : public ostra::utils::IProgressCallback {
public:
  explicit ProgressAdapterFromAPI(APIProgressCallback* hostCallback) : callback(hostCallback) {}

  bool IsCancelled() override;
  void SetPercent(double percentage) override;
  void SetStepSize(double percentagePerStep) override;
  void Step() override;
  // Passes the text on as UTF-8; a null text passes an empty one.
  void SetMessage(const char16_t* text) override;

private:
  APIProgressCallback* callback;
  std::string message;  // reused between messages
};

// Owns a new writer and holds a walker whose fixed options are set at once.
// Lives for one conversion.
class CVRMLExporter {
public:
  // Creating the writer resets the process-wide statistics.
  CVRMLExporter();
  CVRMLExporter(const CVRMLExporter&) = delete;
  CVRMLExporter& operator=(const CVRMLExporter&) = delete;
  virtual ~CVRMLExporter();

  // The eight user options.
  void SetExportDoubleSidedFaces(bool value);  // walker and writer
  void SetExportCameras(bool value);
  void SetExportEdges(bool value);
  void SetExportTextureMaps(bool value);
  void SetUseVrmlOrientation(bool value);      // writer only
  void SetAllowMirroredComponents(bool value);
  void SetExportMaterialOverrides(bool value);
  void SetCompactGeometry(bool value);         // writer only
  // The decimals of coordinates; negative: the form's own (writer only).
  void SetPrecision(int decimals);

  // Runs the walker into the writer with the process-wide statistics. True
  // when the walk ran to its end, was not cancelled and the whole file was
  // written.
  bool Export(const ostra_ustring& inputPath, const ostra_ustring& outputPath,
              ostra::utils::IProgressCallback* progress);

  CTsyExporter& Walker() { return walker; }
  CVRMLFile* Writer() { return writer.get(); }

private:
  std::unique_ptr<CVRMLFile> writer;
  CTsyExporter walker;
};
