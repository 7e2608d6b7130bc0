#include "ui/TerminalFramework.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "i18n/StringTable.h"
#include "ui/DialogLayout.h"
#include "ui/DialogNavigator.h"

namespace tsy::ui {
namespace {

// Everything the terminal needs for one dialog, undone in reverse on exit.
class TerminalSession {
public:
  TerminalSession() {
    // Wide characters need the user's character set; the process's own
    // setting is put back afterwards.
    if (const char* current = std::setlocale(LC_CTYPE, nullptr)) savedLocale = current;
    UseUserCharacterSet();
    screen = newterm(nullptr, stdout, stdin);
    if (!screen) return;
    set_term(screen);
    // A terminal that cannot place the cursor (such as "dumb") cannot show a
    // dialog.
    const char* moveCursor = tigetstr("cup");
    if (!moveCursor || moveCursor == reinterpret_cast<const char*>(-1)) {
      endwin();
      delscreen(screen);
      screen = nullptr;
      return;
    }
    raw();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    set_escdelay(25);
    curs_set(0);
  }
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;
  ~TerminalSession() {
    if (screen) {
      endwin();
      delscreen(screen);
    }
    std::setlocale(LC_CTYPE, savedLocale.c_str());
  }
  bool IsOpen() const { return screen != nullptr; }

private:
  // The user's locale; when that is not installed but asks for UTF-8, the
  // built-in UTF-8 locale.
  static void UseUserCharacterSet() {
    const char* set = std::setlocale(LC_CTYPE, "");
    if (set && MB_CUR_MAX > 1) return;
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
      const char* value = std::getenv(name);
      if (!value || !*value) continue;
      const std::string_view v(value);
      if (v.find("UTF-8") != v.npos || v.find("utf8") != v.npos || v.find("utf-8") != v.npos ||
          v.find("UTF8") != v.npos) {
        std::setlocale(LC_CTYPE, "C.UTF-8");
      }
      return;
    }
  }

  std::string savedLocale = "C";
  SCREEN* screen = nullptr;
};

// Writes at most `maxCols` columns of `text` at (row, col).
void Put(int row, int col, std::u32string_view text, int maxCols, attr_t attr = A_NORMAL) {
  if (maxCols <= 0 || row < 0 || col < 0) return;
  const bool wide = MB_CUR_MAX > 1;
  std::wstring out;
  int used = 0;
  for (char32_t c : text) {
    if (!wide && c >= 0x80) c = U'?';
    const int w = CellWidth(c);
    if (used + w > maxCols) break;
    used += w;
    out += static_cast<wchar_t>(c);
  }
  attron(attr);
  mvaddnwstr(row, col, out.c_str(), static_cast<int>(out.size()));
  attroff(attr);
}

// Columns `text` takes.
int Width(std::u32string_view text) {
  int width = 0;
  for (char32_t c : text) width += CellWidth(c);
  return width;
}

// A label's text on one line: line breaks become spaces.
std::u32string SingleLine(const ostra_ustring& text) {
  const std::vector<std::u32string> lines = BreakLines(text, 0);
  std::u32string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined += U' ';
    joined += lines[i];
  }
  return joined;
}

void DrawBox(int top, int left, int rows, int cols) {
  if (rows < 2 || cols < 2) return;
  const int bottom = top + rows - 1;
  const int right = left + cols - 1;
  mvhline(top, left + 1, ACS_HLINE, cols - 2);
  mvhline(bottom, left + 1, ACS_HLINE, cols - 2);
  mvvline(top + 1, left, ACS_VLINE, rows - 2);
  mvvline(top + 1, right, ACS_VLINE, rows - 2);
  mvaddch(top, left, ACS_ULCORNER);
  mvaddch(top, right, ACS_URCORNER);
  mvaddch(bottom, left, ACS_LLCORNER);
  mvaddch(bottom, right, ACS_LRCORNER);
}

// A box's title on its top border, two columns in.
void DrawTitle(int top, int left, int cols, const ostra_ustring& title, attr_t attr) {
  if (title.empty() || cols < 6) return;
  Put(top, left + 2, U" " + FitLabel(SingleLine(title), cols - 6) + U" ", cols - 4, attr);
}

void DrawButton(int row, int col, int cols, const ostra_ustring& text, bool focused,
                bool isDefault) {
  // The button Enter presses has double angle brackets.
  const std::u32string open = isDefault ? U"<< " : U"< ";
  const std::u32string close = isDefault ? U" >>" : U" >";
  const std::u32string label =
      open + FitLabel(SingleLine(text), cols - Width(open) - Width(close)) + close;
  const int width = Width(label);
  const int start = col + std::max(0, (cols - width) / 2);
  const attr_t attr = focused ? A_REVERSE : (isDefault ? A_BOLD : A_NORMAL);
  Put(row, start, label, cols - (start - col), attr);
}

void DrawCheckBox(int row, int col, int cols, const ControlState& item, bool focused) {
  Put(row, col, item.check ? U"[X]" : U"[ ]", cols);
  if (cols > 4) Put(row, col + 4, FitLabel(SingleLine(item.text), cols - 4), cols - 4, focused ? A_REVERSE : A_NORMAL);
}

// Draws a text box and returns what it shows, for the scroll keys.
ScrollExtent DrawEdit(const CellRect& r, int top, int left, ControlState& item) {
  const std::uint32_t style = item.source->style;
  const int border = (style & kControlBorder) ? 1 : 0;
  if (border) DrawBox(top + r.row, left + r.col, r.rows, r.cols);
  const int innerTop = top + r.row + border;
  const int innerLeft = left + r.col + border;
  const int innerRows = r.rows - 2 * border;
  int innerCols = r.cols - 2 * border;
  const bool bar = (style & kControlVScroll) && innerCols > 1 && innerRows > 0;
  if (bar) --innerCols;
  if (innerRows <= 0 || innerCols <= 0) return {};

  const std::vector<std::u32string> lines =
      BreakLines(item.text, (style & kControlMultiLine) ? innerCols : 0);
  const ScrollExtent extent{static_cast<int>(lines.size()), innerRows};
  ClampScroll(item, extent);
  for (int i = 0; i < innerRows && item.scrollTop + i < extent.lines; ++i) {
    Put(innerTop + i, innerLeft, lines[item.scrollTop + i], innerCols);
  }
  if (bar) {
    const int barCol = innerLeft + innerCols;
    mvvline(innerTop, barCol, ACS_CKBOARD, innerRows);
    if (extent.lines > innerRows) {
      const int range = extent.lines - innerRows;
      const int thumb = innerRows > 1 ? item.scrollTop * (innerRows - 1) / range : 0;
      mvaddch(innerTop + thumb, barCol, ' ' | A_REVERSE);
    }
  }
  return extent;
}

bool IsFrame(ControlKind kind) {
  return kind == ControlKind::kGroupBox || kind == ControlKind::kEdit;
}

// The fewest columns each control needs: a button its whole label, a
// check box its box and the start of its label, a text box a few
// characters; a group box none (its title is cut).
std::vector<int> LeastColumns(const CDialogControls& controls) {
  constexpr int kLabelStart = 8;
  constexpr int kTextStart = 10;
  std::vector<int> least;
  for (const ControlState& item : controls.Items()) {
    const int label = Width(SingleLine(item.text));
    switch (item.source->kind) {
      case ControlKind::kPushButton: least.push_back(label + 4); break;
      case ControlKind::kDefaultPushButton: least.push_back(label + 6); break;
      case ControlKind::kAutoCheckBox: least.push_back(4 + std::min(label, kLabelStart)); break;
      case ControlKind::kEdit: least.push_back(kTextStart + 3); break;
      case ControlKind::kGroupBox: least.push_back(0); break;
    }
  }
  return least;
}

// Fills the first two "%d" of `text` with `a` and `b`; the rest stays as it is.
ostra_ustring FillSize(ostra_ustring text, int a, int b) {
  for (const int n : {a, b}) {
    const std::size_t at = text.find(u"%d");
    if (at == ostra_ustring::npos) break;
    const std::string digits = std::to_string(n);
    text.replace(at, 2, ostra_ustring(digits.begin(), digits.end()));
  }
  return text;
}

// Instead of a dialog the terminal cannot hold: one note, in the middle,
// of the size it needs (broken into lines only where the terminal is
// narrower than the note).
void DrawTooSmall(CellSize needed) {
  const ostra_ustring note = FillSize(i18n::Localize("Terminal too small: needs %dx%d"), needed.cols, needed.rows);
  const std::vector<std::u32string> lines = BreakLines(note, COLS);
  erase();
  const int top = std::max(0, (LINES - static_cast<int>(lines.size())) / 2);
  for (int i = 0; i < static_cast<int>(lines.size()) && top + i < LINES; ++i)
    Put(top + i, std::max(0, (COLS - Width(lines[i])) / 2), lines[i], COLS);
  refresh();
}

// Draws the whole dialog and returns what its scrolling text box shows;
// where the terminal is smaller than the dialog needs, only the note that
// says so, and `shown` is false.
ScrollExtent Draw(CDialog& dialog, const CDialogNavigator& navigator, CellSize needed, bool& shown) {
  CDialogControls& controls = *dialog.GetControls();
  shown = COLS >= needed.cols && LINES >= needed.rows;
  if (!shown) {
    DrawTooSmall(needed);
    return {};
  }
  const DialogLayout layout =
      LayoutDialog(controls.GetTemplate(), std::max(COLS - 2, 1), std::max(LINES - 2, 1));
  const int frameCols = layout.cols + 2;
  const int frameRows = layout.rows + 2;
  const int frameLeft = std::max(0, (COLS - frameCols) / 2);
  const int frameTop = std::max(0, (LINES - frameRows) / 2);
  const int top = frameTop + 1;
  const int left = frameLeft + 1;

  erase();
  DrawBox(frameTop, frameLeft, frameRows, frameCols);
  DrawTitle(frameTop, frameLeft, frameCols, controls.GetCaption(), A_BOLD);

  ScrollExtent extent;
  const int defaultButton = navigator.GetDefaultButton();
  const auto items = controls.Items();
  // Frames first, so that in a squeezed layout the check boxes and buttons
  // stay on top of them.
  for (const bool frames : {true, false}) {
    for (int i = 0; i < static_cast<int>(items.size()); ++i) {
      const CellRect& r = layout.controls[i];
      ControlState& item = items[i];
      const ControlKind kind = item.source->kind;
      if (r.cols <= 0 || r.rows <= 0 || IsFrame(kind) != frames) continue;
      const bool focused = i == navigator.GetFocus();
      switch (kind) {
        case ControlKind::kPushButton:
        case ControlKind::kDefaultPushButton:
          DrawButton(top + r.row, left + r.col, r.cols, item.text, focused, i == defaultButton);
          break;
        case ControlKind::kAutoCheckBox:
          DrawCheckBox(top + r.row, left + r.col, r.cols, item, focused);
          break;
        case ControlKind::kGroupBox:
          DrawBox(top + r.row, left + r.col, r.rows, r.cols);
          DrawTitle(top + r.row, left + r.col, r.cols, item.text, A_NORMAL);
          break;
        case ControlKind::kEdit: {
          const ScrollExtent shown = DrawEdit(r, top, left, item);
          if (i == navigator.GetScrollTarget()) extent = shown;
          break;
        }
      }
    }
  }
  refresh();
  return extent;
}

// The key read, or false for keys without a meaning here.
bool MapKey(int status, wint_t ch, DialogKey& key) {
  if (status == KEY_CODE_YES) {
    switch (ch) {
      case KEY_UP: key = DialogKey::kUp; return true;
      case KEY_DOWN: key = DialogKey::kDown; return true;
      case KEY_LEFT: key = DialogKey::kLeft; return true;
      case KEY_RIGHT: key = DialogKey::kRight; return true;
      case KEY_BTAB: key = DialogKey::kBackTab; return true;
      case KEY_PPAGE: key = DialogKey::kPageUp; return true;
      case KEY_NPAGE: key = DialogKey::kPageDown; return true;
      case KEY_HOME: key = DialogKey::kHome; return true;
      case KEY_END: key = DialogKey::kEnd; return true;
      case KEY_ENTER: key = DialogKey::kEnter; return true;
      default: return false;
    }
  }
  switch (ch) {
    case L'\t': key = DialogKey::kTab; return true;
    case L' ': key = DialogKey::kSpace; return true;
    case L'\r':
    case L'\n': key = DialogKey::kEnter; return true;
    case 27:  // Esc
    case 3:   // Ctrl-C
      key = DialogKey::kEscape;
      return true;
    default: return false;
  }
}

class CTerminalFramework final : public IDialogFramework {
public:
  bool RunModalLoop(CDialog& dialog) override {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return RunPlain(dialog);
    std::fflush(stdout);
    TerminalSession session;
    if (!session.IsOpen()) return RunPlain(dialog);

    CDialogNavigator navigator(dialog);
    // The terminal's size, frame included.
    const CellSize client = SmallestClientArea(dialog.GetControls()->GetTemplate(),
                                               LeastColumns(*dialog.GetControls()));
    const CellSize needed{client.cols + 2, client.rows + 2};
    while (!dialog.IsEnded()) {
      bool shown = false;
      const ScrollExtent extent = Draw(dialog, navigator, needed, shown);
      // A resized terminal comes as a key of its own, and is drawn anew.
      wint_t ch = 0;
      const int status = get_wch(&ch);
      if (status == ERR) {  // the terminal is gone
        Cancel(dialog);
        break;
      }
      // A dialog that is not shown takes no key but Esc (and Ctrl-C).
      DialogKey key;
      if (MapKey(status, ch, key) && (shown || key == DialogKey::kEscape)) navigator.HandleKey(key, extent);
    }
    return true;
  }

private:
  static void Cancel(CDialog& dialog) {
    dialog.OnCommand(kIdCancel);
    if (!dialog.IsEnded()) dialog.EndDialog(kIdCancel);
  }

  static bool RunPlain(CDialog& dialog) {
    const std::string text = PlainDialogText(*dialog.GetControls());
    if (!text.empty()) {
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fflush(stdout);
    }
    Cancel(dialog);
    return true;
  }
};

}  // namespace

std::string PlainDialogText(const CDialogControls& controls) {
  std::string out;
  for (const ControlState& item : controls.Items()) {
    if (item.source->kind != ControlKind::kEdit || item.text.empty()) continue;
    const std::string text = PlainText(item.text);
    if (text.empty()) continue;
    out += text;
    if (text.back() != '\n') out += '\n';
  }
  return out;
}

IDialogFramework& GetTerminalFramework() {
  static CTerminalFramework framework;
  return framework;
}

}  // namespace tsy::ui
