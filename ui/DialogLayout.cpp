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

namespace {

// The rows a control takes at `v`: the one at its middle, or from its top
// edge to its bottom edge.
void PlaceRows(const ControlTemplate& c, const Axis& v, CellRect& r) {
  if (IsSingleRow(c.kind)) {
    r.row = v.Map(c.y + c.cy / 2);
    r.rows = 1;
  } else {
    r.row = v.Map(c.y);
    r.rows = std::max(1, v.Map(c.y + c.cy) - r.row + 1);
  }
}

// Squeezes `rows` unsqueezed rows into `maxRows` by leaving out rows that
// hold no check box or button, no top or bottom of a frame and no first line
// of a text box. Empty rows go first: from the longest stretches of them
// (wide margins), down to one row each, then single ones spread evenly over
// the dialog; then the lines of text boxes, from the bottom. The new row of
// each old one goes to `newRow`; false when the rows that must stay are more
// than `maxRows`.
bool LeaveOutRows(std::span<const ControlTemplate> controls, const std::vector<CellRect>& rects, int rows,
                  int maxRows, std::vector<int>& newRow) {
  std::vector<char> kept(static_cast<std::size_t>(rows), 0);
  const auto keep = [&](int row) {
    if (row >= 0 && row < rows) kept[static_cast<std::size_t>(row)] = 1;
  };
  std::vector<char> text(static_cast<std::size_t>(rows), 0);  // the lines of a text box
  for (std::size_t i = 0; i < controls.size(); ++i) {
    const CellRect& r = rects[i];
    keep(r.row);
    keep(r.row + r.rows - 1);
    if (controls[i].kind != ControlKind::kEdit) continue;
    keep(r.row + ((controls[i].style & kControlBorder) ? 1 : 0));
    for (int row = std::max(r.row, 0); row < std::min(r.row + r.rows, rows); ++row)
      text[static_cast<std::size_t>(row)] = 1;
  }
  struct Stretch {
    int start, length;
  };
  std::vector<Stretch> stretches;
  for (int row = 0; row < rows; ++row) {
    if (kept[static_cast<std::size_t>(row)] || text[static_cast<std::size_t>(row)]) continue;
    if (!stretches.empty() && stretches.back().start + stretches.back().length == row)
      ++stretches.back().length;
    else
      stretches.push_back({row, 1});
  }
  std::vector<char> left(static_cast<std::size_t>(rows), 0);
  int leaveOut = rows - maxRows;
  std::vector<int> remaining;
  for (const Stretch& s : stretches) remaining.push_back(s.length);
  while (leaveOut > 0 && !remaining.empty()) {
    const auto longest = std::max_element(remaining.begin(), remaining.end());
    if (*longest <= 1) break;
    const Stretch& s = stretches[static_cast<std::size_t>(longest - remaining.begin())];
    left[static_cast<std::size_t>(s.start + --*longest)] = 1;
    --leaveOut;
  }
  std::vector<int> single;
  for (int row = 0; row < rows; ++row)
    if (!kept[static_cast<std::size_t>(row)] && !text[static_cast<std::size_t>(row)] &&
        !left[static_cast<std::size_t>(row)])
      single.push_back(row);
  const int singles = std::min(leaveOut, static_cast<int>(single.size()));
  for (int k = 0; k < singles; ++k)
    left[static_cast<std::size_t>(single[static_cast<std::size_t>((2 * k + 1) * single.size() / (2 * singles))])] = 1;
  leaveOut -= singles;
  for (int row = rows - 1; row >= 0 && leaveOut > 0; --row) {
    if (kept[static_cast<std::size_t>(row)] || !text[static_cast<std::size_t>(row)]) continue;
    left[static_cast<std::size_t>(row)] = 1;
    --leaveOut;
  }
  if (leaveOut > 0) return false;
  newRow.assign(static_cast<std::size_t>(rows) + 1, 0);
  for (int row = 0, next = 0; row <= rows; ++row) {
    newRow[static_cast<std::size_t>(row)] = next;
    if (row < rows && !left[static_cast<std::size_t>(row)]) ++next;
  }
  return true;
}

}  // namespace

DialogLayout LayoutDialog(const DialogTemplate& dialogTemplate, int maxCols, int maxRows) {
  DialogLayout layout;
  const Axis h = FitAxis(dialogTemplate.cx, 4, maxCols, layout.cols);
  const Axis v = FitAxis(dialogTemplate.cy, 8, maxRows, layout.rows);
  const auto controls = dialogTemplate.Controls();
  // The rows unsqueezed, to leave rows out of where the dialog is too tall.
  const Axis unsqueezed{1, 8};
  const int rows = CeilDiv(dialogTemplate.cy, 8);
  std::vector<CellRect> rects(controls.size());
  for (std::size_t i = 0; i < controls.size(); ++i) PlaceRows(controls[i], unsqueezed, rects[i]);
  std::vector<int> newRow;
  const bool leftOut = rows > layout.rows && LeaveOutRows(controls, rects, rows, layout.rows, newRow);
  layout.controls.reserve(controls.size());
  for (std::size_t i = 0; i < controls.size(); ++i) {
    const ControlTemplate& c = controls[i];
    CellRect r = rects[i];
    r.col = h.Map(c.x);
    r.cols = std::max(1, h.Map(c.x + c.cx) - r.col);
    if (leftOut) {
      const auto at = [&](int row) { return newRow[static_cast<std::size_t>(std::clamp(row, 0, rows))]; };
      const int bottom = at(r.row + r.rows - 1);
      r.row = at(r.row);
      r.rows = std::max(1, bottom - r.row + 1);
    } else {
      PlaceRows(c, v, r);
    }
    if (IsSingleRow(c.kind)) {
      // Inside a group box: off its right border.
      for (const ControlTemplate& g : controls) {
        if (g.kind != ControlKind::kGroupBox || c.x <= g.x || c.x + c.cx > g.x + g.cx || c.y <= g.y ||
            c.y + c.cy > g.y + g.cy)
          continue;
        r.cols = std::max(1, std::min(r.col + r.cols, h.Map(g.x + g.cx) - 1) - r.col);
      }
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
