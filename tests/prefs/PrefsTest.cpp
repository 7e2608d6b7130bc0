/*
 * Tests of the process-wide preferences store reached through Get(). The fixture points
 * TESSARY_CONFIG_HOME at a new temporary folder and then calls Reload, so the store takes its path
 * from the environment at reload time. The tests cover typed getters and setters, the file written
 * on the first set, round trips through a reload, one warning per unreadable value, and refusal to
 * overwrite corrupt, folder or FIFO files. The last test covers how the path comes from
 * XDG_CONFIG_HOME and HOME.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "tessary/prefs/Preferences.h"
#include "tests/common/TempFolder.h"

namespace fs = std::filesystem;
using ostra::prefs::Get;

namespace {

// A missing file reads as an empty string, because nothing can be extracted from a stream that
// never opened.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Written in binary mode, so CR LF endings and zero bytes reach the file exactly as given.
void WriteFile(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// Points the store at a fresh folder of its own.
class PrefsTest : public ::testing::Test {
protected:
  // The environment variable must be set before Reload, because the store resolves its path only
  // when it reloads.
  void SetUp() override {
    folder.emplace("tsy-prefs");
    dir = folder->path();
    ::setenv("TESSARY_CONFIG_HOME", dir.c_str(), 1);
    Get().Reload();
  }
  void TearDown() override { folder.reset(); }

  // The store keeps its file directly in the TESSARY_CONFIG_HOME folder, with no subfolder, as
  // GetStorePath confirms in the first test.
  fs::path File() const { return dir / "preferences.ini"; }

  std::optional<tsy_test::TempFolder> folder;
  fs::path dir;
};

// Matches the "[VRML Exporter]" header that the tests write into files by hand.
const ostra_ustring kSection = u"VRML Exporter";

// A missing key returns whatever fallback is passed, and nothing reaches the disk until the first
// Set. The expected text puts ExportCameras before ExportEdges even though it was set second, so
// keys come out in sorted order under a fixed header line.
TEST_F(PrefsTest, MissingFileGivesFallbacksAndIsCreatedOnFirstSet) {
  EXPECT_EQ(Get().GetStorePath(), File().string());
  EXPECT_TRUE(Get().GetBool(kSection, u"ExportEdges", true));
  EXPECT_FALSE(Get().GetBool(kSection, u"ExportEdges", false));
  EXPECT_FALSE(fs::exists(File()));

  Get().SetBool(kSection, u"ExportEdges", false);
  Get().SetBool(kSection, u"ExportCameras", true);
  EXPECT_EQ(ReadFile(File()),
            "# Tessary preferences, written by the application.\n"
            "\n[VRML Exporter]\nExportCameras=true\nExportEdges=false\n");
  // Only the file itself is left in the folder: the temporary was renamed.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

// The names and values include newlines, backslashes, brackets, '=' and '#'. These must be escaped
// when written so that a reload returns them unchanged, and RemoveKey must also survive the
// reload.
TEST_F(PrefsTest, ValuesSurviveAReload) {
  Get().SetBool(kSection, u"ExportEdges", false);
  Get().SetInt(u"Other", u"Count", -42);
  Get().SetDouble(u"Other", u"Scale", 0.1);
  Get().SetString(u"Other", u"Text", u"a=b\n\\[x] \u00e9\U0001F600");
  Get().SetString(u"Odd ]section\n", u"[odd=key#", u"v");
  ASSERT_TRUE(Get().Reload());
  EXPECT_FALSE(Get().GetBool(kSection, u"ExportEdges", true));
  EXPECT_EQ(Get().GetInt(u"Other", u"Count", 0), -42);
  EXPECT_EQ(Get().GetDouble(u"Other", u"Scale", 0), 0.1);
  EXPECT_EQ(Get().GetString(u"Other", u"Text", u""), u"a=b\n\\[x] \u00e9\U0001F600");
  EXPECT_EQ(Get().GetString(u"Odd ]section\n", u"[odd=key#", u""), u"v");
  EXPECT_TRUE(Get().RemoveKey(u"Other", u"Count"));
  EXPECT_FALSE(Get().HasKey(u"Other", u"Count"));
  ASSERT_TRUE(Get().Reload());
  EXPECT_FALSE(Get().HasKey(u"Other", u"Count"));
  EXPECT_TRUE(Get().HasKey(u"Other", u"Scale"));
}

// A value that does not read as the type asked for gives the fallback, and
// a warning on stderr names the file, the line, the key and the value, once.
TEST_F(PrefsTest, WrongTypesGiveTheFallbackWithAWarning) {
  WriteFile(File(), "[S]\nb=banana\n# a comment\ni=12x\nd=\n");
  ASSERT_TRUE(Get().Reload());
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(Get().GetBool(u"S", u"b", true));
  // The expected stderr holds only one warning for b, the one naming the first fallback (true).
  // The same bad value read again is not reported a second time.
  EXPECT_FALSE(Get().GetBool(u"S", u"b", false));
  EXPECT_EQ(Get().GetInt(u"S", u"i", 7), 7);
  EXPECT_EQ(Get().GetDouble(u"S", u"d", 2.5), 2.5);
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string file = File().string();
  EXPECT_EQ(err,
            "tessary: warning: the preferences file " + file + ", line 2: b=banana is not true or false "
            "(or yes/no, on/off, 1/0); the default (true) is used\n"
            "tessary: warning: the preferences file " + file + ", line 4: i=12x is not a whole number; "
            "the default (7) is used\n"
            "tessary: warning: the preferences file " + file + ", line 5: d= is not a number; "
            "the default (2.5) is used\n");
  // Missing keys and values that read are no cause for a warning.
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(Get().GetBool(u"S", u"missing", true));
  // Replacing the bad value with a Set means the next read finds a proper bool and gives no
  // warning.
  Get().SetBool(u"S", u"b", false);
  EXPECT_FALSE(Get().GetBool(u"S", u"b", true));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// What a person may write for a bool, in any case; the store itself still
// writes "true" and "false".
TEST_F(PrefsTest, BoolSpellingsRead) {
  const struct {
    const char* text;
    bool value;
  } cases[] = {{"true", true},  {"TRUE", true},   {"1", true},   {"yes", true},  {"Yes", true},
               {"on", true},    {"ON", true},     {"false", false}, {"False", false}, {"0", false},
               {"no", false},   {"NO", false},    {"off", false},   {"Off", false}};
  ::testing::internal::CaptureStderr();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    WriteFile(File(), std::string("[VRML Exporter]\nExportEdges=") + c.text + "\n");
    ASSERT_TRUE(Get().Reload());
    // The fallback is the opposite of the expected value, so a pass shows the text itself was
    // read.
    EXPECT_EQ(Get().GetBool(kSection, u"ExportEdges", !c.value), c.value);
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  for (const char* text : {"2", "y", "truee", "on off", "-1"}) {
    SCOPED_TRACE(text);
    WriteFile(File(), std::string("[VRML Exporter]\nExportEdges=") + text + "\n");
    ASSERT_TRUE(Get().Reload());
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(Get().GetBool(kSection, u"ExportEdges", true));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("line 2: ExportEdges="), std::string::npos);
  }
}

TEST_F(PrefsTest, HandEditedFileWithCommentsAndCrLfReads) {
  // Semicolon comments, indented hash comments, blank lines and CR LF endings all parse, and
  // GetLastError stays empty.
  WriteFile(File(), "; mine\r\n  # indented comment\r\n\r\n[VRML Exporter]\r\nExportEdges=false\r\n");
  ASSERT_TRUE(Get().Reload());
  EXPECT_FALSE(Get().GetBool(kSection, u"ExportEdges", true));
  EXPECT_EQ(Get().GetLastError(), "");
}

// A file that does not parse reads as empty and is never written over.
TEST_F(PrefsTest, CorruptFileIsReadAsEmptyAndLeftUntouched) {
  const struct {
    const char* name;
    // For the zero-byte case an explicit length is given, so the embedded zero byte is kept
    // instead of ending the string.
    std::string text;
  } cases[] = {
      {"no section", "ExportEdges=false\n"},
      {"garbage line", "[VRML Exporter]\nExportEdges false\n"},
      {"open section", "[VRML Exporter\nExportEdges=false\n"},
      {"bad escape", "[VRML Exporter]\nExportEdges=f\\alse\n"},
      {"zero byte", std::string("[VRML Exporter]\nExportEdges=false\0\n", 36)},
      {"not utf-8", "[VRML Exporter]\nExportEdges=\xff\n"},
      {"truncated escape", "[VRML Exporter]\nExportEdges=false\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(File(), c.text);
    ::testing::internal::CaptureStderr();
    // A failed parse leaves the store empty, so the getter falls back. The Set is kept in memory,
    // but Flush refuses to write, and the file keeps its bytes.
    EXPECT_FALSE(Get().Reload());
    EXPECT_TRUE(Get().GetBool(kSection, u"ExportEdges", true));
    Get().SetBool(kSection, u"ExportEdges", false);
    EXPECT_FALSE(Get().Flush());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(File().string()), std::string::npos) << err;
    EXPECT_NE(Get().GetLastError().find("left unchanged"), std::string::npos);
    EXPECT_EQ(ReadFile(File()), c.text);
    // The value set is kept for this session.
    EXPECT_FALSE(Get().GetBool(kSection, u"ExportEdges", true));
  }
}

// A folder or a FIFO in the file's place is neither read (a FIFO would
// block the read for ever) nor replaced, and the message says what it is.
TEST_F(PrefsTest, UnreadableFileIsNotReplaced) {
  const struct {
    const char* name;
    const char* reason;
  } cases[] = {{"folder", "it is a folder, not a regular file"},
               {"fifo", "it is a FIFO (named pipe), not a regular file"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(File());
    if (std::string(c.name) == "folder")
      fs::create_directories(File());
    else
      ASSERT_EQ(::mkfifo(File().c_str(), 0600), 0);
    // The counter is read first because each SetBool tries a save. Against a folder or FIFO that
    // save fails, so the count rises by exactly one per case.
    const unsigned failedBefore = ostra::prefs::FailedSaves();
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(Get().Reload());
    Get().SetBool(kSection, u"ExportEdges", false);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(File().string()), std::string::npos) << err;
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    EXPECT_EQ(fs::status(File()).type(), std::string(c.name) == "folder" ? fs::file_type::directory
                                                                        : fs::file_type::fifo);
    EXPECT_NE(Get().GetLastError().find(c.reason), std::string::npos);
    EXPECT_EQ(ostra::prefs::FailedSaves(), failedBefore + 1);
  }
}

// The path runs through a regular file, so the folder cannot be created and the system reports
// "Not a directory".
TEST_F(PrefsTest, UnwritableFolderKeepsEveryValueOfTheSession) {
  WriteFile(dir / "file", "");
  ::setenv("TESSARY_CONFIG_HOME", (dir / "file/sub").c_str(), 1);  // cannot be created
  ::testing::internal::CaptureStderr();
  // A missing file is not an error, so the reload succeeds even though the folder cannot exist.
  EXPECT_TRUE(Get().Reload());  // nothing there yet
  Get().SetBool(kSection, u"ExportEdges", false);
  Get().SetBool(kSection, u"ExportCameras", false);
  Get().SetBool(kSection, u"ExportTextureMaps", false);
  EXPECT_FALSE(Get().Flush());
  ::testing::internal::GetCapturedStderr();
  EXPECT_NE(Get().GetLastError().find((dir / "file/sub/preferences.ini").string()), std::string::npos)
      << Get().GetLastError();
  EXPECT_NE(Get().GetLastError().find("Not a directory"), std::string::npos) << Get().GetLastError();
  EXPECT_FALSE(Get().GetBool(kSection, u"ExportEdges", true));
  EXPECT_FALSE(Get().GetBool(kSection, u"ExportCameras", true));
  EXPECT_FALSE(Get().GetBool(kSection, u"ExportTextureMaps", true));
}

// The file is written behind the store's back between two sets. The second save keeps the outside
// change to ExportCameras instead of writing over it from the store's older view.
TEST_F(PrefsTest, ChangesByAnotherProcessAreKeptWhenSetting) {
  Get().SetBool(kSection, u"ExportEdges", false);
  WriteFile(File(), "[VRML Exporter]\nExportEdges=false\nExportCameras=false\n");
  Get().SetBool(kSection, u"ExportTextureMaps", false);
  ASSERT_TRUE(Get().Reload());
  EXPECT_FALSE(Get().GetBool(kSection, u"ExportCameras", true));
  EXPECT_FALSE(Get().GetBool(kSection, u"ExportTextureMaps", true));
}

// An absolute XDG_CONFIG_HOME gets "tessary" appended. A relative or empty one is ignored, and
// HOME/.config is used instead. TESSARY_CONFIG_HOME is unset first because, as the fixtures show,
// when set it names the folder directly.
TEST(PrefsPathTest, FollowsTheXdgConfigFolder) {
  const struct {
    const char* xdg;
    const char* home;
    std::string expected;
  } cases[] = {
      {"/x/conf", "/home/u", "/x/conf/tessary/preferences.ini"},
      {"relative", "/home/u", "/home/u/.config/tessary/preferences.ini"},
      {"", "/home/v", "/home/v/.config/tessary/preferences.ini"},
  };
  ::unsetenv("TESSARY_CONFIG_HOME");
  for (const auto& c : cases) {
    ::setenv("XDG_CONFIG_HOME", c.xdg, 1);
    ::setenv("HOME", c.home, 1);
    // The return value is ignored because none of these paths exist; only the resolved path is
    // checked.
    Get().Reload();
    EXPECT_EQ(Get().GetStorePath(), c.expected);
  }
}

}  // namespace
