/*
 * Tests for the UTF-8 and UTF-16 conversion helpers and for SameText. Utf8ToUtf16 rejects invalid
 * input as a whole and returns empty: truncated, overlong and stray-continuation sequences,
 * encoded surrogates and values above U+10FFFF. The Append forms add to an existing string, and
 * the UTF-8 one leaves that string untouched when it fails. Utf16ToUtf8 does not reject unpaired
 * surrogates. A final round trip covers every Unicode scalar value.
 */
#include "support/UString.h"

#include <gtest/gtest.h>

namespace {

using namespace ostra::utils;
using namespace std::string_literals;

TEST(UStringTest, Utf8ToUtf16) {
  struct Case {
    std::string utf8;
    ostra_ustring utf16;
  } const cases[] = {
      {"", u""},
      {"plain ascii", u"plain ascii"},
      {"\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xEF\xBF\xBD", u"\uFFFD"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"a\0b"s, u"a\0b"s},
      // Invalid input: the whole result is empty.
      {"ok\xC3", u""},                 // truncated
      {"\x80", u""},                   // stray continuation byte
      {"\xC0\xAF", u""},               // overlong '/'
      {"\xE0\x80\xAF", u""},           // overlong '/'
      {"\xF0\x80\x80\xAF", u""},       // overlong '/'
      {"\xED\xA0\x80", u""},           // encoded surrogate
      {"\xF4\x90\x80\x80", u""},       // above U+10FFFF
      {"\xFF", u""},
      {"abc\xC3(", u""},               // bad continuation
      {"\xE2\x82", u""},               // truncated 3-byte
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
  }
}

TEST(UStringTest, Utf8ToUtf16UntilZero) {
  // Conversion stops at the first zero byte, so whatever follows it is never checked, even if it
  // is invalid.
  EXPECT_EQ(Utf8ToUtf16UntilZero("ab\0cd"s), u"ab");
  EXPECT_EQ(Utf8ToUtf16UntilZero("ab\0\xFF"s), u"ab") << "bytes after the zero are not read";
  EXPECT_EQ(Utf8ToUtf16UntilZero("\0ab"s), u"");
  EXPECT_EQ(Utf8ToUtf16UntilZero("\xC3\xA9"), u"\u00E9");
  // The invalid sequence comes before the zero, so the whole result is empty.
  EXPECT_EQ(Utf8ToUtf16UntilZero("\xC3\0"s), u"") << "invalid before the zero";
}

TEST(UStringTest, AppendUtf8KeepsTargetOnInvalidInput) {
  ostra_ustring out = u"kept ";
  EXPECT_TRUE(AppendUtf8ToUtf16("\xE2\x82\xAC", out));
  EXPECT_EQ(out, u"kept \u20AC");
  // The valid "more " prefix is not appended either: a failure adds nothing to the target.
  EXPECT_FALSE(AppendUtf8ToUtf16("more \xFF", out));
  EXPECT_EQ(out, u"kept \u20AC");
}

TEST(UStringTest, Utf16ToUtf8) {
  struct Case {
    ostra_ustring utf16;
    std::string utf8;
  } const cases[] = {
      {u"", ""},
      {u"abc", "abc"},
      {u"\u00E9", "\xC3\xA9"},
      {u"\u07FF\u0800", "\xDF\xBF\xE0\xA0\x80"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
      {u"a\0b"s, "a\0b"s},
      // Unpaired surrogates are encoded one by one as 3 bytes.
      {ostra_ustring(1, 0xD83D), "\xED\xA0\xBD"},
      {ostra_ustring(1, 0xDE00), "\xED\xB8\x80"},
      {ostra_ustring{0xD83D, u'a'}, "\xED\xA0\xBD" "a"},
      {ostra_ustring{0xDE00, 0xD83D}, "\xED\xB8\x80\xED\xA0\xBD"},
      {ostra_ustring{0xD83D, 0xD83D, 0xDE00}, "\xED\xA0\xBD\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8) << c.utf8;
  }

  std::string out = "prefix:";
  AppendUtf16ToUtf8(u"\u20AC", out);
  EXPECT_EQ(out, "prefix:\xE2\x82\xAC");
}

TEST(UStringTest, SameTextIsEquality) {
  const ostra_ustring withZero(u"a\0b", 3);
  const struct {
    ostra_ustring a, b;
  } cases[] = {{u"", u""},           {u"FrontColor", u"FrontColor"}, {u"FrontColor", u"FrontColos"},
               {u"Front", u"FrontColor"}, {withZero, ostra_ustring(u"a\0c", 3)}, {withZero, u"a"},
               {u"\u00e9t\u00e9", u"\u00e9t\u00e9"}, {u"", u"x"}};
  for (const auto& c : cases) {
    // SameText must agree with == in both argument orders, including for strings with an embedded
    // zero and for prefixes.
    EXPECT_EQ(ostra::utils::SameText(c.a, c.b), c.a == c.b) << ostra::utils::Utf16ToUtf8(c.a);
    EXPECT_EQ(ostra::utils::SameText(c.b, c.a), c.a == c.b);
  }
}

TEST(UStringTest, EveryScalarValueRoundTrips) {
  ostra_ustring all;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    if (cp < 0x10000) {
      all.push_back(static_cast<char16_t>(cp));
    } else {
      // Builds the surrogate pair by hand. For U+1F600, cp - 0x10000 = 0xF600; shifting right by
      // 10 gives 0x3D, so the high unit is 0xD83D, and the low 10 bits 0x200 give 0xDE00.
      all.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      all.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    }
  }
  const std::string utf8 = Utf16ToUtf8(all);
  // 128 one-byte, 1920 two-byte, 61440 three-byte and 1048576 four-byte values.
  EXPECT_EQ(utf8.size(), 128u + 1920u * 2 + 61440u * 3 + 1048576u * 4);
  EXPECT_EQ(Utf8ToUtf16(utf8), all);
}

}  // namespace
