// Scratch folders for tests, named after the running test so that tests run
// in parallel never share one.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace tsy_test {

// A new empty folder <temp>/<prefix>/<suite>.<test>-<pid>; whatever was there
// before is removed. The folder stays after the test, for a look at it.
inline std::filesystem::path NewTestFolder(const std::string& prefix) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info != nullptr ? std::string(info->test_suite_name()) + "." + info->name() : "none";
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / prefix / (name + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

// A new test folder that is removed with the object.
class TempFolder {
public:
  explicit TempFolder(const std::string& prefix = "tsy_tests") : path_(NewTestFolder(prefix)) {}
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
};

}  // namespace tsy_test
