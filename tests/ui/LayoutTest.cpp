/*
 * Checks how dialog templates 200 (the options) and 201 (the results) are laid out in terminal
 * cells, and how keys drive them. LayoutDialog is checked at exact sizes, across a sweep of small
 * client areas and against the smallest area SmallestClientArea reports; FitLabel, BreakLines and
 * PlainText are checked on hand-picked and random text. The navigator tests install KeyFramework
 * through FrameworkScope, run a dialog against a fresh FakePreferences and compare StoredFlags or
 * the recorded scroll positions.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/ui/StoredOptions.h"
#include "ui/DialogLayout.h"
#include "ui/DialogNavigator.h"
#include "ui/ExportDialogs.h"
#include "ui/TerminalFramework.h"

using namespace tsy::ui;

namespace {

// Formats as "col,row colsxrows", e.g. {4, 2, 48, 1} gives "4,2 48x1", so a failed comparison
// shows all four numbers.
std::string Rect(const CellRect& r) {
  return std::to_string(r.col) + "," + std::to_string(r.row) + " " + std::to_string(r.cols) + "x" +
         std::to_string(r.rows);
}

// Matches kind as well as id because an id such as kIdNone can be shared by controls; -1 when
// nothing matches, which the callers assert against.
int IndexOf(const DialogTemplate& t, int id, ControlKind kind) {
  for (std::size_t i = 0; i < t.controlCount; ++i) {
    if (t.controls[i].id == id && t.controls[i].kind == kind) return static_cast<int>(i);
  }
  return -1;
}

TEST(LayoutTest, OptionsDialogInCells) {
  const DialogTemplate& t = *FindOwnDialogTemplate(200);
  // The 78 x 22 client area is wide enough for the dialog's own 55 columns and exactly as tall as
  // it, so nothing is squeezed.
  const DialogLayout layout = LayoutDialog(t, 78, 22);
  EXPECT_EQ(layout.cols, 55);
  EXPECT_EQ(layout.rows, 22);
  const struct {
    int id;
    ControlKind kind;
    const char* rect;
  } cases[] = {
      {1, ControlKind::kDefaultPushButton, "27,19 12x1"},
      {2, ControlKind::kPushButton, "40,19 13x1"},
      {kIdNone, ControlKind::kGroupBox, "1,0 52x9"},
      {203, ControlKind::kAutoCheckBox, "4,2 48x1"},
      {208, ControlKind::kAutoCheckBox, "4,4 48x1"},
      {204, ControlKind::kAutoCheckBox, "4,6 48x1"},
      {207, ControlKind::kAutoCheckBox, "4,9 48x1"},  // below the group box's bottom row 8
      {206, ControlKind::kAutoCheckBox, "4,11 48x1"},
      {209, ControlKind::kAutoCheckBox, "4,13 48x1"},
      {210, ControlKind::kAutoCheckBox, "4,15 48x1"},
      {211, ControlKind::kAutoCheckBox, "4,17 48x1"},
  };
  for (const auto& c : cases) {
    const int i = IndexOf(t, c.id, c.kind);
    ASSERT_GE(i, 0) << c.id;
    EXPECT_EQ(Rect(layout.controls[i]), c.rect) << c.id;
  }
}

TEST(LayoutTest, ResultsDialogSqueezedIntoAShortTerminal) {
  const DialogTemplate& t = *FindOwnDialogTemplate(201);
  // A hundred rows squeezes nothing, giving the natural size; controls[1] is the text box and
  // controls[0] the OK button.
  const DialogLayout full = LayoutDialog(t, 78, 100);
  EXPECT_EQ(Rect({0, 0, full.cols, full.rows}), "0,0 51x26");
  EXPECT_EQ(Rect(full.controls[1]), "1,0 48x23");
  EXPECT_EQ(Rect(full.controls[0]), "36,24 13x1");

  // An 80 x 24 terminal: the empty rows below the text box and the button
  // go first, then two lines of the text box.
  const DialogLayout squeezed = LayoutDialog(t, 78, 22);
  // Four rows must go from 26: the empty rows 23 and 25 of the full layout, then two text lines
  // (23 to 21), which leaves the button on row 21 directly under the box.
  EXPECT_EQ(Rect({0, 0, squeezed.cols, squeezed.rows}), "0,0 51x22");
  EXPECT_EQ(Rect(squeezed.controls[1]), "1,0 48x21");
  EXPECT_EQ(Rect(squeezed.controls[0]), "36,21 13x1");

  // The options: the two empty rows at the bottom go first, then single
  // empty rows spread over the dialog.
  const DialogTemplate& options = *FindOwnDialogTemplate(200);
  const struct {
    int rows;
    const char* boxRows;  // the group box's top and bottom, the check boxes', the buttons'
  } cases[] = {
      {22, "0 8  2 4 6 9 11 13 15 17  19"},
      {20, "0 8  2 4 6 9 11 12 14 16  18"},
      {17, "0 6  2 3 5 7 9 11 12 14  15"},
      {11, "0 4  1 2 3 5 6 7 8 9  10"},
  };
  for (const auto& c : cases) {
    const DialogLayout layout = LayoutDialog(options, 55, c.rows);
    const std::vector<CellRect>& r = layout.controls;
    // The group box is controls[2]; its bottom row is row + rows - 1, e.g. 0 + 9 - 1 = 8 at 22
    // rows. The check boxes are controls[3] to [10] and OK is controls[0].
    std::string rows = std::to_string(r[2].row) + " " + std::to_string(r[2].row + r[2].rows - 1) + " ";
    for (int i = 3; i < 11; ++i) rows += " " + std::to_string(r[i].row);
    rows += "  " + std::to_string(r[0].row);
    EXPECT_EQ(rows, c.boxRows) << c.rows;
    // Both buttons must stay on one row whatever the height.
    EXPECT_EQ(r[0].row, r[1].row);
  }
}

// Sweeps every size up to 60 x 30, including zero; rectangles with no width or no height are
// skipped, so a control may collapse instead of being placed, but every visible one must lie
// inside the laid-out dialog.
TEST(LayoutTest, EveryControlStaysInsideAnySmallClientArea) {
  for (int id : {200, 201}) {
    const DialogTemplate& t = *FindOwnDialogTemplate(id);
    for (int cols = 0; cols <= 60; ++cols) {
      for (int rows = 0; rows <= 30; ++rows) {
        const DialogLayout layout = LayoutDialog(t, cols, rows);
        ASSERT_LE(layout.cols, std::max(cols, 0));
        ASSERT_LE(layout.rows, std::max(rows, 0));
        for (const CellRect& r : layout.controls) {
          if (r.cols == 0 || r.rows == 0) continue;
          ASSERT_TRUE(r.col >= 0 && r.row >= 0 && r.col + r.cols <= layout.cols &&
                      r.row + r.rows <= layout.rows)
              << id << " " << cols << "x" << rows << ": " << Rect(r);
        }
      }
    }
  }
}

// Each line is prefixed with '|' and every non-ASCII character becomes '#', so no lines gives ""
// and a final empty line gives a trailing "|".
std::string Join(const std::vector<std::u32string>& lines) {
  std::string out;
  for (const auto& line : lines) {
    out += '|';
    for (char32_t c : line) out += c < 0x80 ? char(c) : '#';
  }
  return out;
}

// The fewest columns the terminal gives each control of the options
// dialog, in template order: "<< OK >>", "< Cancel >" (or a longer label),
// the group box, eight check boxes with the start of their labels.
std::vector<int> OptionsLeast(int cancel = 10) { return {8, cancel, 0, 12, 12, 12, 12, 12, 12, 12, 12}; }

TEST(LayoutTest, SmallestClientAreaKeepsEveryControlWhole) {
  const DialogTemplate& options = *FindOwnDialogTemplate(200);
  const CellSize smallest = SmallestClientArea(options, OptionsLeast());
  EXPECT_EQ(Rect({0, 0, smallest.cols, smallest.rows}), "0,0 40x11");

  // The check boxes on rows of their own, off the group box's border rows,
  // the buttons wide enough, inside the group box off its right border.
  const auto whole = [&](const DialogLayout& layout) {
    const CellRect& group = layout.controls[2];
    std::vector<int> rows;
    for (int i = 3; i < 11; ++i) {
      const CellRect& box = layout.controls[i];
      if (box.row == group.row || box.row == group.row + group.rows - 1) return false;
      if (std::find(rows.begin(), rows.end(), box.row) != rows.end()) return false;
      rows.push_back(box.row);
      if (i < 6 && box.col + box.cols > group.col + group.cols - 1) return false;
    }
    return layout.controls[0].cols >= 8 && layout.controls[1].cols >= 10;
  };
  // One column or one row fewer than the reported 40 x 11 breaks the layout, so the reported size
  // is the least in both directions.
  EXPECT_TRUE(whole(LayoutDialog(options, 40, 11)));
  EXPECT_FALSE(whole(LayoutDialog(options, 39, 11)));
  EXPECT_FALSE(whole(LayoutDialog(options, 40, 10)));
  for (int cols = 40; cols <= 56; ++cols)
    for (int rows = 11; rows <= 23; ++rows) EXPECT_TRUE(whole(LayoutDialog(options, cols, rows))) << cols << "x" << rows;

  // A label longer than the unsqueezed dialog holds asks for that dialog.
  const CellSize german = SmallestClientArea(options, OptionsLeast(13));
  EXPECT_EQ(german.cols, 55);
  // The results: the OK button below a text box of one line.
  const CellSize results = SmallestClientArea(*FindOwnDialogTemplate(201), std::vector<int>{8, 13});
  EXPECT_EQ(Rect({0, 0, results.cols, results.rows}), "0,0 30x4");
}

// A label that fits is kept; otherwise it keeps what fits in cols - 1 cells and adds the mark,
// e.g. 11 columns keep ten letters. Six columns leave five cells, which hold two wide characters
// (four cells) but not a third.
TEST(LayoutTest, FitLabelCutsWithAMark) {
  const struct {
    std::u32string label;
    int cols;
    std::u32string fitted;
  } cases[] = {
      {U"Output edges", 20, U"Output edges"},
      {U"Output edges", 12, U"Output edges"},
      {U"Output edges", 11, U"Output edg\u2026"},
      {U"Output edges", 1, U"\u2026"},
      {U"Output edges", 0, U""},
      {U"\u65e5\u672c\u8a9e\u30c6\u30ad\u30b9\u30c8", 6, U"\u65e5\u672c\u2026"},  // two columns each
  };
  for (const auto& c : cases) EXPECT_EQ(FitLabel(c.label, c.cols), c.fitted) << c.cols;
}

// Both CR LF and LF end a line and a lone CR is dropped; the final line end adds no line, though
// an empty line before it stays. Wrapping breaks at a space and drops it, cuts a word with no
// space, and width 0 does not wrap. A tab pads to column 8, and control characters and unpaired
// surrogates become a non-ASCII character, hence '#'.
TEST(LayoutTest, BreakLines) {
  const struct {
    std::u16string text;
    int width;
    const char* lines;
  } cases[] = {
      {u"", 10, ""},
      {u"a\r\nb", 10, "|a|b"},
      {u"a\r\r\nb", 10, "|a|b"},  // the doubled carriage return is not shown
      {u"a\nb\r\n\r\n", 10, "|a|b|"},
      {u"a\rb", 10, "|ab"},
      {u"abc def ghi", 7, "|abc def|ghi"},
      {u"abc def ghi", 6, "|abc|def|ghi"},
      {u"abcdefghij", 4, "|abcd|efgh|ij"},
      {u"abcdefghij", 0, "|abcdefghij"},
      {u"a\tb", 0, "|a       b"},
      {u"\x01x\xd800", 0, "|#x#"},          // control character, unpaired surrogate
      {u"\xd83d\xde00", 0, "|#"},           // one pair, one character
      {u"\x4e2d\x4e2d\x4e2d", 4, "|##|#"},  // wide characters take two columns
  };
  for (const auto& c : cases) EXPECT_EQ(Join(BreakLines(c.text, c.width)), c.lines) << c.lines;
}

TEST(LayoutTest, WrappedLinesFitAndHoldNoControlCharacters) {
  // The fixed seed makes the 2000 rounds repeat exactly: texts of up to 39 code units and widths 0
  // to 11.
  std::mt19937 random(7);
  const char16_t alphabet[] = {u'a',      u' ',      u'\r',     u'\n',     u'\t',  u'\x01',
                               u'\x4e2d', u'\xd83d', u'\xde00', u'\x0301', u'\x7f'};
  for (int round = 0; round < 2000; ++round) {
    std::u16string text(random() % 40, u' ');
    for (char16_t& c : text) c = alphabet[random() % std::size(alphabet)];
    const int width = static_cast<int>(random() % 12);
    for (const std::u32string& line : BreakLines(text, width)) {
      int cells = 0;
      for (char32_t c : line) {
        ASSERT_TRUE(c >= 0x20 && c != 0x7f && (c < 0xd800 || c > 0xdfff)) << round;
        cells += CellWidth(c);
      }
      // A line of a single character may be wider than the width, e.g. a two-column character at
      // width 1, so only longer lines must fit.
      if (width > 0 && line.size() > 1) {
        ASSERT_LE(cells, width) << round;
      }
    }
  }
}

// CR LF and CR CR LF both become one LF and a lone CR is dropped, so "\rc" gives "c"; the result
// is UTF-8, ä becoming two bytes.
TEST(LayoutTest, PlainTextHasLineFeedsOnly) {
  EXPECT_EQ(PlainText(u"a\r\nb\r\r\n\rc\n"),
            "a\nb\n"
            "c\n");
  EXPECT_EQ(PlainText(u"\u00e4"), "\xc3\xa4");
}

// Plays keys through the navigator, as the terminal does, and records the
// scroll position of the text box after each key.
class KeyFramework final : public IDialogFramework {
public:
  KeyFramework(std::vector<DialogKey> keys, ScrollExtent extent = {})
      : keys(std::move(keys)), extent(extent) {}
  std::vector<int> scrollTops;
  // Keys are fed until the dialog ends; after each handled key, the scroll position of the
  // navigator's scroll target is recorded whenever it has one.
  bool RunModalLoop(CDialog& dialog) override {
    CDialogNavigator navigator(dialog);
    for (DialogKey key : keys) {
      if (dialog.IsEnded()) break;
      navigator.HandleKey(key, extent);
      if (navigator.GetScrollTarget() >= 0)
        scrollTops.push_back(dialog.GetControls()->Items()[navigator.GetScrollTarget()].scrollTop);
    }
    return true;
  }

private:
  std::vector<DialogKey> keys;
  ScrollExtent extent;
};

using K = DialogKey;

// Each case starts from an empty store, so '-' everywhere means nothing was stored. The store
// order differs from the dialog's: the first check box is stored at index 4, so Space alone turns
// the untouched "11011010" into "11010010".
TEST(NavigatorTest, KeysInTheOptionsDialog) {
  const struct {
    const char* name;
    std::vector<DialogKey> keys;
    const char* after;  // StoredFlags
  } cases[] = {
      {"Space toggles the first box, Enter presses OK", {K::kSpace, K::kEnter}, "11010010"},
      {"Tab moves to the next box", {K::kTab, K::kSpace, K::kEnter}, "01011010"},
      {"Down moves like Tab", {K::kDown, K::kDown, K::kSpace, K::kEnter}, "11001010"},
      {"Right then Left comes back", {K::kRight, K::kLeft, K::kSpace, K::kEnter}, "11010010"},
      {"Shift-Tab wraps to Cancel, Space presses it", {K::kBackTab, K::kSpace}, "--------"},
      {"Enter on the focused Cancel presses Cancel", {K::kSpace, K::kUp, K::kEnter}, "--------"},
      {"Left twice reaches OK", {K::kLeft, K::kLeft, K::kSpace}, "11011010"},
      {"Tab past the last box reaches OK",
       {K::kTab, K::kTab, K::kTab, K::kTab, K::kTab, K::kTab, K::kTab, K::kTab, K::kSpace},
       "11011010"},
      {"Esc cancels after a toggle", {K::kSpace, K::kEscape}, "--------"},
      {"scroll keys do nothing here", {K::kPageDown, K::kHome, K::kEnd, K::kEnter}, "11011010"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePreferences prefs;
    KeyFramework framework(c.keys);
    FrameworkScope scope(&framework);
    RunOptionsDialog(prefs);
    EXPECT_EQ(StoredFlags(prefs), c.after);
  }
}

TEST(NavigatorTest, ScrollKeysInTheResultsDialog) {
  KeyFramework framework({K::kDown, K::kDown, K::kDown, K::kPageDown, K::kEnd, K::kDown, K::kUp,
                          K::kPageUp, K::kHome, K::kUp, K::kTab, K::kSpace},
                         {30, 10});
  FrameworkScope scope(&framework);
  ShowResultsDialog(u"long text\n");
  // The tops show each Down adding one, a page moving nine (3 to 12, 19 to 10), End stopping at
  // 20, that is 30 minus 10, and Up and Home stopping at 0; Tab and Space still record 0 because
  // the text box stays the scroll target.
  EXPECT_EQ(framework.scrollTops, (std::vector<int>{1, 2, 3, 12, 20, 20, 19, 10, 0, 0, 0, 0}));
}

TEST(NavigatorTest, EscClosesTheResultsDialog) {
  KeyFramework framework({K::kEscape, K::kDown}, {30, 10});
  FrameworkScope scope(&framework);
  ShowResultsDialog(u"x\n");
  // Esc ends the dialog, so the loop stops before Down; the single recorded top is the one after
  // Esc itself.
  EXPECT_EQ(framework.scrollTops.size(), 1u);  // nothing after Esc
}

}  // namespace
