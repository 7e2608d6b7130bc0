// An in-memory preference store that keeps booleans and records what is
// written; every other type reads as the fallback.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/UString.h"
#include "tessary/prefs/Preferences.h"

namespace tsy_test {

// Only booleans are kept: strings, ints and doubles are dropped on write and read back as the
// caller's fallback, and the store path and last error are always empty.
class FakePreferences final : public ostra::prefs::IPreferences {
public:
  // Keyed by (section, key), so the same key in two sections is two separate entries.
  std::map<std::pair<ostra_ustring, ostra_ustring>, bool> bools;
  // Counts every SetBool call, including one that writes the value already stored.
  int writes = 0;
  std::vector<std::string> calls;  // "section/key=1" per SetBool

  std::string GetStorePath() const override { return {}; }
  bool Reload() override { return true; }
  bool Flush() override { return true; }
  std::string GetLastError() const override { return {}; }
  // Sees only boolean entries, so a key given to SetString or SetInt still reads as absent.
  bool HasKey(const ostra_ustring& s, const ostra_ustring& k) const override { return bools.count({s, k}) != 0; }
  // Nothing is removed: bools keeps its entry and false is returned.
  bool RemoveKey(const ostra_ustring&, const ostra_ustring&) override { return false; }
  bool RemoveSection(const ostra_ustring&) override { return false; }
  ostra_ustring GetString(const ostra_ustring&, const ostra_ustring&, const ostra_ustring& f) const override {
    return f;
  }
  void SetString(const ostra_ustring&, const ostra_ustring&, const ostra_ustring&) override {}
  std::int32_t GetInt(const ostra_ustring&, const ostra_ustring&, std::int32_t f) const override { return f; }
  void SetInt(const ostra_ustring&, const ostra_ustring&, std::int32_t) override {}
  double GetDouble(const ostra_ustring&, const ostra_ustring&, double f) const override { return f; }
  void SetDouble(const ostra_ustring&, const ostra_ustring&, double) override {}
  bool GetBool(const ostra_ustring& s, const ostra_ustring& k, bool f) const override {
    const auto it = bools.find({s, k});
    return it == bools.end() ? f : it->second;
  }
  // A repeated key overwrites the map entry but still adds a line. For section u"View", key
  // u"Grid" and false, the line is "View/Grid=0".
  void SetBool(const ostra_ustring& s, const ostra_ustring& k, bool v) override {
    bools[{s, k}] = v;
    ++writes;
    calls.push_back(ostra::utils::Utf16ToUtf8(s + u"/" + k) + (v ? "=1" : "=0"));
  }
};

}  // namespace tsy_test
