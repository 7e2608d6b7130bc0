// The exporter object the host gets from GetTessaryModelExporterInterface.
#pragma once

#include <string>

#include "TessaryExporterInterface.h"
#include "support/TsyStats.h"
#include "support/UString.h"

// The results text of a completed export: localized headings and one line per
// counter above 0 (a counter read as signed 32-bit; 0 or less leaves its line
// out). The definitions counter is not shown. An export whose host queries
// failed ends with their count and the first one's name.
ostra_ustring BuildResultsText(const CVRMLStats& statistics);

// The localized word to a run of the default form whose thousandths are
// coarse for a model `diagonal` (above 0) units across, naming the
// `decimals` that would keep its points and the compact form.
ostra_ustring CoarseRoundingWarning(double diagonal, int decimals);

// Everything of the exporter that does not need the windowing platform.
class CVrmlExporterPlugin : public TessaryModelExporterInterface {
public:
  std::string GetExporterId() override;                   // "org.tsy2vrml.exporters.vrml"
  int GetFormatCount() override;                          // 1
  std::string GetFormatExtension(int index) override;     // "wrl" for every index
  std::string GetFormatDescription(int index) override;   // localized "VRML File (*.wrl)"
  bool HasOptionsDialog() override;                       // true
  void RunOptionsDialog() override = 0;
  bool QueryFlagA() override;                             // false
  // Runs one export with the stored options overlaid by `options`. Never
  // throws: any failure gives false. Leaves the results text when the export
  // completed, and none otherwise. On return errno holds the system's reason
  // why the document could not be made, written or put in place, and 0 when
  // that did not fail (a success, a cancel, a model that cannot be read).
  bool ConvertModel(const std::string& inputPath, const std::string& outputPath,
                    APIProgressCallback* callback, const TessaryOptionsDictionary* options) override;
  // Shows the results text of the last completed export once, then forgets it.
  void ShowExportResults() override;
  // The failed host queries of the last completed export and the first one's name.
  unsigned GetFailedQueries(std::string& firstFailedQuery) override;

  // Slot 11.
  virtual void ShowResultsDialog(const ostra_ustring& text) = 0;

protected:
  CVrmlExporterPlugin() = default;
  ~CVrmlExporterPlugin() = default;

  ostra_ustring resultsText;
  unsigned failedQueries = 0;    // of the last completed export
  std::string firstFailedQuery;
};

// The platform part: the two dialogs.
class CVrmlExporterPluginWin : public CVrmlExporterPlugin {
public:
  CVrmlExporterPluginWin() = default;
  void RunOptionsDialog() override;
  void ShowResultsDialog(const ostra_ustring& text) override;
  virtual ~CVrmlExporterPluginWin();  // slot 12
};
