/*
 * Matches command-line words against the option table and turns value text into numbers and
 * switches. FindOption and ParseOnOff share one letter-case-blind comparison, and OptionWithValue
 * reads a value from either form of an option.
 */
#include "OptionFlags.h"

#include <cctype>

#include "options/ExportOptions.h"

namespace {

// Folds each byte with tolower through unsigned char, so bytes above 127 stay in tolower's range
// and only ASCII letters change case.
bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

}  // namespace

std::string KeyName(const OptionFlag& option) {
  std::string name;
  for (const char16_t* c = option.key; *c != 0; ++c) name += static_cast<char>(*c);  // ASCII keys
  return name;
}

const OptionFlag* FindOption(std::string_view name) {
  for (const OptionFlag& option : kOptionFlags) {
    // The first entry in table order that matches wins: "EDGES" and "exportedges" both find the
    // edges entry.
    if (SameIgnoringCase(name, option.flag) || SameIgnoringCase(name, KeyName(option))) return &option;
  }
  return nullptr;
}

std::optional<bool> ParseOnOff(std::string_view text) {
  for (const char* word : {"on", "true", "yes", "1"})
    if (SameIgnoringCase(text, word)) return true;
  for (const char* word : {"off", "false", "no", "0"})
    if (SameIgnoringCase(text, word)) return false;
  return std::nullopt;
}

std::optional<int> ParsePrecision(std::string_view text) {
  // Four digits at most keep value below 10000, so the int cannot overflow before the range check;
  // "007" gives 7.
  if (text.empty() || text.size() > 4) return std::nullopt;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > kMaxExportPrecision) return std::nullopt;
  return value;
}

bool OptionWithValue(const std::vector<std::string_view>& args, std::size_t& i, std::string_view name,
                     std::optional<std::string_view>& value) {
  const std::string_view a = args[i];
  value.reset();
  if (a == name) {
    // A bare name as the last argument still counts as the option, with value left empty and i
    // unchanged.
    if (i + 1 < args.size()) value = args[++i];
    return true;
  }
  if (a.size() > name.size() && a.starts_with(name) && a[name.size()] == '=') {
    // "--name=" gives a present but empty value, unlike a missing one.
    value = a.substr(name.size() + 1);
    return true;
  }
  return false;
}
