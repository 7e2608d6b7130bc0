/*
 * Tests for the text file reader, which detects the encoding from a leading mark, turns the bytes
 * into UTF-16 lines that keep their line break, and returns long lines in pieces. Each test writes
 * raw bytes into a temporary folder with Write and reads them back through ReadAll, which calls
 * Open and then ReadLine until it returns false. After a read, GetEncoding, HasMark and
 * IsBigEndian report what Open detected. Opening another file with the same object resets that
 * state, even when the open fails.
 */
#include "support/TextFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "tests/common/TempFolder.h"

namespace {

using ostra::utils::CTextFile;
using namespace std::string_literals;

class TextFileTest : public testing::Test {
protected:
  // Writes `bytes` to a file of this test and returns its path.
  ostra_ustring Write(const std::string& name, const std::string& bytes) {
    const std::filesystem::path path = dir / name;
    // Binary mode writes the bytes exactly as given, so "\r\n" and the mark bytes reach the reader
    // unchanged on every platform.
    std::ofstream(path, std::ios::binary) << bytes;
    return path.u16string();
  }

  // Every line of the file; empty when it does not open.
  static std::vector<ostra_ustring> ReadAll(CTextFile& file, const ostra_ustring& path) {
    std::vector<ostra_ustring> lines;
    if (!file.Open(path)) return lines;
    ostra_ustring line;
    while (file.ReadLine(line)) lines.push_back(line);
    // Once ReadLine returns false it has also cleared the output string, so no piece of a line is
    // left over.
    EXPECT_TRUE(line.empty());
    return lines;
  }

  // Splits each UTF-16 unit into its low and high byte. For example, u'a' (0x0061) becomes 61 00
  // in little-endian order and 00 61 in big-endian order.
  static std::string Utf16Bytes(const ostra_ustring& text, bool bigEndian) {
    std::string bytes;
    for (const char16_t unit : text) {
      const char lo = static_cast<char>(unit & 0xFF), hi = static_cast<char>(unit >> 8);
      bytes += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
    }
    return bytes;
  }

  // Declared before dir because members are initialised in declaration order, and dir reads
  // folder.path().
  const tsy_test::TempFolder folder{"support_textfile"};
  const std::filesystem::path dir = folder.path();
};

// The text has one-, two-, three- and four-byte UTF-8 characters (the last one is a surrogate pair
// in UTF-16), an empty line, and a last line with no line feed.
const ostra_ustring kText = u"first\n\u00FCber \u20AC \U0001F600\n\nlast";
// Each line keeps its trailing "\n"; the last line has none because the file ends without one.
const std::vector<ostra_ustring> kLines = {u"first\n", u"\u00FCber \u20AC \U0001F600\n", u"\n",
                                           u"last"};

// The same text saved in four forms must give identical lines. Only the detected encoding, mark
// and byte order differ: 0 for plain UTF-8, 1 for UTF-8 with a mark, and 2 for UTF-16 in either
// byte order.
TEST_F(TextFileTest, EveryEncodingReadsTheSameLines) {
  struct Case {
    const char* name;
    std::string bytes;
    std::uint32_t encoding;
    bool hasMark, bigEndian;
  } const cases[] = {
      {"utf8", ostra::utils::Utf16ToUtf8(kText), 0, false, false},
      {"utf8bom", "\xEF\xBB\xBF" + ostra::utils::Utf16ToUtf8(kText), 1, true, false},
      {"utf16le", "\xFF\xFE" + Utf16Bytes(kText, false), 2, true, false},
      {"utf16be", "\xFE\xFF" + Utf16Bytes(kText, true), 2, true, true},
  };
  for (const auto& c : cases) {
    CTextFile file;
    EXPECT_EQ(ReadAll(file, Write(c.name, c.bytes)), kLines) << c.name;
    EXPECT_EQ(file.GetEncoding(), c.encoding) << c.name;
    EXPECT_EQ(file.HasMark(), c.hasMark) << c.name;
    EXPECT_EQ(file.IsBigEndian(), c.bigEndian) << c.name;
  }
}

// With no mark, "\r\n" is reduced to "\n" and a lone "\r" stays inside the line, so "b\rc\r\n" is
// one line. Once a UTF-8 mark is present, "\r\n" is kept as it is.
TEST_F(TextFileTest, CarriageReturns) {
  CTextFile file;
  EXPECT_EQ(ReadAll(file, Write("nomark", "a\r\nb\rc\r\n")),
            (std::vector<ostra_ustring>{u"a\n", u"b\rc\n"}));
  EXPECT_EQ(ReadAll(file, Write("mark", "\xEF\xBB\xBF" "a\r\nb")),
            (std::vector<ostra_ustring>{u"a\r\n", u"b"}));
}

// A line is returned in pieces of at most 4095 units. The 5000 x's come back as 4095, then 905
// plus the "\n" (4095 + 905 = 5000), for both UTF-8 and UTF-16 input.
TEST_F(TextFileTest, LongLinesComeInPieces) {
  CTextFile file;
  const std::vector<ostra_ustring> expected = {ostra_ustring(4095, u'x'),
                                               ostra_ustring(905, u'x') + u"\n", u"end"};
  EXPECT_EQ(ReadAll(file, Write("utf8", std::string(5000, 'x') + "\nend")), expected);
  EXPECT_EQ(ReadAll(file, Write("utf16", "\xFF\xFE" + Utf16Bytes(ostra_ustring(5000, u'x') +
                                                                     u"\nend", false))),
            expected);

  // A character across the limit is not cut in two.
  EXPECT_EQ(ReadAll(file, Write("cut8", std::string(4094, 'x') + "\xE2\x82\xAC!\n")),
            (std::vector<ostra_ustring>{ostra_ustring(4094, u'x'), u"\u20AC!\n"}));
  // The surrogate pair would take units 4095 and 4096, so the piece stops after 4094 x's and the
  // whole pair starts the next piece.
  EXPECT_EQ(ReadAll(file, Write("cut16", "\xFE\xFF" + Utf16Bytes(ostra_ustring(4094, u'x') +
                                                                     u"\U0001F600!", true))),
            (std::vector<ostra_ustring>{ostra_ustring(4094, u'x'), u"\U0001F600!"}));
}

// U+2028 ends a line just like "\n" and is returned as "\n". The odd trailing byte cannot form a
// UTF-16 unit, so it never shows up in the output.
TEST_F(TextFileTest, Utf16LineSeparatorEndsTheLine) {
  CTextFile file;
  EXPECT_EQ(ReadAll(file, Write("sep", "\xFF\xFE" + Utf16Bytes(u"a\u2028b\nc", false) + "\x41")),
            (std::vector<ostra_ustring>{u"a\n", u"b\n", u"c"}))
      << "a lone last byte is dropped";
}

// An invalid UTF-8 line still counts as a line but comes back empty, and reading goes on with the
// next line. A zero byte is kept as ordinary text.
TEST_F(TextFileTest, InvalidUtf8LineComesBackEmpty) {
  CTextFile file;
  EXPECT_EQ(ReadAll(file, Write("bad", "ok\n\xC3(\nnext\n")),
            (std::vector<ostra_ustring>{u"ok\n", u"", u"next\n"}));
  EXPECT_EQ(ReadAll(file, Write("zero", "a\0b\n"s)), (std::vector<ostra_ustring>{u"a\0b\n"s}));
}

// Every failure leaves the object closed, makes ReadLine return false, and clears the caller's
// string. This covers files too short to hold a mark (zero or one byte) and a leading FF FF that
// is no mark.
TEST_F(TextFileTest, OpenFailures) {
  const struct {
    const char* name;
    ostra_ustring path;
  } cases[] = {
      {"empty path", u""},
      {"missing", (dir / "missing.txt").u16string()},
      {"folder", dir.u16string()},
      {"empty file", Write("empty", "")},
      {"one byte", Write("one", "x")},
      {"FF FF", Write("ffff", "\xFF\xFFtext")},
  };
  for (const auto& c : cases) {
    CTextFile file;
    EXPECT_FALSE(file.Open(c.path)) << c.name;
    EXPECT_FALSE(file.IsOpen()) << c.name;
    ostra_ustring line = u"stale";
    EXPECT_FALSE(file.ReadLine(line)) << c.name;
    EXPECT_TRUE(line.empty()) << c.name;
  }
}

TEST_F(TextFileTest, ShortFilesAndReopening) {
  CTextFile file;
  // Two bytes are enough to open a file.
  EXPECT_EQ(ReadAll(file, Write("two", "ab")), (std::vector<ostra_ustring>{u"ab"}));
  // EF BB without BF is no mark: the bytes are text (here, invalid UTF-8).
  EXPECT_EQ(ReadAll(file, Write("efbb", "\xEF\xBBz\nok")),
            (std::vector<ostra_ustring>{u"", u"ok"}));
  EXPECT_EQ(file.GetEncoding(), 0u);
  EXPECT_FALSE(file.HasMark());
  // Opening another file resets what the previous one detected.
  EXPECT_EQ(ReadAll(file, Write("le", "\xFF\xFE" + Utf16Bytes(u"x", false))),
            (std::vector<ostra_ustring>{u"x"}));
  // One byte fails to open, as in OpenFailures, so nothing is read. Even so, the encoding set by
  // the previous UTF-16 file is reset to 0.
  EXPECT_EQ(ReadAll(file, Write("plain", "y")), (std::vector<ostra_ustring>{}));
  EXPECT_EQ(file.GetEncoding(), 0u);
  file.Close();
  EXPECT_FALSE(file.IsOpen());
}

}  // namespace
