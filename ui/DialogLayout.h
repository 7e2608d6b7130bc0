// Placing a dialog in character cells, and breaking text into lines.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ui/DialogTemplate.h"

namespace tsy::ui {

// Cells relative to the dialog's client area (inside its frame).
struct CellRect {
  int col = 0, row = 0, cols = 0, rows = 0;
};

struct DialogLayout {
  int cols = 0, rows = 0;          // size of the client area
  std::vector<CellRect> controls;  // one per control, in template order
};

// Lays `dialogTemplate` out in cells: 4 horizontal dialog units to a column
// and 8 vertical units to a row. Where the client area would be wider than
// `maxCols` or taller than `maxRows`, that axis is squeezed proportionally
// to fit. Check boxes and push buttons take the one row at their vertical
// middle; group boxes and edit boxes run from the row of their top edge to
// the row of their bottom edge, both included. A check box or button inside
// a group box keeps inside its border columns. Every rect is clipped to the
// client area (a control wholly outside gets no cells).
DialogLayout LayoutDialog(const DialogTemplate& dialogTemplate, int maxCols, int maxRows);

struct CellSize {
  int cols = 0, rows = 0;
};

// The smallest client area in which LayoutDialog shows the dialog whole, and
// does at every larger size: each control keeps at least `leastCols[i]`
// columns (or all its unsqueezed layout gives it, when that is fewer), check
// boxes and buttons keep off each other's rows and off the border rows of the
// frames they share columns with, where they do unsqueezed, and text boxes
// keep a line inside their borders. `leastCols` holds one number per control,
// in template order.
CellSize SmallestClientArea(const DialogTemplate& dialogTemplate, std::span<const int> leastCols);

// Columns a character takes on the terminal (0 for combining marks, 2 for
// wide East Asian characters, 1 otherwise).
int CellWidth(char32_t c);

// `label` in at most `cols` columns: a longer one is cut and ends in "…"
// (U+2026), which takes the last column.
std::u32string FitLabel(std::u32string label, int cols);

// The lines of a text box: "\r\n" and a lone "\n" end a line, a lone "\r" is
// dropped, a tab becomes spaces up to the next multiple of 8 columns, other
// control characters and unpaired surrogates become U+FFFD. With `width` > 0
// a longer line wraps after its last space that fits, or is cut at `width`
// when it has none; with `width` <= 0 lines are not wrapped.
std::vector<std::u32string> BreakLines(std::u16string_view text, int width);

// `text` as UTF-8 with its line ends as "\n" and lone "\r" dropped; every
// other character stays as it is.
std::string PlainText(std::u16string_view text);

}  // namespace tsy::ui
