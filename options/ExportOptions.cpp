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
