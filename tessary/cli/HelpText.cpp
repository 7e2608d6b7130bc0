/*
 * Formats help lines by greedy word wrapping, counting UTF-8 code points as columns. HelpEntry
 * pads the left part to the text column, or breaks to a new line when the left part is too wide.
 * AppendWrapped then fills lines word by word.
 */
#include "HelpText.h"

namespace {

// The columns UTF-8 text takes: one per character.
std::size_t Columns(std::string_view text) {
  std::size_t n = 0;
  // Continuation bytes (10xxxxxx) are not counted, so a two-byte "é" takes one column.
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// Appends the words of `text` to `out`, the first line already holding
// `used` columns, later lines indented by `indent`.
void AppendWrapped(std::string& out, std::string_view text, std::size_t used, std::size_t indent,
                   std::size_t width) {
  bool first = true;
  while (!text.empty()) {
    const std::size_t end = text.find(' ');
    const std::string_view word = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Runs of spaces give empty words, which are skipped.
    if (word.empty()) continue;
    // A word wider than the line still goes on a line of its own, because the first word is never
    // moved.
    if (!first && used + 1 + Columns(word) > width) {
      out += '\n';
      out.append(indent, ' ');
      used = indent;
      first = true;
    }
    if (!first) {
      out += ' ';
      ++used;
    }
    out += word;
    used += Columns(word);
    first = false;
  }
  out += '\n';
}

}  // namespace

std::string HelpEntry(std::string_view left, std::string_view text, std::size_t column, std::size_t width) {
  std::string out = "  ";
  out += left;
  const std::size_t used = Columns(out);
  // At least one space must separate the left part from the text. For example, "  --plugin PATH"
  // takes 15 columns, so 15 spaces pad it to column 30.
  if (used + 1 > column) {
    out += '\n';
    out.append(column, ' ');
  } else {
    out.append(column - used, ' ');
  }
  AppendWrapped(out, text, column, column, width);
  return out;
}

std::string Wrapped(std::string_view text, std::size_t width) {
  std::string out;
  AppendWrapped(out, text, 0, 0, width);
  return out;
}
