// Helpers shared by the host API tests: saving a built model and opening it
// through the C interface, reading lists and strings.
#pragma once

#include "ModelBuilder.h"
#include "TessaryAPI.h"
#include "tests/common/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace hostapi_test {

// A new file name in the running test's folder, which is made on the first
// call of each test and kept after it.
inline std::string TempPath(const std::string& stem) {
  static const testing::TestInfo* owner = nullptr;
  static std::filesystem::path dir;
  static int counter = 0;
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  if (dir.empty() || test != owner) {
    owner = test;
    dir = tsy_test::NewTestFolder("hostapi");
    counter = 0;
  }
  return (dir / (stem + "_" + std::to_string(counter++) + ".tsym")).string();
}

inline std::string WriteFile(const std::string& stem, const std::string& content) {
  std::string path = TempPath(stem);
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

// An open model that is released at the end of the scope.
class OpenModel {
 public:
  explicit OpenModel(const tessary::ModelBuilder& builder) {
    std::string path = TempPath("model");
    std::string error;
    EXPECT_TRUE(builder.Save(path, &error)) << error;
    Open(path);
  }
  explicit OpenModel(const std::string& path) { Open(path); }
  ~OpenModel() {
    if (model_) TSModelRelease(&model_);
  }
  OpenModel(const OpenModel&) = delete;
  OpenModel& operator=(const OpenModel&) = delete;

  TSModelRef get() const { return model_; }
  TSEntitiesRef Entities() const {
    TSEntitiesRef entities = nullptr;
    EXPECT_EQ(TSModelGetEntities(model_, &entities), TS_OK);
    return entities;
  }

 private:
  void Open(const std::string& path) {
    TSModelLoadStatus status = TSModelLoadStatus_NewerVersion;
    TSResult result = TSModelCreateFromFileWithStatus(&model_, path.c_str(), &status);
    EXPECT_EQ(result, TS_OK) << TessaryStandInLastError();
    EXPECT_EQ(status, TSModelLoadStatus_Success);
  }
  TSModelRef model_ = nullptr;
};

// Reads a list through its count and fetch calls, checking both agree.
template <class Owner, class Item>
std::vector<Item> List(Owner owner, TSResult (*num)(Owner, size_t*),
                       TSResult (*get)(Owner, size_t, Item[], size_t*)) {
  size_t n = 0;
  EXPECT_EQ(num(owner, &n), TS_OK);
  std::vector<Item> items(n, nullptr);
  size_t count = 0;
  EXPECT_EQ(get(owner, items.size(), items.data(), &count), TS_OK);
  EXPECT_EQ(count, n);
  for (Item item : items) EXPECT_NE(item, nullptr);
  return items;
}

inline std::vector<TSEdgeRef> Edges(TSEntitiesRef entities, bool standaloneOnly) {
  size_t n = 0;
  EXPECT_EQ(TSEntitiesGetNumEdges(entities, standaloneOnly, &n), TS_OK);
  std::vector<TSEdgeRef> edges(n, nullptr);
  size_t count = 0;
  EXPECT_EQ(TSEntitiesGetEdges(entities, standaloneOnly, n, edges.data(), &count), TS_OK);
  EXPECT_EQ(count, n);
  return edges;
}

// The text a getter puts into a string object, as UTF-8.
template <class Ref>
std::string Text(Ref ref, TSResult (*getter)(Ref, TSStringRef)) {
  TSStringRef s = nullptr;
  EXPECT_EQ(TSStringCreate(&s), TS_OK);
  std::string out;
  if (getter(ref, s) == TS_OK) {
    size_t length = 0;
    EXPECT_EQ(TSStringGetUTF8Length(s, &length), TS_OK);
    out.resize(length + 1);
    size_t count = 0;
    EXPECT_EQ(TSStringGetUTF8(s, out.size(), out.data(), &count), TS_OK);
    out.resize(count);
  } else {
    out = "<failed>";
  }
  TSStringRelease(&s);
  return out;
}

}  // namespace hostapi_test
