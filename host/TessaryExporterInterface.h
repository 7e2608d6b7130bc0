// The host's contract with an exporter plug-in: the exporter object it gets
// from the plug-in's one exported function, the progress object it hands to a
// conversion, and the optional string lookup the host executable exports.
//
// Neither class has data or a virtual destructor: the host never deletes an
// exporter, and the plug-in never deletes the host's progress object. The slot
// order of the virtual operations is part of the contract.
#pragma once

#include <map>
#include <string>

#include "support/UString.h"
#include "support/Variant.h"

// Export options handed to a conversion: key -> value, ordered by plain
// code-unit comparison of the keys.
using TessaryOptionsDictionary = std::map<ostra_ustring, ostra::utils::Variant>;

// Progress and cancellation of one conversion, implemented by the host.
class APIProgressCallback {
public:
  // True once the user asked to stop.
  virtual bool IsCancelled() = 0;
  // Progress in percent, 0 to 100.
  virtual void SetPercent(double percentage) = 0;
  // How far one Step() moves, in percent.
  virtual void SetStepSize(double percentagePerStep) = 0;
  virtual void Step() = 0;
  // A message for the user, UTF-8; valid only during the call.
  virtual void SetMessage(const std::string& text) = 0;

protected:
  ~APIProgressCallback() = default;
};

// An exporter as the host sees it. Strings are UTF-8. The exporter lives for
// the process; the host calls it from one thread, one operation at a time.
class TessaryModelExporterInterface {
public:
  // Slot 0: reverse-domain identifier of the exporter.
  virtual std::string GetExporterId() = 0;
  // Slot 1: number of file types the exporter writes.
  virtual int GetFormatCount() = 0;
  // Slots 2 and 3: extension (no leading point) and description of a file
  // type, 0 <= index < GetFormatCount().
  virtual std::string GetFormatExtension(int index) = 0;
  virtual std::string GetFormatDescription(int index) = 0;
  // Slot 4: whether RunOptionsDialog shows anything.
  virtual bool HasOptionsDialog() { return false; }
  // Slot 5: lets the user edit the stored export options.
  virtual void RunOptionsDialog() {}
  // Slots 6 and 7: answers to two host queries.
  virtual bool QueryFlagA() { return false; }
  virtual bool QueryFlagB() { return true; }
  // Slot 8: converts the model file `inputPath` into `outputPath`. `callback`
  // and `options` may be null; `options` overrides the stored options for
  // this conversion only. True when the file was written completely. After
  // false, errno holds the system's reason when the output could not be
  // made, written or put in place, and 0 otherwise.
  virtual bool ConvertModel(const std::string& inputPath, const std::string& outputPath,
                            APIProgressCallback* callback,
                            const TessaryOptionsDictionary* options) = 0;
  // Slot 9: shows the results of the last completed conversion, once.
  virtual void ShowExportResults() {}
  // Slot 10: whether the last conversion that returned true wrote everything
  // of the model: the number of host queries that failed during it (0: the
  // document is complete; more: it is written as far as it goes, without
  // what those queries would have given), and the name of the first in
  // `firstFailedQuery` (empty when none). An exporter that does not count
  // them answers 0.
  virtual unsigned GetFailedQueries(std::string& firstFailedQuery) {
    firstFailedQuery.clear();
    return 0;
  }

protected:
  ~TessaryModelExporterInterface() = default;
};

// The plug-in's one exported function, by name and type.
inline constexpr const char* kTessaryExporterEntryName = "GetTessaryModelExporterInterface";
using GetTessaryModelExporterInterfaceFunction = TessaryModelExporterInterface* (*)();

// Optional lookup exported by the host executable: receives an English text
// as `key` and a `result` that already holds it, and may replace `result`
// with the host's translation. True when it did.
extern "C" bool TSMainStringTableLookUp(const ostra_ustring& key, ostra_ustring& result);
