#include "ui/DialogLayout.h"

#include <wchar.h>

#include <algorithm>

#include "support/UString.h"

namespace tsy::ui {
namespace {

// Maps dialog units to cells: floor(units * num / den).
struct Axis {
  long long num, den;
  int Map(int units) const { return static_cast<int>(std::max(units, 0) * num / den); }
};

int CeilDiv(int a, int b) { return (std::max(a, 0) + b - 1) / b; }

Axis FitAxis(int units, int unitsPerCell, int maxCells, int& cells) {
  cells = CeilDiv(units, unitsPerCell);
  if (cells > maxCells && units > 0) {
    cells = std::max(maxCells, 0);
    return {cells, units};
  }
  return {1, unitsPerCell};
}

bool IsSingleRow(ControlKind kind) {
  return kind == ControlKind::kAutoCheckBox || kind == ControlKind::kPushButton ||
         kind == ControlKind::kDefaultPushButton;
}

CellRect Clip(CellRect r, int cols, int rows) {
  if (r.col >= cols || r.row >= rows) return {r.col, r.row, 0, 0};
  r.cols = std::min(r.cols, cols - r.col);
  r.rows = std::min(r.rows, rows - r.row);
  return r;
}

}  // namespace

DialogLayout LayoutDialog(const DialogTemplate& dialogTemplate, int maxCols, int maxRows) {
  DialogLayout layout;
  const Axis h = FitAxis(dialogTemplate.cx, 4, maxCols, layout.cols);
  const Axis v = FitAxis(dialogTemplate.cy, 8, maxRows, layout.rows);
  layout.controls.reserve(dialogTemplate.controlCount);
  for (const ControlTemplate& c : dialogTemplate.Controls()) {
    CellRect r;
    r.col = h.Map(c.x);
    r.cols = std::max(1, h.Map(c.x + c.cx) - r.col);
    if (IsSingleRow(c.kind)) {
      r.row = v.Map(c.y + c.cy / 2);
      r.rows = 1;
    } else {
      r.row = v.Map(c.y);
      r.rows = std::max(1, v.Map(c.y + c.cy) - r.row + 1);
    }
    layout.controls.push_back(Clip(r, layout.cols, layout.rows));
  }
  return layout;
}

int CellWidth(char32_t c) {
  if (c < 0x7f) return 1;
  const int w = ::wcwidth(static_cast<wchar_t>(c));
  if (w >= 0) return w;
  // Without a locale that knows the character, count the common wide
  // ranges ourselves.
  const bool wide = (c >= 0x1100 && c <= 0x115f) || (c >= 0x2e80 && c <= 0xa4cf) ||
                    (c >= 0xac00 && c <= 0xd7a3) || (c >= 0xf900 && c <= 0xfaff) ||
                    (c >= 0xfe30 && c <= 0xfe4f) || (c >= 0xff00 && c <= 0xff60) ||
                    (c >= 0xffe0 && c <= 0xffe6) || (c >= 0x20000 && c <= 0x3fffd);
  return wide ? 2 : 1;
}

namespace {

// Appends `line` to `out`, wrapped at `width` when width > 0.
void WrapInto(const std::u32string& line, int width, std::vector<std::u32string>& out) {
  if (width <= 0) {
    out.push_back(line);
    return;
  }
  std::size_t start = 0;
  while (true) {
    // Find how much of line[start..] fits.
    int used = 0;
    std::size_t end = start;
    std::size_t lastSpace = std::u32string::npos;
    while (end < line.size()) {
      const int w = CellWidth(line[end]);
      if (used + w > width) break;
      used += w;
      if (line[end] == U' ') lastSpace = end;
      ++end;
    }
    if (end >= line.size()) {
      out.push_back(line.substr(start));
      return;
    }
    std::size_t next = end;
    if (line[end] == U' ') {
      next = end + 1;  // the break falls on a space: drop it
    } else if (lastSpace != std::u32string::npos && lastSpace > start) {
      end = lastSpace;
      next = lastSpace + 1;
    } else if (end == start) {
      end = next = start + 1;  // a character wider than the box
    }
    out.push_back(line.substr(start, end - start));
    start = next;
  }
}

}  // namespace

std::vector<std::u32string> BreakLines(std::u16string_view text, int width) {
  std::vector<std::u32string> lines;
  std::u32string line;
  int column = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c == u'\r') {
      if (i + 1 < text.size() && text[i + 1] == u'\n') {
        ++i;
      } else {
        continue;
      }
      c = U'\n';
    }
    if (c == U'\n') {
      WrapInto(line, width, lines);
      line.clear();
      column = 0;
      continue;
    }
    if (c == U'\t') {
      do {
        line += U' ';
      } while (++column % 8 != 0);
      continue;
    }
    if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.size() && text[i + 1] >= 0xdc00 &&
        text[i + 1] <= 0xdfff) {
      c = 0x10000 + ((c - 0xd800) << 10) + (text[i + 1] - 0xdc00);
      ++i;
    } else if ((c >= 0xd800 && c <= 0xdfff) || c < 0x20 || (c >= 0x7f && c < 0xa0)) {
      c = 0xfffd;
    }
    line += c;
    column += CellWidth(c);
  }
  if (!line.empty()) WrapInto(line, width, lines);
  return lines;
}

std::string PlainText(std::u16string_view text) {
  std::u16string copy;
  copy.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\r') continue;  // "\r\n" keeps its "\n"; a lone "\r" goes
    copy += text[i];
  }
  return ostra::utils::Utf16ToUtf8(copy);
}

}  // namespace tsy::ui
