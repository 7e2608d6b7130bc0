/*
 * The plug-in object the host drives. ConvertModel builds the options from stored preferences
 * overlaid by the host's dictionary and runs one CVRMLExporter. On success it keeps a localized
 * results text and failed-query details for ShowExportResults and GetFailedQueries. Texts are
 * built from localized pieces whose "%d" and "%s" are filled in by hand. ConvertModel catches
 * every exception and returns false, and sets errno from the writer's error number as its last
 * step.
 */
#include "plugin/VrmlExporterPlugin.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "i18n/StringTable.h"
#include "options/ExportOptions.h"
#include "plugin/DialogHooks.h"
#include "plugin/VRMLExporter.h"
#include "vrml/NumberFormat.h"

namespace {

// Appends the localized `piece`, its first "%d" replaced by `count`. Only
// "%d" is filled in: a translation is data, never a format string.
void AppendCounted(ostra_ustring& out, const char* piece, std::int32_t count) {
  // For the piece "  %d Faces\n" and a count of 42, the text becomes "  42 Faces\n"; only the
  // first "%d" is replaced.
  const ostra_ustring text = tsy::i18n::Localize(piece);
  const std::size_t at = text.find(u"%d");
  if (at == ostra_ustring::npos) {
    out += text;
    return;
  }
  // Sixteen characters hold any 32-bit count, whose longest form is eleven characters
  // ("-2147483648").
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, count).ptr;
  out.append(text, 0, at);
  // The ASCII digits are widened one by one into UTF-16 code units.
  out.append(digits, end);
  out.append(text, at + 2);
}

}  // namespace

ostra_ustring CoarseRoundingWarning(double diagonal, int decimals) {
  // The size to two significant digits: 0.0022, 5.4, 12.
  const int shown = std::max(0, 1 - static_cast<int>(std::floor(std::log10(diagonal))));
  char size[vrml::kNumberCapacity];
  const std::size_t sizeLength = vrml::TrimmedToChars(size, diagonal, shown);
  char digits[16];
  const std::size_t digitsLength =
      static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, decimals).ptr - digits);
  // Only "%s" and "%d" are filled in, once each: a translation is data.
  ostra_ustring text = tsy::i18n::Localize(
      "coordinates are rounded to 0.001, coarse for a model %s units across; --precision %d or --compact keeps "
      "them");
  // "%s" is filled first, and its text is only digits and a point, so it cannot bring in a "%d"; a
  // translation missing either marker keeps the rest unchanged.
  if (const std::size_t at = text.find(u"%s"); at != ostra_ustring::npos) {
    text.replace(at, 2, ostra_ustring(size, size + sizeLength));
  }
  if (const std::size_t at = text.find(u"%d"); at != ostra_ustring::npos) {
    text.replace(at, 2, ostra_ustring(digits, digits + digitsLength));
  }
  return text;
}

ostra_ustring BuildResultsText(const CVRMLStats& s) {
  const struct {
    const char* piece;
    std::uint32_t count;
  } entities[] = {
      {"  %d Groups\n", s.groups},       {"  %d  Instances\n", s.instances},
      {"  %d  Faces\n", s.faces},        {"  %d  Images\n", s.images},
      {"  %d  Edges\n", s.edges},        {"  %d  Cameras\n", s.cameras},
      {"  %d  Materials\n", s.materials}, {"  %d  Textures\n", s.textures},
  }, exported[] = {
      {"  %d Faces\n", s.vrmlFaces},         {"  %d Edges\n", s.vrmlEdges},
      {"  %d Cameras\n", s.vrmlCameras},     {"  %d Materials\n", s.vrmlMaterials},
      {"  %d Textures\n", s.vrmlTextures},
  };
  ostra_ustring text = tsy::i18n::Localize("Tessary Entities processed:\n\n");
  for (const auto& [piece, count] : entities)
    if (const auto n = static_cast<std::int32_t>(count); n > 0) AppendCounted(text, piece, n);
  text += tsy::i18n::Localize("\n");
  text += tsy::i18n::Localize("VRML Entities exported:\n\n");
  for (const auto& [piece, count] : exported)
    if (const auto n = static_cast<std::int32_t>(count); n > 0) AppendCounted(text, piece, n);
  if (s.failedQueries > 0) {
    AppendCounted(text, "\nIncomplete: %d queries to Tessary failed; the document lacks what they would have read.\n",
                  static_cast<std::int32_t>(std::min<std::uint32_t>(s.failedQueries, INT32_MAX)));
    text += tsy::i18n::Localize("  First failed query: ");
    // A null first query adds an empty name.
    text += ostra::utils::Utf8ToUtf16(s.firstFailedQuery != nullptr ? s.firstFailedQuery : "");
    text += u"\n";
  }
  return text;
}

std::string CVrmlExporterPlugin::GetExporterId() { return "org.tsy2vrml.exporters.vrml"; }

int CVrmlExporterPlugin::GetFormatCount() { return 1; }

std::string CVrmlExporterPlugin::GetFormatExtension(int) { return "wrl"; }

std::string CVrmlExporterPlugin::GetFormatDescription(int) {
  return ostra::utils::Utf16ToUtf8(tsy::i18n::Localize("VRML File (*.wrl)"));
}

bool CVrmlExporterPlugin::HasOptionsDialog() { return true; }

bool CVrmlExporterPlugin::QueryFlagA() { return false; }

bool CVrmlExporterPlugin::ConvertModel(const std::string& inputPath, const std::string& outputPath,
                                       APIProgressCallback* callback,
                                       const TessaryOptionsDictionary* options) {
  // Results from an earlier run are cleared first, so a failed run reports none.
  resultsText.clear();
  failedQueries = 0;
  firstFailedQuery.clear();
  int fileError = 0;
  bool result = false;
  try {
    CVRMLExporter exporter;
    // The preferences supply the eight values; the host's dictionary then overrides whichever of
    // those keys it holds.
    OptionsDictionary local = BuildOptionsFromPreferences();
    if (options) MergeHostOptions(*options, local);
    exporter.SetExportDoubleSidedFaces(local[u"ExportDoubleSidedFaces"].ToBool());
    exporter.SetExportCameras(local[u"ExportCameras"].ToBool());
    exporter.SetExportEdges(local[u"ExportEdges"].ToBool());
    exporter.SetExportTextureMaps(local[u"ExportTextureMaps"].ToBool());
    exporter.SetUseVrmlOrientation(local[u"ExportUseVRMLOrientation"].ToBool());
    exporter.SetAllowMirroredComponents(local[u"ExportAllowMirroredComponents"].ToBool());
    exporter.SetExportMaterialOverrides(local[u"ExportMaterialOverrides"].ToBool());
    const bool compact = local[u"ExportCompactGeometry"].ToBool();
    exporter.SetCompactGeometry(compact);
    // Precision comes only from the host's dictionary; it is never read from or saved to the
    // preferences.
    const int precision = options != nullptr ? ExportPrecisionOf(*options) : -1;
    exporter.SetPrecision(precision);
    const ostra_ustring input = ostra::utils::Utf8ToUtf16UntilZero(inputPath);
    const ostra_ustring output = ostra::utils::Utf8ToUtf16UntilZero(outputPath);
    ProgressAdapterFromAPI adapter(callback);
    result = exporter.Export(input, output, &adapter);
    // The error number is read here, while the exporter and its writer still exist.
    if (!result && exporter.Writer() != nullptr) fileError = exporter.Writer()->ErrorNumber();
    // The default form's thousandths, where a step is more than 1/10,000 of
    // the model's size and they moved a point by more than a millionth of
    // it, are worth a word; the run is told, as of a texture.
    const CVRMLFile* writer = exporter.Writer();
    const double diagonal = writer != nullptr ? writer->ModelDiagonal() : -1.0;
    // The warning is given only when the thousandths step exceeds 1/10,000 of the diagonal, which
    // means a diagonal under 10. For example, a diagonal of 5 gives 0.0005, so it warns if a point
    // moved by more than 0.000005; a diagonal of 20 gives 0.002, so it never warns.
    if (result && callback != nullptr && !compact && precision < 0 && diagonal > 0.0 &&
        0.001 > diagonal / 10000.0 && writer->LargestPointShift() > 1e-6 * diagonal) {
      // The warning reaches the host as a progress message rather than as a failure.
      callback->SetMessage(
          ostra::utils::Utf16ToUtf8(CoarseRoundingWarning(diagonal, CVRMLFile::DecimalsForSize(diagonal))));
    }
  } catch (...) {
    // Any exception during the run counts as a failed export.
    result = false;
  }
  // Only a run that completed and wrote its whole file leaves results.
  try {
    const CVRMLStats& stats = *GetVRMLStats();
    // The statistics are process-wide; besides a true result, they must also mark the walk as
    // completed.
    if (result && stats.completed) {
      resultsText = BuildResultsText(stats);
      failedQueries = stats.failedQueries;
      if (stats.firstFailedQuery != nullptr) firstFailedQuery = stats.firstFailedQuery;
    }
  } catch (...) {
    // If building the text throws, it is dropped rather than left partly built.
    resultsText.clear();
  }
  // Last, so that nothing done on the way out changes it.
  errno = fileError;
  return result;
}

void CVrmlExporterPlugin::ShowExportResults() {
  if (resultsText.empty()) return;
  // The text is moved out and the member cleared, so the results are shown at most once and a
  // second call does nothing.
  const ostra_ustring text = std::move(resultsText);
  resultsText.clear();
  try {
    // An exception from the dialog is swallowed, so showing results never throws to the host.
    ShowResultsDialog(text);
  } catch (...) {
  }
}

unsigned CVrmlExporterPlugin::GetFailedQueries(std::string& first) {
  first = firstFailedQuery;
  return failedQueries;
}

void CVrmlExporterPluginWin::RunOptionsDialog() {
  try {
    // Exceptions from the dialog are swallowed here as well.
    tsy::ui::RunOptionsDialog();
  } catch (...) {
  }
}

void CVrmlExporterPluginWin::ShowResultsDialog(const ostra_ustring& text) {
  tsy::ui::ShowResultsDialog(text);
}

CVrmlExporterPluginWin::~CVrmlExporterPluginWin() = default;
