// The options in the preference store as one string, and a dialog
// framework installed for a scope.
#pragma once

#include <string>
#include <string_view>

#include "options/ExportOptions.h"
#include "tests/common/FakePreferences.h"
#include "ui/Dialog.h"

using tsy_test::FakePreferences;

// The stored options as one character each in the store's key order
// (double-sided, cameras, VRML orientation, edges, textures, mirrored,
// overrides, compact): '1' true, '0' false, '-' not stored.
inline std::string StoredFlags(const FakePreferences& prefs) {
  std::string out;
  for (const auto& option : kExportOptionKeys) {
    const auto it = prefs.bools.find({kOptionsSection, option.key});
    out += it == prefs.bools.end() ? '-' : (it->second ? '1' : '0');
  }
  return out;
}

inline void StoreFlags(FakePreferences& prefs, std::string_view flags) {
  for (std::size_t i = 0; i < flags.size() && i < kExportOptionKeys.size(); ++i) {
    if (flags[i] != '-') prefs.bools[{kOptionsSection, kExportOptionKeys[i].key}] = flags[i] == '1';
  }
}

// Installs a dialog framework for the lifetime of the object.
class FrameworkScope {
public:
  explicit FrameworkScope(tsy::ui::IDialogFramework* framework)
      : previous(tsy::ui::SetDialogFramework(framework)) {}
  ~FrameworkScope() { tsy::ui::SetDialogFramework(previous); }

private:
  tsy::ui::IDialogFramework* previous;
};
