/*
 * Tests the localization layer: parsing and loading string tables, choosing a translation, turning
 * language ids, POSIX locale names and the environment into language tags, joining paths, and
 * finding resource files by language. Files the lookups need are written into a temporary folder
 * with Write, and the search functions get explicit bases, so the results depend only on what each
 * test writes. The shipped-tables test instead reads the built tables below TSY_BINARY_DIR.
 * EnvironmentPrecedence changes the process environment and removes only LANGUAGE afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "i18n/Locale.h"
#include "i18n/Platform.h"
#include "i18n/ResourceLoader.h"
#include "i18n/StringTable.h"
#include "tests/common/TempFolder.h"

namespace fs = std::filesystem;
using namespace tsy::i18n;
using ostra::utils::Utf16ToUtf8;
using ostra::utils::Utf8ToUtf16;

namespace {

// Goes through the path's narrow string form to get the UTF-16 string type that the i18n functions
// take.
ostra_ustring U(const fs::path& p) { return Utf8ToUtf16(p.string()); }

// Writes `bytes` to `relative` below `folder`, making the folders on the way.
fs::path Write(const tsy_test::TempFolder& folder, const std::string& relative, const std::string& bytes) {
  const fs::path p = folder.path() / relative;
  // Making the parent folders first lets a nested path such as "Resources/de/t.strings" be written
  // in one call.
  fs::create_directories(p.parent_path());
  // Binary mode writes byte-order marks, CRLF endings and zero bytes exactly as given.
  std::ofstream(p, std::ios::binary) << bytes;
  return p;
}

// The cases set the line rules: an entry must start with a quote, so indented and comment lines
// fail. Key and value are the first two quoted strings, and any other text is ignored. A backslash
// is an escape only before a quote, n, t or r, and is kept as it stands otherwise. So `\\n` gives
// a backslash and then a line feed.
TEST(StringTableTest, ParsesLines) {
  const struct {
    const char* line;
    bool entry;
    const char* key;
    const char* value;
  } cases[] = {
      {"\"Faces\" = \"Flächen\";\n", true, "Faces", "Flächen"},
      {"\"a\"\"b\"", true, "a", "b"},
      {"\"a\" junk \"b\" more \"c\"", true, "a", "b"},
      {" \"indented\" = \"x\";", false, "", ""},
      {"// comment \"a\" = \"b\"", false, "", ""},
      {"", false, "", ""},
      {"\"no closing quote", false, "", ""},
      {"\"key only\"", false, "", ""},
      {"\"key\" = \"open value", false, "", ""},
      {"\"say \\\"hi\\\"\" = \"sag \\\"hallo\\\"\";", true, "say \"hi\"", "sag \"hallo\""},
      {"\"a\\nb\\tc\\rd\" = \"x\";", true, "a\nb\tc\rd", "x"},
      {"\"two\\\\n\" = \"v\";", true, "two\\\n", "v"},  // "\\n" keeps one backslash before the line feed
      {"\"a\\\\b\" = \"\\\\x\";", true, "a\\\\b", "\\\\x"},  // doubled backslashes stay doubled
      {"\"\" = \"empty key\";", true, "", "empty key"},
      {"\"k\" = \"\";\r\n", true, "k", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ostra_ustring key, value;
    ASSERT_EQ(ParseStringTableLine(Utf8ToUtf16(c.line), key, value), c.entry);
    // Key and value are only checked for lines that parse as entries.
    if (!c.entry) continue;
    EXPECT_EQ(Utf16ToUtf8(key), c.key);
    EXPECT_EQ(Utf16ToUtf8(value), c.value);
  }
}

TEST(StringTableTest, LoadsFilesFirstKeyWins) {
  const tsy_test::TempFolder dir("tsy-i18n");
  // The length is passed explicitly because the UTF-16 bytes contain zeros, which would end a
  // plain C string.
  const std::string utf16le("\xFF\xFE\"\0a\0\"\0=\0\"\0\xE9\0\"\0\r\0\n\0", 20);
  const struct {
    const char* name;
    std::string bytes;
    const char* key;
    const char* value;
  } cases[] = {
      {"plain", "\"a\" = \"1\";\n\"a\" = \"2\";\n \"b\" = \"3\";\n", "a", "1"},
      {"bom crlf", "\xEF\xBB\xBF\"a\" = \"x\";\r\n", "a", "x"},
      {"utf16", utf16le, "a", "\xC3\xA9"},
  };
  // In "plain", the second "a" is ignored, since the first key wins. The indented "b" line is no
  // entry, which the count check below confirms for every case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StringTable table;
    ASSERT_TRUE(LoadStringTable(U(Write(dir, c.name, c.bytes)), table));
    EXPECT_EQ(Utf16ToUtf8(table[Utf8ToUtf16(c.key)]), c.value);
    EXPECT_EQ(table.count(u"b"), 0u);
  }
  StringTable table;
  // A file that cannot be opened makes loading report failure.
  EXPECT_FALSE(LoadStringTable(U(dir.path() / "missing"), table));
}

// Always succeeds and prefixes its answer with "host:", so a host answer can be told apart from
// the English fallback.
bool HostLookup(const ostra_ustring& key, ostra_ustring& result) {
  result = u"host:" + key;
  return true;
}

TEST(LocalizeTest, TableFirstThenHostThenEnglish) {
  const StringTable table{{u"VRML File (*.wrl)", u"Fichier VRML (*.wrl)"}};
  EXPECT_EQ(LocalizeWith(table, HostLookup, "VRML File (*.wrl)"), u"Fichier VRML (*.wrl)");
  // With a non-empty table, a text missing from it comes back in English and the host is not
  // consulted. The host answers only when the table is empty (below), and a null host leaves the
  // English text.
  EXPECT_EQ(LocalizeWith(table, HostLookup, "Faces"), u"Faces");
  EXPECT_EQ(LocalizeWith(table, HostLookup, ""), u"");
  // An entry for the empty text never translates it.
  const StringTable withEmptyKey{{u"", u"vide"}, {u"Faces", u"Faces (fr)"}};
  EXPECT_EQ(LocalizeWith(withEmptyKey, HostLookup, ""), u"");
  EXPECT_EQ(LocalizeWith(withEmptyKey, HostLookup, "Faces"), u"Faces (fr)");
  EXPECT_EQ(LocalizeWith({}, HostLookup, "Faces"), u"host:Faces");
  EXPECT_EQ(LocalizeWith({}, nullptr, "VRML File (*.wrl)"), u"VRML File (*.wrl)");
  // The test executable is the main module: no host lookup, no table loaded.
  EXPECT_EQ(platform::FindHostLookup(), nullptr);
}

// Ids with different sublanguages map to one tag, and ids with no known tag, such as 0x0437 and 0,
// fall back to "en-US".
TEST(LanguageTest, TagsFromLanguageIdentifiers) {
  const struct {
    std::uint16_t id;
    const char* tag;
  } cases[] = {
      {0x0416, "pt-BR"}, {0x0816, "pt-PT"}, {0x0804, "zh-CN"}, {0x1004, "zh-CN"},
      {0x0C04, "zh-TW"}, {0x0404, "zh-TW"}, {0x0809, "en-GB"}, {0x0C09, "en-GB"},
      {0x0409, "en-US"}, {0x0407, "de"},    {0x0C07, "de"},    {0x040C, "fr"},
      {0x0C1A, "hr"},    {0x040D, "iw"},    {0x0464, "tl"},    {0x0437, "en-US"},
      {0x0000, "en-US"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf16ToUtf8(LanguageTagFromId(c.id)), c.tag) << c.id;
}

// The encoding after '.' and the modifier after '@' are ignored, and letter case does not matter
// ("DE-de"). A bare language gets a default region (pt to pt-BR, zh to zh-CN, en to en-US). "C",
// "POSIX", empty and unknown names give "en-US".
TEST(LanguageTest, TagsFromPosixLocales) {
  const struct {
    const char* locale;
    const char* tag;
  } cases[] = {
      {"pt_BR.UTF-8", "pt-BR"}, {"pt_PT.UTF-8", "pt-PT"}, {"pt", "pt-BR"},
      {"zh_CN.GB2312", "zh-CN"}, {"zh_SG", "zh-CN"},      {"zh", "zh-CN"},
      {"zh_TW.UTF-8", "zh-TW"}, {"zh_HK", "zh-TW"},       {"en_GB.UTF-8", "en-GB"},
      {"en_AU", "en-GB"},       {"en_US.UTF-8", "en-US"}, {"en", "en-US"},
      {"de_DE.UTF-8", "de"},    {"de_AT@euro", "de"},     {"DE-de", "de"},
      {"fr_CA", "fr"},          {"he_IL", "iw"},          {"nb_NO", "no"},
      {"sr_RS@latin", "hr"},    {"C", "en-US"},           {"C.UTF-8", "en-US"},
      {"POSIX", "en-US"},       {"", "en-US"},            {"xx_YY", "en-US"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Utf16ToUtf8(LanguageTagFromId(LanguageIdFromPosixLocale(c.locale))), c.tag)
        << c.locale;
}

// LC_ALL wins over LC_MESSAGES, which wins over LANG. LANGUAGE is a colon list whose first known
// entry wins, with empty and unknown entries skipped. It is used only when a locale is set and is
// not plain "C". "C.UTF-8" does not block it, and a LANGUAGE with no known entry leaves the
// locale's language.
TEST(LanguageTest, EnvironmentPrecedence) {
  const struct {
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    const char* language;
    const char* tag;
  } cases[] = {
      {"fr_FR.UTF-8", "de_DE", "pt_BR", "", "fr"},
      {"", "de_DE", "pt_BR", "", "de"},
      {"", "", "pt_PT.UTF-8", "", "pt-PT"},
      {"", "", "", "", "en-US"},
      // LANGUAGE's first known language, unless the locale is plain C.
      {"", "", "en_US.UTF-8", "xx:fr_CA:de", "fr"},
      {"de_DE.UTF-8", "", "", "::pt_BR", "pt-BR"},
      {"", "", "C.UTF-8", "de", "de"},
      {"C", "", "", "de", "en-US"},
      {"", "", "", "fr", "en-US"},
      {"", "", "fr_FR", "xx", "fr"},
  };
  for (const auto& c : cases) {
    ::setenv("LC_ALL", c.lcAll, 1);
    ::setenv("LC_MESSAGES", c.lcMessages, 1);
    ::setenv("LANG", c.lang, 1);
    ::setenv("LANGUAGE", c.language, 1);
    // setenv with "" leaves a variable set but empty, so these cases need empty values to count as
    // unset.
    EXPECT_EQ(Utf16ToUtf8(LanguageTagFromId(platform::GetUserLanguageId())), c.tag) << c.language;
  }
  ::unsetenv("LANGUAGE");
}

// Exactly one forward slash joins the parts, and a separator of either kind at the join is
// dropped. Backslashes inside the second part become forward slashes. An empty first part gives
// the second part without a leading slash, and an empty second part keeps the trailing slash.
TEST(PathTest, JoinPath) {
  const struct {
    const char16_t* a;
    const char16_t* b;
    const char16_t* joined;
  } cases[] = {
      {u"a", u"b", u"a/b"},          {u"a/", u"b", u"a/b"},      {u"a\\", u"b", u"a/b"},
      {u"a", u"/b", u"a/b"},         {u"a/", u"\\b\\c", u"a/b/c"}, {u"", u"b", u"b"},
      {u"", u"/b", u"b"},            {u"a", u"", u"a/"},
  };
  for (const auto& c : cases) EXPECT_EQ(JoinPath(c.a, c.b), c.joined);
}

TEST(ResourceSearchTest, LanguageThenDefault) {
  const tsy_test::TempFolder dir("tsy-i18n");
  Write(dir, "Resources/de/t.strings", "x");
  Write(dir, "Resources/en-US/t.strings", "x");
  Write(dir, "Resources/en-US/only-en.txt", "x");
  const ostra_ustring base = U(dir.path()) + u"/";
  const LocaleSettings de{u"en-US", u"de", u"de"};
  EXPECT_EQ(FindResourceFileIn(base, de, u"t.strings"), base + u"Resources/de/t.strings");
  // A file missing from the language folder is taken from the "en-US" folder, and a name found in
  // neither gives an empty string.
  EXPECT_EQ(FindResourceFileIn(base, de, u"only-en.txt"), base + u"Resources/en-US/only-en.txt");
  EXPECT_EQ(FindResourceFileIn(base, de, u"none"), u"");
}

// Bases are tried in order. Within each base, base/name is checked before base/folder/name.
TEST(ResourceSearchTest, SupportFileBasesInOrder) {
  const tsy_test::TempFolder dir("tsy-i18n");
  Write(dir, "one/Resources/fr/i18n.dat", "x");
  Write(dir, "two/i18n.dat", "x");
  Write(dir, "two/Resources/fr/i18n.dat", "x");
  const std::vector<ostra_ustring> bases{u"", U(dir.path() / "one"), U(dir.path() / "two")};
  EXPECT_EQ(FindSupportFileIn(bases, u"i18n.dat", u"Resources/fr"),
            U(dir.path() / "one/Resources/fr/i18n.dat"));
  // base/name comes before base/folder/name, and any folder then matches.
  EXPECT_EQ(FindSupportFileIn({U(dir.path() / "two")}, u"i18n.dat", u"Resources/xx"),
            U(dir.path() / "two/i18n.dat"));
  // With an empty folder only base/name can match, so the first base holding i18n.dat directly
  // wins.
  EXPECT_EQ(FindSupportFileIn(bases, u"i18n.dat", u""), U(dir.path() / "two/i18n.dat"));
  EXPECT_EQ(FindSupportFileIn(bases, u"nothing", u"Resources/fr"), u"");
}

// The finder here returns a path only under "Resources/de". A system language whose folder the
// finder cannot find stays as systemLanguage, while the language in use falls back to "en-US".
TEST(ResourceSearchTest, LanguageInUseNeedsItsMarker) {
  const auto onlyGerman = [](const ostra_ustring& name, const ostra_ustring& folder) {
    return folder == u"Resources/de" ? folder + u"/" + name : ostra_ustring();
  };
  const LocaleSettings de = ResolveLocaleSettings(u"de", onlyGerman);
  EXPECT_EQ(de.language, u"de");
  const LocaleSettings fr = ResolveLocaleSettings(u"fr", onlyGerman);
  EXPECT_EQ(fr.systemLanguage, u"fr");
  EXPECT_EQ(fr.language, u"en-US");
}

// Every text the plug-in shows is translated by each shipped table.
TEST(ShippedTablesTest, TranslateEveryText) {
  const char* texts[] = {
      "VRML File (*.wrl)", "Tessary Entities processed:\n\n", "  %d Groups\n",
      "  %d  Instances\n", "  %d  Faces\n", "  %d  Images\n", "  %d  Edges\n", "  %d  Cameras\n",
      "  %d  Materials\n", "  %d  Textures\n", "VRML Entities exported:\n\n", "  %d Faces\n",
      "  %d Edges\n", "  %d Cameras\n", "  %d Materials\n", "  %d Textures\n",
      "\nIncomplete: %d queries to Tessary failed; the document lacks what they would have read.\n",
      "  First failed query: ",
      "VRML Export options", "VRML Export results", "OK", "Cancel", "Appearance",
      "Output texture maps", "Ignore back of face material", "Output edges",
      "Use VRML standard orientation", "Generate cameras", "Allow mirrored components",
      "Check for material overrides", "Write compact geometry", "Terminal too small: needs %dx%d",
      "coordinates are rounded to 0.001, coarse for a model %s units across; --precision %d or --compact keeps "
      "them",
  };
  for (const char* language : {"de", "fr"}) {
    SCOPED_TRACE(language);
    const fs::path folder = fs::path(TSY_BINARY_DIR) / "bin/Resources" / language;
    EXPECT_TRUE(fs::exists(folder / "i18n.dat"));
    StringTable table;
    ASSERT_TRUE(LoadStringTable(U(folder / "vrml_exporter.strings"), table));
    // The size check means each shipped table holds exactly these texts, so a new shown text must
    // be added here and to every table.
    EXPECT_EQ(table.size(), std::size(texts));
    for (const char* text : texts) {
      const auto it = table.find(Utf8ToUtf16(text));
      ASSERT_NE(it, table.end()) << text;
      // "%d" and "%s" stay where the English text has them.
      for (const std::u16string_view mark : {u"%d", u"%s"}) {
        const bool filled = Utf8ToUtf16(text).find(mark) != ostra_ustring::npos;
        EXPECT_EQ(it->second.find(mark) != ostra_ustring::npos, filled) << text;
      }
    }
  }
}

TEST(ResourceLoaderTest, MissingLibraryLoadsNothing) {
  ResourceLoader loader;
  loader.Load(u"");
  // An empty path and a library that does not exist both leave the loader without a module, and
  // the global resource module is unset as well.
  loader.Load(u"/nonexistent/Tsy2VRMLRc.so");
  EXPECT_EQ(loader.GetModule(), nullptr);
  EXPECT_EQ(GetResourceModule(), nullptr);
}

}  // namespace
