/*
 * Parses table files line by line into the process-wide map, and Localize answers from that map.
 * When the map is empty, Localize uses the host's exported lookup instead, found once on the first
 * call that needs it. The first-entry-wins rule comes from std::map::emplace, which leaves an
 * existing key unchanged.
 */
#include "i18n/StringTable.h"

#include <array>

#include "support/TextFile.h"

namespace tsy::i18n {
namespace {

// Position of the first '"' at or after `from` not preceded by a backslash.
std::size_t FindClosingQuote(std::u16string_view line, std::size_t from) {
  for (std::size_t i = from; i < line.size(); ++i)
    if (line[i] == u'"' && (i == 0 || line[i - 1] != u'\\')) return i;
  return std::u16string_view::npos;
}

void ReplaceAll(ostra_ustring& text, std::u16string_view from, char16_t to) {
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != ostra_ustring::npos) {
    // Each match becomes one character, and pos steps past it, so the replaced character is never
    // scanned again: "a\\nb" becomes "a", newline, "b".
    text.replace(pos, from.size(), 1, to);
    ++pos;
  }
}

ostra_ustring Unescape(std::u16string_view raw) {
  ostra_ustring text(raw);
  if (text.find(u'\\') == ostra_ustring::npos) return text;
  ReplaceAll(text, u"\\r", u'\r');
  ReplaceAll(text, u"\\n", u'\n');
  ReplaceAll(text, u"\\t", u'\t');
  ReplaceAll(text, u"\\\"", u'"');
  return text;
}

}  // namespace

bool ParseStringTableLine(std::u16string_view line, ostra_ustring& key, ostra_ustring& value) {
  if (line.empty() || line.front() != u'"') return false;
  const std::size_t keyEnd = FindClosingQuote(line, 1);
  if (keyEnd == std::u16string_view::npos) return false;
  // The value opens at the next quote after the key's closing quote, so anything between them,
  // such as " = ", is skipped.
  const std::size_t valueStart = line.find(u'"', keyEnd + 1);
  if (valueStart == std::u16string_view::npos) return false;
  const std::size_t valueEnd = FindClosingQuote(line, valueStart + 1);
  if (valueEnd == std::u16string_view::npos) return false;
  // For the line "ab" = "x"; keyEnd is 3, so the key is the two characters at 1 and 2, "ab".
  key = Unescape(line.substr(1, keyEnd - 1));
  value = Unescape(line.substr(valueStart + 1, valueEnd - valueStart - 1));
  return true;
}

bool LoadStringTable(const ostra_ustring& path, StringTable& table) {
  ostra::utils::CTextFile file;
  if (!file.Open(path)) return false;
  ostra_ustring line, key, value;
  while (file.ReadLine(line)) {
    // The next successful parse reassigns key and value, so their moved-from state never reaches
    // the table.
    if (ParseStringTableLine(line, key, value)) table.emplace(std::move(key), std::move(value));
  }
  // True even when no line of the file was an entry.
  return true;
}

StringTable& GetStringTable() {
  static StringTable table;
  return table;
}

ostra_ustring LocalizeWith(const StringTable& table, platform::HostLookupFunction hostLookup,
                           std::string_view english) {
  ostra_ustring key = ostra::utils::Utf8ToUtf16(english);
  // With a non-empty table the host lookup is never consulted, even for keys the table lacks.
  if (!table.empty()) {
    if (key.empty()) return key;
    const auto it = table.find(key);
    return it == table.end() ? key : it->second;
  }
  ostra_ustring result = key;
  // The lookup's return value is ignored; result starts as the key, so a lookup that leaves it
  // unchanged yields the English text.
  if (hostLookup) hostLookup(key, result);
  return result;
}

ostra_ustring Localize(std::string_view english) {
  const StringTable& table = GetStringTable();
  if (!table.empty()) return LocalizeWith(table, nullptr, english);
  // This static is initialised only when the first call with an empty table reaches it, so
  // FindHostLookup never runs while the table has entries.
  static const platform::HostLookupFunction hostLookup = platform::FindHostLookup();
  return LocalizeWith(table, hostLookup, english);
}

}  // namespace tsy::i18n
