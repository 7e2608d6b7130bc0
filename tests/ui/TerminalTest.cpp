// The command-line host's dialogs in a real terminal: tmux runs the host, the
// test sends keys and reads the screen back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "options/ExportOptions.h"
#include "support/UString.h"
#include "tessary/prefs/Preferences.h"
#include "tests/common/TempFolder.h"

namespace fs = std::filesystem;
using ostra::utils::Utf16ToUtf8;
using ostra::utils::Utf8ToUtf16;

namespace {

const std::string kHost = TSY_BINARY_DIR "/bin/tessary";

std::string Run(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::string out;
  if (!pipe) return out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) out.append(buffer, n);
  return out;
}

// A private tmux server with one window running `command`.
class Tmux {
public:
  // The server's socket lives in `folder`, which must outlive this.
  Tmux(const fs::path& folder, int cols, int rows, const std::string& command)
      : socket((folder / ("tmux-" + std::to_string(++count))).string()) {
    Run(Command("-f /dev/null new-session -d -s t -x " + std::to_string(cols) + " -y " +
                std::to_string(rows) + " '" + command + "; echo EXIT=$?; sleep 120'"));
  }
  ~Tmux() { Run(Command("kill-server") + " 2>/dev/null"); }

  // The screen, one line per row (UTF-16, so a box-drawing character takes
  // one column).
  std::vector<ostra_ustring> Screen() const {
    const std::string text = Run(Command("capture-pane -p -t t"));
    std::vector<ostra_ustring> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(Utf8ToUtf16(std::string_view(text).substr(start, end - start)));
    return lines;
  }

  std::string ScreenText() const {
    std::string out;
    for (const auto& line : Screen()) out += Utf16ToUtf8(line) + "\n";
    return out;
  }

  // Polls the screen until `ready` holds; false when it never does.
  bool WaitFor(const std::function<bool(const std::vector<ostra_ustring>&)>& ready) const {
    for (int i = 0; i < 400; ++i) {
      if (ready(Screen())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  bool WaitForText(const std::u16string& text) const {
    return WaitFor([&](const std::vector<ostra_ustring>& screen) {
      for (const auto& line : screen)
        if (line.find(text) != ostra_ustring::npos) return true;
      return false;
    });
  }

  void SendKeys(const std::string& keys) const { Run(Command("send-keys -t t " + keys)); }
  void Resize(int cols, int rows) const {
    Run(Command("resize-window -t t -x " + std::to_string(cols) + " -y " + std::to_string(rows)));
  }

private:
  std::string Command(const std::string& args) const { return "tmux -S " + socket + " " + args; }
  // A server of its own for every window: a new session could otherwise
  // reach the previous server while it shuts down.
  static inline int count = 0;
  std::string socket;
};

class TerminalTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (std::system("command -v tmux >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "tmux is not installed";
    if (!fs::exists(kHost)) GTEST_SKIP() << "the command-line host is not built";
    folder.emplace("tsy-ui-terminal");
    dir = folder->path();
  }
  void TearDown() override { folder.reset(); }

  // The host with its preferences in the test folder and the given locale.
  std::string Host(const std::string& args, const std::string& lang = "C.UTF-8") const {
    return "env TESSARY_CONFIG_HOME=" + dir.string() + " LANG=" + lang +
           " LC_ALL= LC_MESSAGES= LC_CTYPE= LANGUAGE= " + kHost + " " + args;
  }

  // The stored options as StoredFlags in StoredOptions.h does.
  std::string Stored() const {
    ::setenv("TESSARY_CONFIG_HOME", dir.c_str(), 1);
    ostra::prefs::IPreferences& prefs = ostra::prefs::Get();
    prefs.Reload();
    std::string out;
    for (const auto& option : kExportOptionKeys) {
      out += !prefs.HasKey(kOptionsSection, option.key)
                 ? '-'
                 : (prefs.GetBool(kOptionsSection, option.key, false) ? '1' : '0');
    }
    return out;
  }

  std::optional<tsy_test::TempFolder> folder;
  fs::path dir;
};

// Where the caption's first letter is: the frame's top-left corner lies three
// columns to its left; the client area starts one row and column inside.
struct Origin {
  int row = -1, col = -1;
};

Origin ClientOrigin(const std::vector<ostra_ustring>& screen, const std::u16string& caption) {
  for (int row = 0; row < static_cast<int>(screen.size()); ++row) {
    const std::size_t at = screen[row].find(caption);
    if (at != ostra_ustring::npos && at >= 3) return {row + 1, static_cast<int>(at) - 3 + 1};
  }
  return {};
}

// The text at (row, col) of the client area.
ostra_ustring At(const std::vector<ostra_ustring>& screen, Origin origin, int row, int col,
                 std::size_t length) {
  const int r = origin.row + row;
  if (r < 0 || r >= static_cast<int>(screen.size())) return {};
  const ostra_ustring& line = screen[r];
  const std::size_t c = static_cast<std::size_t>(origin.col + col);
  return c < line.size() ? line.substr(c, length) : ostra_ustring();
}

struct Placed {
  int row, col;
  std::u16string text;
};

// Waits until every text stands in its place (the screen may still be
// arriving), then reports those that do not.
void ExpectPlaced(const Tmux& tmux, const std::u16string& caption,
                  const std::vector<Placed>& placed) {
  const auto allPlaced = [&](const std::vector<ostra_ustring>& screen) {
    const Origin origin = ClientOrigin(screen, caption);
    if (origin.row < 0) return false;
    for (const Placed& p : placed)
      if (At(screen, origin, p.row, p.col, p.text.size()) != p.text) return false;
    return true;
  };
  if (tmux.WaitFor(allPlaced)) return;
  const std::vector<ostra_ustring> screen = tmux.Screen();
  const Origin origin = ClientOrigin(screen, caption);
  ASSERT_GE(origin.row, 0) << tmux.ScreenText();
  for (const Placed& p : placed) {
    EXPECT_EQ(Utf16ToUtf8(At(screen, origin, p.row, p.col, p.text.size())), Utf16ToUtf8(p.text))
        << "row " << p.row << " col " << p.col << "\n"
        << tmux.ScreenText();
  }
}

TEST_F(TerminalTest, OptionsDialogShowsTheTemplateAndStoresOnOk) {
  Tmux tmux(dir, 80, 24, Host("options"));
  ASSERT_TRUE(tmux.WaitForText(u"VRML Export options")) << tmux.ScreenText();
  // Check boxes at x 17 (column 4) and the middle row of each; the group box
  // title two columns into its frame at x 5 (column 1).
  ExpectPlaced(tmux, u"VRML Export options",
               {{0, 4, u"Appearance"},
                {2, 4, u"[X] Output texture maps"},
                {4, 4, u"[ ] Ignore back of face material"},
                {6, 4, u"[X] Output edges"},
                {9, 4, u"[ ] Use VRML standard orientation"},
                {11, 4, u"[X] Generate cameras"},
                {13, 4, u"[ ] Allow mirrored components"},
                {15, 4, u"[X] Check for material overrides"},
                {17, 4, u"[ ] Write compact geometry"},
                {19, 29, u"<< OK >>"},
                {19, 41, u"< Cancel >"}});

  tmux.SendKeys("Space Tab Space");
  ASSERT_TRUE(tmux.WaitForText(u"[X] Ignore back of face material")) << tmux.ScreenText();
  ExpectPlaced(tmux, u"VRML Export options", {{2, 4, u"[ ] Output texture maps"}});
  tmux.SendKeys("Enter");
  ASSERT_TRUE(tmux.WaitForText(u"EXIT=0")) << tmux.ScreenText();
  EXPECT_EQ(Stored(), "01010010");  // double-sided and texture maps off, the rest as before
}

TEST_F(TerminalTest, CancelStoresNothing) {
  Tmux tmux(dir, 80, 24, Host("options"));
  ASSERT_TRUE(tmux.WaitForText(u"VRML Export options")) << tmux.ScreenText();
  tmux.SendKeys("Space Tab Space Tab Tab Space");
  ASSERT_TRUE(tmux.WaitForText(u"[X] Use VRML standard orientation")) << tmux.ScreenText();
  tmux.SendKeys("Escape");
  ASSERT_TRUE(tmux.WaitForText(u"EXIT=0")) << tmux.ScreenText();
  EXPECT_EQ(Stored(), "--------");
}

TEST_F(TerminalTest, TextsFollowTheUserLanguage) {
  Tmux tmux(dir, 80, 24, Host("options", "de_DE.UTF-8"));
  ASSERT_TRUE(tmux.WaitForText(u"VRML-Exportoptionen")) << tmux.ScreenText();
  ExpectPlaced(tmux, u"VRML-Exportoptionen",
               {{4, 4, u"[ ] Material der Fl\u00e4chenr\u00fcckseite ignorieren"},
                {11, 4, u"[X] Kameras erzeugen"}});
  tmux.SendKeys("Escape");
  ASSERT_TRUE(tmux.WaitForText(u"EXIT=0")) << tmux.ScreenText();
}

TEST_F(TerminalTest, ResultsDialogScrollsALongText) {
  const fs::path model = dir / "square.tsym";
  std::ofstream(model) << R"({"format": "tsym", "version": 1, "entities": {
    "vertices": [[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0]],
    "faces": [{"outer": [0, 1, 2, 3]}]}})";
  // Twelve rows leave seven lines of the text box, fewer than the results.
  Tmux tmux(dir, 60, 12, Host("export --dialog " + model.string() + " " + (dir / "square.wrl").string()));
  ASSERT_TRUE(tmux.WaitForText(u"VRML Export results")) << tmux.ScreenText();
  ASSERT_TRUE(tmux.WaitForText(u"Tessary Entities processed:")) << tmux.ScreenText();
  EXPECT_EQ(tmux.ScreenText().find("VRML Entities exported:"), std::string::npos);
  tmux.SendKeys("PageDown End");
  ASSERT_TRUE(tmux.WaitForText(u"VRML Entities exported:")) << tmux.ScreenText();
  EXPECT_EQ(tmux.ScreenText().find("Tessary Entities processed:"), std::string::npos);
  tmux.SendKeys("Home");
  ASSERT_TRUE(tmux.WaitForText(u"Tessary Entities processed:")) << tmux.ScreenText();
  tmux.SendKeys("Enter");
  ASSERT_TRUE(tmux.WaitForText(u"EXIT=0")) << tmux.ScreenText();
  EXPECT_TRUE(fs::exists(dir / "square.wrl"));
}

// The screen `tmux` shows once it equals the golden screen `name` (in
// tests/ui/golden), or after a while. With TSY_UPDATE_GOLDEN=1 in the
// environment the golden file is written from the screen instead.
void ExpectScreen(const Tmux& tmux, const std::string& name, const std::u16string& drawn) {
  const fs::path golden = fs::path(TSY_SOURCE_DIR) / "tests/ui/golden" / (name + ".txt");
  if (std::getenv("TSY_UPDATE_GOLDEN") != nullptr) {
    ASSERT_TRUE(tmux.WaitForText(drawn)) << tmux.ScreenText();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::ofstream(golden, std::ios::binary) << tmux.ScreenText();
    return;
  }
  std::ifstream in(golden, std::ios::binary);
  const std::string expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(expected.empty()) << golden;
  tmux.WaitFor([&](const std::vector<ostra_ustring>&) { return tmux.ScreenText() == expected; });
  EXPECT_EQ(tmux.ScreenText(), expected) << name;
}

// The dialogs at the sizes of small terminals: below the size a dialog
// needs, a note that tells the size instead of a dialog drawn in pieces.
TEST_F(TerminalTest, DialogsAtEachSizeMatchTheirScreens) {
  const fs::path model = dir / "square.tsym";
  std::ofstream(model) << R"({"format": "tsym", "version": 1, "entities": {
    "vertices": [[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0]],
    "faces": [{"outer": [0, 1, 2, 3]}]}})";
  const std::string results = "export --dialog " + model.string() + " " + (dir / "square.wrl").string();
  const struct {
    std::string args;
    int cols, rows;
    const char* golden;
    std::u16string drawn;
  } cases[] = {
      {"options", 80, 24, "options-80x24", u"< Cancel >"},
      {"options", 42, 16, "options-42x16", u"< Cancel >"},
      {"options", 42, 13, "options-42x13", u"< Cancel >"},  // the smallest
      {"options", 40, 12, "options-40x12", u"needs 42x13"},
      {"options", 30, 10, "options-30x10", u"42x13"},
      {"options", 20, 6, "options-20x6", u"42x13"},
      {results, 40, 12, "results-40x12", u"<< OK >>"},
      {results, 32, 6, "results-32x6", u"<< OK >>"},  // the smallest
      {results, 30, 10, "results-30x10", u"32x6"},
      {results, 20, 6, "results-20x6", u"32x6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.golden);
    Tmux tmux(dir, c.cols, c.rows, Host(c.args));
    ExpectScreen(tmux, c.golden, c.drawn);
    tmux.SendKeys("Escape");
    ASSERT_TRUE(tmux.WaitForText(u"EXIT=0")) << tmux.ScreenText();
  }
  EXPECT_EQ(Stored(), "--------");
}

// The note goes when the terminal grows to the size it names, and comes
// back when it shrinks below. The note is in the user's language.
TEST_F(TerminalTest, TooSmallNoteFollowsTheTerminalSize) {
  Tmux tmux(dir, 30, 10, Host("options", "fr_FR.UTF-8"));
  ASSERT_TRUE(tmux.WaitForText(u"Terminal trop petit")) << tmux.ScreenText();
  std::smatch size;
  const std::string note = tmux.ScreenText();
  ASSERT_TRUE(std::regex_search(note, size, std::regex("il faut\\s+(\\d+)x(\\d+)"))) << note;
  const int cols = std::stoi(size[1]), rows = std::stoi(size[2]);
  tmux.Resize(cols, rows);
  ExpectScreen(tmux, "options-fr-smallest", u"< Annuler >");
  tmux.Resize(cols - 1, rows);
  ASSERT_TRUE(tmux.WaitForText(u"Terminal trop petit")) << tmux.ScreenText();
  tmux.Resize(cols, rows - 1);
  ASSERT_TRUE(tmux.WaitForText(u"Terminal trop petit")) << tmux.ScreenText();
  // Keys other than Esc do nothing while the dialog is not shown.
  tmux.SendKeys("Space Enter");
  tmux.Resize(cols, rows);
  ASSERT_TRUE(tmux.WaitForText(u"[X] Exporter les textures")) << tmux.ScreenText();
  tmux.SendKeys("Escape");
  ASSERT_TRUE(tmux.WaitForText(u"EXIT=0")) << tmux.ScreenText();
  EXPECT_EQ(Stored(), "--------");
}

}  // namespace
