#include "ui/DialogLayout.h"

#include <wchar.h>

#include <algorithm>
#include <climits>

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
  const auto controls = dialogTemplate.Controls();
  layout.controls.reserve(controls.size());
  for (const ControlTemplate& c : controls) {
    CellRect r;
    r.col = h.Map(c.x);
    r.cols = std::max(1, h.Map(c.x + c.cx) - r.col);
    if (IsSingleRow(c.kind)) {
      r.row = v.Map(c.y + c.cy / 2);
      r.rows = 1;
      // Inside a group box: off its right border.
      for (const ControlTemplate& g : controls) {
        if (g.kind != ControlKind::kGroupBox || c.x <= g.x || c.x + c.cx > g.x + g.cx || c.y <= g.y ||
            c.y + c.cy > g.y + g.cy)
          continue;
        r.cols = std::max(1, std::min(r.col + r.cols, h.Map(g.x + g.cx) - 1) - r.col);
      }
    } else {
      r.row = v.Map(c.y);
      r.rows = std::max(1, v.Map(c.y + c.cy) - r.row + 1);
    }
    layout.controls.push_back(Clip(r, layout.cols, layout.rows));
  }
  return layout;
}

namespace {

bool Overlap(int a, int aLength, int b, int bLength) { return a < b + bLength && b < a + aLength; }

// Whether the squeezed `layout` keeps what SmallestClientArea asks, against
// the unsqueezed `natural` one.
bool ShowsWhole(const DialogTemplate& t, const DialogLayout& natural, const DialogLayout& layout,
                std::span<const int> leastCols) {
  const auto controls = t.Controls();
  for (std::size_t i = 0; i < controls.size(); ++i) {
    const CellRect& r = layout.controls[i];
    const int least = std::min(i < leastCols.size() ? leastCols[i] : 1, natural.controls[i].cols);
    if (r.cols < least || r.rows < 1) return false;
    if (controls[i].kind == ControlKind::kEdit) {
      const int border = (controls[i].style & kControlBorder) ? 2 : 0;
      if (r.rows < border + 1) return false;
    }
    if (!IsSingleRow(controls[i].kind)) continue;
    for (std::size_t j = 0; j < controls.size(); ++j) {
      if (j == i) continue;
      const CellRect& n = natural.controls[i];
      const CellRect& m = natural.controls[j];
      const CellRect& o = layout.controls[j];
      if (IsSingleRow(controls[j].kind)) {
        // Apart on one row stay apart; above each other stay on rows of their own.
        if (n.row == m.row && !Overlap(n.col, n.cols, m.col, m.cols) && Overlap(r.col, r.cols, o.col, o.cols))
          return false;
        if (n.row != m.row && Overlap(n.col, n.cols, m.col, m.cols) && r.row == o.row) return false;
      } else if (Overlap(n.col, n.cols, m.col, m.cols)) {
        // Off a frame's top and bottom rows.
        const int top = m.row, bottom = m.row + m.rows - 1;
        if (n.row != top && n.row != bottom && (r.row == o.row || r.row == o.row + o.rows - 1)) return false;
      }
    }
  }
  return true;
}

}  // namespace

CellSize SmallestClientArea(const DialogTemplate& t, std::span<const int> leastCols) {
  const DialogLayout natural = LayoutDialog(t, INT_MAX, INT_MAX);
  CellSize size{natural.cols, natural.rows};
  // Each axis squeezes on its own: the columns decide nothing about rows.
  while (size.cols > 1 && ShowsWhole(t, natural, LayoutDialog(t, size.cols - 1, natural.rows), leastCols))
    --size.cols;
  while (size.rows > 1 && ShowsWhole(t, natural, LayoutDialog(t, natural.cols, size.rows - 1), leastCols))
    --size.rows;
  return size;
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

std::u32string FitLabel(std::u32string label, int cols) {
  int width = 0;
  for (char32_t c : label) width += CellWidth(c);
  if (width <= cols) return label;
  if (cols <= 0) return {};
  int used = 0;
  std::size_t end = 0;
  while (end < label.size() && used + CellWidth(label[end]) <= cols - 1) used += CellWidth(label[end++]);
  label.resize(end);
  return label + U'\u2026';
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
