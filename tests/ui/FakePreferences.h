// An in-memory preference store that counts what is written.
#pragma once

#include <map>
#include <utility>

#include "tessary/prefs/Preferences.h"

// Keeps only booleans, keyed by the (section, key) pair; the other typed getters return their
// fallback, their setters discard the value, and both removals report false without touching the
// map.
class FakePreferences final : public ostra::prefs::IPreferences {
public:
  // A pair absent from the map counts as not stored; HasKey looks only here, so strings, ints and
  // doubles never make a key present.
  std::map<std::pair<ostra_ustring, ostra_ustring>, bool> bools;
  // Counts SetBool calls, including ones that store the value already held; direct writes to
  // bools, as StoreFlags makes, are not counted.
  int writes = 0;

  std::string GetStorePath() const override { return {}; }
  bool Reload() override { return true; }
  bool Flush() override { return true; }
  std::string GetLastError() const override { return {}; }
  bool HasKey(const ostra_ustring& s, const ostra_ustring& k) const override {
    return bools.count({s, k}) != 0;
  }
  bool RemoveKey(const ostra_ustring&, const ostra_ustring&) override { return false; }
  bool RemoveSection(const ostra_ustring&) override { return false; }
  ostra_ustring GetString(const ostra_ustring&, const ostra_ustring&,
                          const ostra_ustring& f) const override {
    return f;
  }
  void SetString(const ostra_ustring&, const ostra_ustring&, const ostra_ustring&) override {}
  std::int32_t GetInt(const ostra_ustring&, const ostra_ustring&, std::int32_t f) const override {
    return f;
  }
  void SetInt(const ostra_ustring&, const ostra_ustring&, std::int32_t) override {}
  double GetDouble(const ostra_ustring&, const ostra_ustring&, double f) const override {
    return f;
  }
  void SetDouble(const ostra_ustring&, const ostra_ustring&, double) override {}
  // Falls back to f only when the pair was never set; a stored false is returned as false.
  bool GetBool(const ostra_ustring& s, const ostra_ustring& k, bool f) const override {
    const auto it = bools.find({s, k});
    return it == bools.end() ? f : it->second;
  }
  void SetBool(const ostra_ustring& s, const ostra_ustring& k, bool v) override {
    bools[{s, k}] = v;
    ++writes;
  }
};

#include <string>
#include <string_view>

#include "options/ExportOptions.h"
#include "ui/Dialog.h"

// The stored options as one character each in the store's key order
// (double-sided, cameras, VRML orientation, edges, textures, mirrored,
// overrides): '1' true, '0' false, '-' not stored.
inline std::string StoredFlags(const FakePreferences& prefs) {
  std::string out;
  // One character per entry of kExportOptionKeys, in that array's order, so the string's length
  // follows the array.
  for (const auto& option : kExportOptionKeys) {
    const auto it = prefs.bools.find({kOptionsSection, option.key});
    out += it == prefs.bools.end() ? '-' : (it->second ? '1' : '0');
  }
  return out;
}

// The inverse of StoredFlags: '-' leaves an entry as it is and does not remove it, '1' stores true
// and any other character stores false, e.g. "1x-" stores true, false and skips the third key.
// Extra characters beyond the key list are ignored.
inline void StoreFlags(FakePreferences& prefs, std::string_view flags) {
  for (std::size_t i = 0; i < flags.size() && i < kExportOptionKeys.size(); ++i) {
    if (flags[i] != '-') prefs.bools[{kOptionsSection, kExportOptionKeys[i].key}] = flags[i] == '1';
  }
}

// Installs a dialog framework for the lifetime of the object.
class FrameworkScope {
public:
  // SetDialogFramework's return value is kept and put back by the destructor, so nested scopes
  // restore in reverse order of creation.
  explicit FrameworkScope(tsy::ui::IDialogFramework* framework)
      : previous(tsy::ui::SetDialogFramework(framework)) {}
  ~FrameworkScope() { tsy::ui::SetDialogFramework(previous); }

private:
  tsy::ui::IDialogFramework* previous;
};
