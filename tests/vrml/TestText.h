// Helpers of the writer tests: golden text compared line by line, files read
// back and a limit on the size of written files.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

namespace vrmltest {

// Equal, or a failure naming the first differing line of both texts.
inline ::testing::AssertionResult SameText(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  std::istringstream a(actual);
  std::istringstream e(expected);
  std::string lineA;
  std::string lineE;
  for (int number = 1;; ++number) {
    const bool moreA = static_cast<bool>(std::getline(a, lineA));
    const bool moreE = static_cast<bool>(std::getline(e, lineE));
    if (!moreA && !moreE) {
      return ::testing::AssertionFailure() << "texts differ only in their final line break";
    }
    if (moreA != moreE || lineA != lineE) {
      return ::testing::AssertionFailure()
             << "first difference at line " << number << "\n  actual:   "
             << (moreA ? "\"" + lineA + "\"" : std::string("<end of text>")) << "\n  expected: "
             << (moreE ? "\"" + lineE + "\"" : std::string("<end of text>"));
    }
  }
}

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Limits the size of every file this process writes for as long as it
// lives: a full disk, safely (writes beyond the limit fail with EFBIG).
class CFileSizeLimit {
public:
  explicit CFileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved);
    previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{bytes, saved.rlim_max};
    set = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~CFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
  }
  bool Set() const { return set; }

private:
  rlimit saved{};
  void (*previousHandler)(int) = SIG_DFL;
  bool set = false;
};

}  // namespace vrmltest
