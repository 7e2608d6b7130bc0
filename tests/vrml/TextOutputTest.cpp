// The output buffer formats numbers straight into itself and goes to the file
// when full; these documents push each of its limits.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "TestText.h"
#include "tests/common/TempFolder.h"
#include "vrml/TextOutput.h"

namespace {

std::string Printed(const char* format, double value) {
  char text[400];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Printed with trailing zeros dropped, and a point left last.
std::string Trimmed(const char* format, double value) {
  std::string text = Printed(format, value);
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

TEST(TextOutput, NumbersAndTextArriveInOrderAcrossBufferFills) {
  tsy_test::TempFolder dir;
  const std::string path = (dir.path() / "out.txt").string();
  vrml::CTextOutput output;
  ASSERT_TRUE(output.Open(path.c_str()));
  std::string expected;
  // Many short numbers with almost no text between them.
  for (int i = 0; i < 100000; ++i) {
    output.PutInteger(i - 50000);
    output.Put(' ');
    expected += std::to_string(i - 50000) + ' ';
  }
  // Index lists, their lines ending in each of the ways, across fills.
  const std::int32_t indices[] = {0, 7, 2147483647, -1, -1, 12, -2, 5, -1};
  for (int i = 0; i < 30000; ++i) {
    output.PutIndexLines(indices);
    expected += "0 7 2147483647 -1,\n-1,\n12 -2,\n5 -1,\n";
  }
  // Numbers as long as they come (309 integer digits and 17 decimals), met
  // by the buffer's end at many different offsets.
  for (int i = 0; i < 2000; ++i) {
    output.PutFixed(-1.7e308, 17);
    output.PutNumber(0.5 + i, 6);
    output.PutVector(i * 0.001, -2.0, 1e-9, ",\n");
    expected += Printed("%.17f", -1.7e308) + Trimmed("%.6f", 0.5 + i) + Trimmed("%.3f", i * 0.001) + " -2 0,\n";
  }
  // Text longer than a whole buffer, and text that only crosses its end, with
  // numbers on either side.
  const std::string longText(3 * vrml::CTextOutput::kCapacity + 17, 'a');
  output.PutNumber(1.25, 3);
  output.Put(longText);
  output.PutNumber(2.5, 3);
  const std::string crossing(vrml::CTextOutput::kCapacity - 3, 'b');
  output.Put(crossing);
  output.PutInteger(-7);
  output.Put(crossing);
  expected += "1.25" + longText + "2.5" + crossing + "-7" + crossing;
  output.PutEscaped("say \"hi\" \\ bye");
  expected += "say \\\"hi\\\" \\\\ bye";
  EXPECT_FALSE(output.Failed());
  ASSERT_TRUE(output.Close());
  const std::string text = vrmltest::ReadFile(path);
  ASSERT_EQ(text.size(), expected.size());
  EXPECT_TRUE(text == expected);
}

// A file already there is replaced whole: nothing of a longer earlier
// content is left, a link is replaced rather than written through, and a
// device is refused.
TEST(TextOutput, ReplacesAnExistingFile) {
  namespace fs = std::filesystem;
  tsy_test::TempFolder dir;
  const fs::path path = dir.path() / "out.wrl";
  const fs::path link = dir.path() / "link.wrl";
  const auto write = [](const fs::path& to, const std::string& text) {
    vrml::CTextOutput output;
    if (!output.Open(to.string().c_str())) return false;
    output.Put(text);
    output.PutNumber(1.5, 3);
    return output.Close();
  };
  ASSERT_TRUE(write(path, std::string(300000, 'x')));
  ASSERT_TRUE(write(path, "short "));
  EXPECT_EQ(vrmltest::ReadFile(path), "short 1.5");
  fs::create_symlink(path, link);
  ASSERT_TRUE(write(link, "instead of the link "));
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(vrmltest::ReadFile(link), "instead of the link 1.5");
  EXPECT_EQ(vrmltest::ReadFile(path), "short 1.5");
  EXPECT_FALSE(write("/dev/null", "nothing"));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST(TextOutput, NothingWithoutAFileAndAFailedWriteIsKept) {
  vrml::CTextOutput output;
  output.PutVector(1, 2, 3);  // not open: dropped
  output.Put("x");
  EXPECT_FALSE(output.Close());
  // A write fails half way: the earlier file stays as it was, and so does
  // its folder.
  tsy_test::TempFolder dir;
  const std::filesystem::path path = dir.path() / "out.wrl";
  std::ofstream(path) << "earlier";
  {
    const vrmltest::CFileSizeLimit limit(4096);
    ASSERT_TRUE(limit.Set());
    ASSERT_TRUE(output.Open(path.string().c_str()));
    for (int i = 0; i < 100000; ++i) output.PutVector(i, i, i, ",\n");
    EXPECT_TRUE(output.Failed());
    EXPECT_FALSE(output.Close());
  }
  EXPECT_EQ(vrmltest::ReadFile(path), "earlier");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()),
            1);
}

}  // namespace
