/*
 * Implements the check subcommand and the check after an export. Both build a CheckRequest and
 * hand it to CheckDocument; they differ in where the inputs come from and where the result line
 * goes. RunCheck parses its words into a tolerance, a precision, export option flags and
 * positional names, then decides whether the second of two names is a model. It checks each
 * document in turn and keeps going after one disagrees. SettingsFor turns the given flags, stored
 * preferences and defaults into the four settings the check compares.
 */
#include "CheckCommand.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "DocumentCheck.h"
#include "OptionFlags.h"
#include "OutputFormats.h"
#include "options/ExportOptions.h"
#include "tessary/prefs/Preferences.h"
#include "tessary/text/Translate.h"

namespace {

// RunCheck's exit statuses.
constexpr int kAgrees = 0;
constexpr int kDiffers = 1;
constexpr int kUsage = 2;

// The option's value for an export with `options`: the flag given, else the
// stored one, else its default.
bool OptionValue(const TessaryOptionsDictionary& options, const char16_t* key) {
  // A flag given on the command line wins. Otherwise the stored preference is read, with the key's
  // default from kExportOptionKeys as the fallback, or false for a key that is not listed.
  const auto given = options.find(key);
  if (given != options.end()) return given->second.ToBool();
  bool fallback = false;
  for (const ExportOptionKey& k : kExportOptionKeys)
    if (std::u16string_view(k.key) == key) fallback = k.defaultValue;
  return ostra::prefs::Get().GetBool(kOptionsSection, key, fallback);
}

tessary::check::ExportSettings SettingsFor(const TessaryOptionsDictionary& options) {
  tessary::check::ExportSettings settings;
  settings.edges = OptionValue(options, u"ExportEdges");
  settings.vrmlOrientation = OptionValue(options, u"ExportUseVRMLOrientation");
  settings.textures = OptionValue(options, u"ExportTextureMaps");
  settings.compact = OptionValue(options, u"ExportCompactGeometry");
  return settings;
}

// Prints the reason with a pointer to --help and returns 2, so callers can write return
// Usage(...).
int Usage(const std::string& what) {
  std::fprintf(stderr, "tessary: %s\n%s\n", what.c_str(), _("Try 'tessary --help' for more information."));
  return kUsage;
}

}  // namespace

int RunCheck(const std::vector<std::string_view>& args) {
  TessaryOptionsDictionary options;
  tessary::check::CheckRequest request;
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    std::optional<std::string_view> value;
    if (OptionWithValue(args, i, "--tolerance", value)) {
      double tolerance = -1;
      // With no value, `end` stays null and the !value test below short-circuits before
      // from_chars.
      const auto end = value ? value->data() + value->size() : nullptr;
      // The whole value must parse. !(tolerance >= 0) refuses negatives and NaN, and isfinite
      // refuses infinity. So "0.001" passes, while "5mm" and "-1" do not.
      if (!value || std::from_chars(value->data(), end, tolerance).ptr != end || !(tolerance >= 0) ||
          !std::isfinite(tolerance))
        return Usage(Tr("--tolerance needs a length of at least 0, not '%s'", value.value_or("")));
      request.tolerance = tolerance;
      continue;
    }
    if (OptionWithValue(args, i, "--precision", value)) {
      const std::optional<int> decimals = value ? ParsePrecision(*value) : std::nullopt;
      if (!decimals)
        return Usage(Tr("--precision needs a whole number of decimals from 0 to %s, not '%s'", kMaxExportPrecision,
                        value.value_or("")));
      request.precision = *decimals;
      continue;
    }
    if (a == "--") {
      for (++i; i < args.size(); ++i) positional.emplace_back(args[i]);
      break;
    }
    // A lone "--" was handled above, so size > 2 leaves only named flags.
    if (a.starts_with("--") && a.size() > 2) {
      // The export's option flags, so that a document is checked as it was
      // written; those that change nothing the check compares are taken too.
      const bool off = a.starts_with("--no-");
      const OptionFlag* option = FindOption(a.substr(off ? 5 : 2));
      // The flag must equal the found option's name exactly; anything else is refused as unknown.
      if (option == nullptr || std::string_view(option->flag) != a.substr(off ? 5 : 2))
        return Usage(Tr("unknown option %s", a));
      options[option->key] = !off;
      continue;
    }
    // A lone "-" is not refused here; it is taken as a name.
    if (a.size() > 1 && a[0] == '-') return Usage(Tr("unknown option %s", a));
    positional.emplace_back(a);
  }
  // A document and its model (a name no document has), or documents alone.
  std::string extension;
  // Two names whose second is not a document output are a document and its model, as in "house.wrl
  // house.tsym".
  const bool withModel = positional.size() == 2 && KindOfOutput(positional[1], extension) == OutputKind::kRefused;
  const std::size_t documents = withModel ? 1 : positional.size();
  for (std::size_t i = 0; i < documents; ++i) {
    // Only when there are several documents must each one be a document name; a single name goes
    // straight to CheckDocument.
    if (documents > 1 && KindOfOutput(positional[i], extension) == OutputKind::kRefused)
      return Usage(Tr("check compares one document with its model, or checks documents alone; %s is no document",
                      positional[i]));
  }
  // This test comes after the loop above, which runs zero times on no names.
  if (positional.empty())
    return Usage(_("check needs a document and, to compare with, its model, e.g. tessary check house.wrl house.tsym"));
  request.settings = SettingsFor(options);
  if (withModel) request.model = positional[1];
  bool allAgree = true;
  // Every document is checked even after one disagrees, and each gets its own line.
  for (std::size_t i = 0; i < documents; ++i) {
    request.document = positional[i];
    const tessary::check::CheckOutcome outcome = tessary::check::CheckDocument(request);
    std::printf("%s\n", outcome.line.c_str());
    std::fflush(stdout);
    allAgree = allAgree && outcome.result == tessary::check::CheckResult::kAgrees;
  }
  return allAgree ? kAgrees : kDiffers;
}

// Leaves the request's tolerance at its default and passes the export's precision through.
bool VerifyExport(const std::string& model, const std::string& output, const TessaryOptionsDictionary& options,
                  std::optional<int> precision, bool quiet) {
  tessary::check::CheckRequest request;
  request.document = output;
  request.model = model;
  request.settings = SettingsFor(options);
  request.precision = precision;
  const tessary::check::CheckOutcome outcome = tessary::check::CheckDocument(request);
  const bool agrees = outcome.result == tessary::check::CheckResult::kAgrees;
  if (agrees && !quiet) std::printf("%s\n", Tr("Check: %s", outcome.line).c_str());
  if (!agrees) std::fprintf(stderr, "tessary: %s\n", Tr("check: %s", outcome.line).c_str());
  std::fflush(stdout);
  return agrees;
}

// Coin keeps a few objects for the life of the process; under the leak
// checker of sanitizer builds they are not ours to report.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  // Each line of this text is one leak suppression rule for the sanitizer runtime.
  return "leak:libCoin.so\n";
}
