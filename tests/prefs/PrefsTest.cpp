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

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// Points the store at a fresh folder of its own.
class PrefsTest : public ::testing::Test {
protected:
  void SetUp() override {
    folder.emplace("tsy-prefs");
    dir = folder->path();
    ::setenv("TESSARY_CONFIG_HOME", dir.c_str(), 1);
    Get().Reload();
  }
  void TearDown() override { folder.reset(); }

  fs::path File() const { return dir / "preferences.ini"; }

  std::optional<tsy_test::TempFolder> folder;
  fs::path dir;
};

const ostra_ustring kSection = u"VRML Exporter";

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

TEST_F(PrefsTest, WrongTypesGiveTheFallback) {
  WriteFile(File(), "[S]\nb=yes\ni=12x\nd=\n");
  ASSERT_TRUE(Get().Reload());
  EXPECT_TRUE(Get().GetBool(u"S", u"b", true));
  EXPECT_FALSE(Get().GetBool(u"S", u"b", false));
  EXPECT_EQ(Get().GetInt(u"S", u"i", 7), 7);
  EXPECT_EQ(Get().GetDouble(u"S", u"d", 2.5), 2.5);
}

TEST_F(PrefsTest, HandEditedFileWithCommentsAndCrLfReads) {
  WriteFile(File(), "; mine\r\n  # indented comment\r\n\r\n[VRML Exporter]\r\nExportEdges=false\r\n");
  ASSERT_TRUE(Get().Reload());
  EXPECT_FALSE(Get().GetBool(kSection, u"ExportEdges", true));
  EXPECT_EQ(Get().GetLastError(), "");
}

// A file that does not parse reads as empty and is never written over.
TEST_F(PrefsTest, CorruptFileIsReadAsEmptyAndLeftUntouched) {
  const struct {
    const char* name;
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

TEST_F(PrefsTest, UnreadableFileIsNotReplaced) {
  fs::create_directories(File());  // a folder where the file should be
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(Get().Reload());
  Get().SetBool(kSection, u"ExportEdges", false);
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(fs::is_directory(File()));
  EXPECT_FALSE(Get().GetLastError().empty());
}

TEST_F(PrefsTest, UnwritableFolderKeepsEveryValueOfTheSession) {
  WriteFile(dir / "file", "");
  ::setenv("TESSARY_CONFIG_HOME", (dir / "file/sub").c_str(), 1);  // cannot be created
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(Get().Reload());  // nothing there yet
  Get().SetBool(kSection, u"ExportEdges", false);
  Get().SetBool(kSection, u"ExportCameras", false);
  Get().SetBool(kSection, u"ExportTextureMaps", false);
  EXPECT_FALSE(Get().Flush());
  ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(Get().GetLastError().empty());
  EXPECT_FALSE(Get().GetBool(kSection, u"ExportEdges", true));
  EXPECT_FALSE(Get().GetBool(kSection, u"ExportCameras", true));
  EXPECT_FALSE(Get().GetBool(kSection, u"ExportTextureMaps", true));
}

TEST_F(PrefsTest, ChangesByAnotherProcessAreKeptWhenSetting) {
  Get().SetBool(kSection, u"ExportEdges", false);
  WriteFile(File(), "[VRML Exporter]\nExportEdges=false\nExportCameras=false\n");
  Get().SetBool(kSection, u"ExportTextureMaps", false);
  ASSERT_TRUE(Get().Reload());
  EXPECT_FALSE(Get().GetBool(kSection, u"ExportCameras", true));
  EXPECT_FALSE(Get().GetBool(kSection, u"ExportTextureMaps", true));
}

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
    Get().Reload();
    EXPECT_EQ(Get().GetStorePath(), c.expected);
  }
}

}  // namespace
