/*
 * Tests for the export dialogs, run against ScriptedFramework, which stands in for the modal loop
 * and reads the dialog's controls directly. FrameworkScope installs a framework for one scope, and
 * a null framework stands for having no terminal. The tests check what the options dialog shows,
 * what it stores on OK or Cancel, texts taken from the string table, line-break conversion in the
 * results dialog, and template lookup through the current resource module. This executable exports
 * its own template function so that it can act as a resource library.
 */
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/ui/StoredOptions.h"
#include "i18n/StringTable.h"
#include "ui/ExportDialogs.h"
#include "ui/ResourceContext.h"
#include "ui/TerminalFramework.h"

using namespace tsy::ui;
using ostra::utils::Utf16ToUtf8;

namespace {

// The check boxes of the options dialog in tab order.
constexpr int kCheckBoxes[] = {203, 208, 204, 207, 206, 209, 210, 211};

// Stands in for the terminal: records what the dialog shows when it opens,
// then plays a script of "t<id>" (toggle a check box) and "p<id>" (press a
// button) steps, separated by spaces.
class ScriptedFramework final : public IDialogFramework {
public:
  explicit ScriptedFramework(std::string script, bool canShow = true)
      : script(std::move(script)), canShow(canShow) {}

  int runs = 0;
  int templateId = 0;
  std::string caption;
  std::string checks;  // kCheckBoxes as '1'/'0', '-' for a missing box
  std::map<int, std::string> texts;

  bool RunModalLoop(CDialog& dialog) override {
    ++runs;
    // A framework that cannot show the dialog still counts the run, but touches no controls and
    // returns false.
    if (!canShow) return false;
    CDialogControls& controls = *dialog.GetControls();
    templateId = controls.GetTemplate().id;
    caption = Utf16ToUtf8(controls.GetCaption());
    checks.clear();
    for (int id : kCheckBoxes)
      checks += controls.Find(id) ? char('0' + controls.GetCheck(id)) : '-';
    for (const ControlState& item : controls.Items())
      texts[item.source->id] = Utf16ToUtf8(item.text);

    std::istringstream steps(script);
    std::string step;
    // Stops as soon as a button press ends the dialog, so any steps left in the script are
    // ignored.
    while (!dialog.IsEnded() && steps >> step) {
      const int id = std::stoi(step.substr(1));
      if (step[0] == 't') {
        // Each toggle flips the box between 0 and 1.
        controls.SetCheck(id, controls.GetCheck(id) ? 0 : 1);
      } else {
        dialog.OnCommand(id);
      }
    }
    return true;
  }

private:
  std::string script;
  bool canShow;
};

struct OptionsCase {
  const char* name;
  const char* stored;  // StoredFlags before
  const char* script;
  const char* shown;  // kCheckBoxes when the dialog opened
  const char* after;  // StoredFlags afterwards
  int writes;
};

// The shown and after strings follow different orders, so they are not compared position by
// position. The second shown box (208) is the inverse of the first stored flag. For example,
// stored "1-------" shows 208 as 0; toggling it and pressing OK stores 0 as that first flag.
const OptionsCase kOptionsCases[] = {
    {"defaults, OK stores all eight", "--------", "p1", "10101010", "11011010", 8},
    {"checking ignore-back stores double-sided off", "1-------", "t208 p1", "10101010", "01011010", 8},
    {"unchecking ignore-back stores double-sided on", "0-------", "t208 p1", "11101010", "11011010",
     8},
    {"every box toggled, OK inverts all", "--------", "t203 t208 t204 t207 t206 t209 t210 t211 p1",
     "10101010", "00100101", 8},
    {"stored values shown and kept", "01100101", "p1", "01011101", "01100101", 8},
    {"Cancel after toggles stores nothing", "01100101", "t203 t208 t210 t211 p2", "01011101",
     "01100101", 0},
    {"other buttons do nothing, then Cancel", "--------", "t206 p999 p2", "10101010", "--------", 0},
};

TEST(OptionsDialogTest, StoresOnOkOnlyWithTheInvertedBackFaceBox) {
  for (const OptionsCase& c : kOptionsCases) {
    SCOPED_TRACE(c.name);
    FakePreferences prefs;
    StoreFlags(prefs, c.stored);
    // Resetting the counter here means writes counts only what the dialog stores.
    prefs.writes = 0;
    ScriptedFramework framework(c.script);
    FrameworkScope scope(&framework);

    RunOptionsDialog(prefs);

    // OK (id 1) writes all eight flags and Cancel (id 2) writes none. Unknown ids such as 999
    // neither end the dialog nor store anything.
    EXPECT_EQ(framework.runs, 1);
    EXPECT_EQ(framework.templateId, 200);
    EXPECT_EQ(framework.caption, "VRML Export options");
    EXPECT_EQ(framework.checks, c.shown);
    EXPECT_EQ(StoredFlags(prefs), c.after);
    EXPECT_EQ(prefs.writes, c.writes);
  }
}

TEST(OptionsDialogTest, ADialogThatCannotBeShownStoresNothing) {
  FakePreferences prefs;
  ScriptedFramework framework("p1", /*canShow=*/false);
  FrameworkScope scope(&framework);
  RunOptionsDialog(prefs);
  EXPECT_EQ(framework.runs, 1);
  EXPECT_EQ(prefs.writes, 0);
}

TEST(OptionsDialogTest, TextsComeFromTheStringTable) {
  auto& table = tsy::i18n::GetStringTable();
  // The table is global, so it must start empty here and is cleared again afterwards to keep other
  // tests unaffected.
  ASSERT_TRUE(table.empty());
  table = {{u"VRML Export options", u"VRML-Exportoptionen"},
           {u"Generate cameras", u"Kameras erzeugen"},
           {u"Cancel", u"Abbrechen"}};
  FakePreferences prefs;
  ScriptedFramework framework("p2");
  {
    FrameworkScope scope(&framework);
    RunOptionsDialog(prefs);
  }
  table.clear();
  EXPECT_EQ(framework.caption, "VRML-Exportoptionen");
  EXPECT_EQ(framework.texts[206], "Kameras erzeugen");
  EXPECT_EQ(framework.texts[2], "Abbrechen");
  // A text with no entry in the table is shown in its source language.
  EXPECT_EQ(framework.texts[204], "Output edges");  // not in the table
}

TEST(ResultsDialogTest, LineFeedsBecomeCarriageReturnLineFeed) {
  const struct {
    std::u16string in, out;
  } cases[] = {
      {u"", u""},
      {u"\n", u"\r\n"},
      {u"a\nb", u"a\r\nb"},
      {u"\n\n", u"\r\n\r\n"},
      {u"x\r\n", u"x\r\r\n"},  // a piece that already had "\r\n"
      {u"\r", u"\r"},
  };
  for (const auto& c : cases) EXPECT_EQ(ToDialogLineBreaks(c.in), c.out) << Utf16ToUtf8(c.in);
}

TEST(ResultsDialogTest, ShowsTheTextInItsTextBox) {
  ScriptedFramework framework("p1");
  FrameworkScope scope(&framework);
  ShowResultsDialog(u"Tessary Entities processed:\n\n  2 Groups\n  3  Faces\r\n");
  EXPECT_EQ(framework.templateId, 201);
  EXPECT_EQ(framework.caption, "VRML Export results");
  EXPECT_EQ(framework.texts[202],
            "Tessary Entities processed:\r\n\r\n  2 Groups\r\n  3  Faces\r\r\n");
}

TEST(ResultsDialogTest, ADialogThatCannotBeShownIsHarmless) {
  ScriptedFramework framework("", /*canShow=*/false);
  FrameworkScope scope(&framework);
  ShowResultsDialog(u"text\n");
  EXPECT_EQ(framework.runs, 1);
}

TEST(DialogTest, AMissingTemplateIsNotShown) {
  ScriptedFramework framework("p1");
  FrameworkScope scope(&framework);
  CDialog dialog(999);
  // With no template for id 999, DoModal returns -1 and never starts the modal loop.
  EXPECT_EQ(dialog.DoModal(), -1);
  EXPECT_EQ(framework.runs, 0);
  // The controls exist only while DoModal runs, so UpdateData fails outside it.
  EXPECT_FALSE(dialog.UpdateData(true));  // no controls outside DoModal
}

}  // namespace

// A resource library's template lookup; this executable plays the library.
constexpr ControlTemplate kOtherControls[] = {
    {kIdOk, ControlKind::kDefaultPushButton, "OK", 0, 0, 40, 14, 0},
};
constexpr DialogTemplate kOtherOptions{200, "Other options", 100, 50, 0, "MS Shell Dlg",
                                       8,   kOtherControls,  1};
// Default visibility lets dlopen(nullptr) find this function in the executable itself. Only id 200
// is answered here; every other id gets null.
extern "C" __attribute__((visibility("default"))) const DialogTemplate* TsyGetDialogTemplate(
    int id) {
  return id == 200 ? &kOtherOptions : nullptr;
}

namespace {

TEST(ResourceContextTest, TemplatesComeFromTheCurrentModuleAndTheSwitchRestoresIt) {
  void* self = dlopen(nullptr, RTLD_NOW);
  ASSERT_NE(self, nullptr);
  // With no module selected, lookups use the plug-in's built-in templates.
  ASSERT_EQ(GetCurrentResourceModule(), nullptr);
  EXPECT_STREQ(FindDialogTemplate(200)->caption, "VRML Export options");
  {
    CResourceContextSwitch outer(self);
    EXPECT_EQ(FindDialogTemplate(200), &kOtherOptions);
    // The module has no template 201, so the lookup falls back to the built-in one. Id 5 exists
    // nowhere.
    EXPECT_STREQ(FindDialogTemplate(201)->caption, "VRML Export results");  // falls back
    EXPECT_EQ(FindDialogTemplate(5), nullptr);

    // The dialogs switch to the plug-in's own context (no resource library
    // loaded here) and put the caller's back.
    FakePreferences prefs;
    ScriptedFramework framework("p2");
    FrameworkScope scope(&framework);
    RunOptionsDialog(prefs);
    EXPECT_EQ(framework.caption, "VRML Export options");
    // When the dialog returns, the caller's module is active again.
    EXPECT_EQ(GetCurrentResourceModule(), self);
  }
  EXPECT_EQ(GetCurrentResourceModule(), nullptr);
  dlclose(self);
}

// Runs `body` with file descriptor `fd` pointing at `path`.
template <class Body>
void WithRedirected(int fd, const char* path, int flags, Body body) {
  // Flushing first makes buffered output reach the old target before the descriptor is repointed.
  std::fflush(nullptr);
  const int saved = dup(fd);
  const int target = open(path, flags, 0600);
  ASSERT_GE(target, 0);
  // dup2 makes fd refer to the opened file. target can then be closed, because fd keeps the file
  // open.
  dup2(target, fd);
  close(target);
  body();
  // Flushing again makes output written by body reach the file before the saved descriptor comes
  // back.
  std::fflush(nullptr);
  dup2(saved, fd);
  close(saved);
}

TEST(NoTerminalTest, OptionsEndAsCancelAndResultsArePrintedPlainly) {
  // A null framework stands for having no terminal.
  FrameworkScope terminal(nullptr);
  FakePreferences prefs;
  // With stdin at end of file, the options dialog ends as if cancelled and writes nothing.
  WithRedirected(STDIN_FILENO, "/dev/null", O_RDONLY, [&] { RunOptionsDialog(prefs); });
  EXPECT_EQ(prefs.writes, 0);

  char path[] = "/tmp/tsy-ui-plain-XXXXXX";
  // mkstemp replaces the X's with a unique name and creates the file.
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  WithRedirected(STDOUT_FILENO, path, O_WRONLY | O_TRUNC, [] {
    ShowResultsDialog(u"Verarbeitete Tessary-Elemente:\n\n  2 Gruppen\n  1  Fl\u00e4chen\r\n");
  });
  std::ifstream in(path, std::ios::binary);
  const std::string printed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unlink(path);
  // Without a terminal, the results are printed as UTF-8 with plain line breaks: "\n" is kept, and
  // the input's "\r\n" is printed as "\n".
  EXPECT_EQ(printed,
            "Verarbeitete Tessary-Elemente:\n\n  2 Gruppen\n  1  Fl\xc3\xa4"
            "chen\n");
}

}  // namespace
