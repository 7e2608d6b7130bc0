/*
 * Checks the naming helpers the VRML writer relies on. SanitizeName turns every UTF-16 unit that
 * is not an ASCII letter or digit into an underscore. MakeUniqueName prefixes and sanitizes a
 * base, then numbers repeats against a NameRegistry that remembers each name it has returned.
 * IsValidIdentifier decides what may follow DEF, and NormalizeTextureExtension maps image
 * extensions onto the few the output keeps. Each table row pairs an input with its expected
 * output, so a failing row shows which rule moved.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/UString.h"
#include "vrml/Names.h"

namespace {

using ostra::utils::Utf16ToUtf8;
using ostra::utils::Utf8ToUtf16;

// Replacement works per UTF-16 unit: the emoji, a surrogate pair, leaves two underscores before x,
// while é, a single unit, leaves one.
TEST(SanitizeName, KeepsOnlyAsciiLettersAndDigits) {
  const struct {
    ostra_ustring in;
    const char* out;
  } cases[] = {
      {u"Wall1", "Wall1"},     {u"a.b c", "a_b_c"},   {u"#-.", "___"},       {u"Caf\u00e9", "Caf_"},
      {u"\U0001F600x", "__x"}, {u"tab\there", "tab_here"}, {u"", ""},
  };
  // Results are compared as UTF-8 so that a failure prints readable text.
  for (const auto& c : cases) EXPECT_EQ(Utf16ToUtf8(vrml::SanitizeName(c.in)), c.out);
}

// Each row hands the bases in order to one registry with one prefix and
// lists the names that come back.
TEST(MakeUniqueName, Sequences) {
  // A name ending in a letter takes a bare counter (GRP_Wall1), while one ending in a digit takes
  // an underscore first (GRP_Part7_1), so the counter cannot merge with the digits. Counters skip
  // names already handed out: once GRP_Wall1 is registered, the second and third Wall get
  // GRP_Wall2 and GRP_Wall3.
  const struct {
    std::vector<const char*> bases;
    std::vector<const char*> names;
  } cases[] = {
      {{"Wall", "Wall", "Wall"}, {"GRP_Wall", "GRP_Wall1", "GRP_Wall2"}},
      {{"Level 2", "Level 2", "Level 2"}, {"GRP_Level_2", "GRP_Level_2_1", "GRP_Level_2_2"}},
      {{"Part7", "Part7"}, {"GRP_Part7", "GRP_Part7_1"}},
      {{"Wall", "Wall", "Wall1"}, {"GRP_Wall", "GRP_Wall1", "GRP_Wall1_1"}},
      {{"Wall1", "Wall", "Wall", "Wall"}, {"GRP_Wall1", "GRP_Wall", "GRP_Wall2", "GRP_Wall3"}},
      {{"a.b c", "a b.c"}, {"GRP_a_b_c", "GRP_a_b_c1"}},
      // An empty base still gives a valid name, unique like any other.
      {{"", "", ""}, {"GRP_", "GRP_1", "GRP_2"}},
  };
  for (const auto& c : cases) {
    // A fresh registry per row keeps the names of earlier rows from colliding.
    vrml::NameRegistry registry;
    for (std::size_t i = 0; i < c.bases.size(); ++i) {
      EXPECT_EQ(Utf16ToUtf8(vrml::MakeUniqueName(registry, Utf8ToUtf16(c.bases[i]), u"GRP_")), c.names[i])
          << "base " << i << " \"" << c.bases[i] << "\"";
    }
  }
}

TEST(MakeUniqueName, OneRegistryServesEveryPrefix) {
  vrml::NameRegistry registry;
  EXPECT_EQ(Utf16ToUtf8(vrml::MakeUniqueName(registry, u"Red", u"COL_")), "COL_Red");
  // The registry holds full names, prefix included, so an unprefixed base equal to an earlier
  // prefixed result is numbered: COL_Red becomes COL_Red1.
  EXPECT_EQ(Utf16ToUtf8(vrml::MakeUniqueName(registry, u"COL_Red", u"")), "COL_Red1");
  EXPECT_EQ(Utf16ToUtf8(vrml::MakeUniqueName(registry, u"Red", u"TEX_")), "TEX_Red");
}

TEST(MakeUniqueName, WithoutPrefixTheNameIsStillAnIdentifier) {
  vrml::NameRegistry registry;
  // Empty, digit-led, non-ASCII and control-only bases must each still yield a valid identifier.
  const ostra_ustring bases[] = {u"", u"2nd floor", u"-x", u"\u00e9t\u00e9", u"\x01\x7f"};
  for (const ostra_ustring& base : bases) {
    const ostra_ustring name = vrml::MakeUniqueName(registry, base, u"");
    EXPECT_TRUE(vrml::IsValidIdentifier(name)) << Utf16ToUtf8(name);
  }
  // A base led by a digit is given a leading underscore, so the name stays an identifier.
  EXPECT_EQ(Utf16ToUtf8(vrml::MakeUniqueName(registry, u"2nd", u"")), "_2nd");
}

// A valid identifier is non-empty, holds only ASCII letters, digits and underscores, and does not
// start with a digit; _1 passes because it starts with an underscore.
TEST(IsValidIdentifier, Table) {
  const struct {
    ostra_ustring name;
    bool valid;
  } cases[] = {{u"GRP_Wall", true}, {u"_1", true}, {u"", false}, {u"1a", false}, {u"a b", false},
               {u"a.b", false},     {u"a#", false}, {u"\u00e9", false}};
  for (const auto& c : cases) EXPECT_EQ(vrml::IsValidIdentifier(c.name), c.valid) << Utf16ToUtf8(c.name);
}

// Only an extension in the file name itself counts, so dots in folder names, after either
// separator, leave an extensionless name untouched. png, tif and bmp stay; jpeg, JPG, tiff and gif
// become jpg, and a bare trailing dot gets jpg.
TEST(NormalizeTextureExtension, Table) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"Brick.png", "Brick.png"},     {"Photo.jpeg", "Photo.jpg"},   {"Scan.JPG", "Scan.jpg"},
      {"Shot.tif", "Shot.tif"},       {"a.bmp", "a.bmp"},            {"a.tiff", "a.jpg"},
      {"noext", "noext"},             {"dir.v2/noext", "dir.v2/noext"}, {"C:\\dir.v2\\noext", "C:\\dir.v2\\noext"},
      {"/out/Wood.gif", "/out/Wood.jpg"}, {"trailing.", "trailing.jpg"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf16ToUtf8(vrml::NormalizeTextureExtension(Utf8ToUtf16(c.in))), c.out) << c.in;
  }
}

}  // namespace
