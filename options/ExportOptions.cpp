/*
 * Moves the eight export options between the preferences store, the host's dictionary and a local
 * dictionary. Every operation walks kExportOptionKeys, so each direction touches the same eight
 * keys in the same order. ExportPrecisionOf reads the one per-export key that is never stored.
 */
#include "options/ExportOptions.h"

OptionsDictionary BuildOptionsFromPreferences(const ostra::prefs::IPreferences& prefs) {
  OptionsDictionary options;
  for (const auto& [key, defaultValue] : kExportOptionKeys)
    options[key] = prefs.GetBool(kOptionsSection, key, defaultValue);
  return options;
}

OptionsDictionary BuildOptionsFromPreferences() {
  return BuildOptionsFromPreferences(ostra::prefs::Get());
}

void MergeHostOptions(const OptionsDictionary& host, OptionsDictionary& local) {
  for (const auto& option : kExportOptionKeys) {
    const auto found = host.find(option.key);
    // The host's value is copied with its kind, so a non-bool value reaches the later ToBool calls
    // unchanged.
    if (found != host.end()) local[option.key] = found->second;
  }
}

void SaveOptionsToPreferences(OptionsDictionary& options, ostra::prefs::IPreferences& prefs) {
  for (const auto& option : kExportOptionKeys)
    prefs.SetBool(kOptionsSection, option.key, options[option.key].ToBool());
}

void SaveOptionsToPreferences(OptionsDictionary& options) {
  SaveOptionsToPreferences(options, ostra::prefs::Get());
}

int ExportPrecisionOf(const OptionsDictionary& host) {
  const auto found = host.find(kExportPrecisionKey);
  if (found == host.end()) return -1;
  const ostra::utils::Variant& value = found->second;
  std::int64_t decimals = -1;
  switch (value.GetKind()) {
    case ostra::utils::Variant::kInt8: decimals = value.GetInt8(); break;
    case ostra::utils::Variant::kInt16: decimals = value.GetInt16(); break;
    case ostra::utils::Variant::kInt32: decimals = value.GetInt32(); break;
    case ostra::utils::Variant::kInt64: decimals = value.GetInt64(); break;
    default: break;
  }
  // A stored 3 gives 3, while 18 or -2 gives -1; a kind outside the four integer kinds keeps
  // decimals at -1.
  return decimals >= 0 && decimals <= kMaxExportPrecision ? static_cast<int>(decimals) : -1;
}
