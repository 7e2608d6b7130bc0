// The bundled example model loads, every face triangulates with matching
// texture coordinates, and every texture it uses can be written.
#include "TessaryAPI.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/common/TempFolder.h"

namespace {

namespace fs = std::filesystem;

// Uses the API's two-call pattern: ask for the count, size the vector to it, fetch into it, then
// shrink to the count the getter wrote back. If the getter returns fewer items than counted, no
// null tail is left.
template <class Ref, class Count, class Get, class Owner>
std::vector<Ref> List(Owner owner, Count count, Get get) {
  size_t n = 0;
  count(owner, &n);
  std::vector<Ref> items(n);
  get(owner, n, items.data(), &n);
  // The getter overwrites n with how many it stored, so this drops any unfilled slots.
  items.resize(n);
  return items;
}

class ExampleModelTest : public ::testing::Test {
 protected:
  // A failed ASSERT here ends SetUp before the test body runs. TearDown still runs, which is why
  // it checks each ref before releasing it.
  void SetUp() override {
    TSInitialize();
    // Clears the warnings so that the check at the end of the texture test sees only this test's
    // warnings.
    TessaryStandInClearWarnings();
    const std::string path = std::string(TSY_SOURCE_DIR) + "/examples/house/house.tsym";
    TSModelLoadStatus status{};
    ASSERT_EQ(TSModelCreateFromFileWithStatus(&model, path.c_str(), &status), TS_OK)
        << TessaryStandInLastError();
    ASSERT_EQ(TSTextureWriterCreate(&writer), TS_OK);
  }
  // Releases in reverse order of creation: writer, then model, then the API itself.
  void TearDown() override {
    if (writer) TSTextureWriterRelease(&writer);
    if (model) TSModelRelease(&model);
    TSTerminate();
  }

  // Visits every entity list: the model's, the definitions' and the groups'.
  void ForEachList(const std::function<void(TSEntitiesRef)>& visit) {
    // The lambda is held in a std::function captured by reference so it can call itself. It visits
    // a list before descending into each of its groups, depth first. Component definitions are
    // walked once each from the model at 60, however many instances use them.
    std::function<void(TSEntitiesRef)> walk = [&](TSEntitiesRef list) {
      visit(list);
      for (TSGroupRef g : List<TSGroupRef>(list, TSEntitiesGetNumGroups, TSEntitiesGetGroups)) {
        TSEntitiesRef inner{};
        TSGroupGetEntities(g, &inner);
        walk(inner);
      }
    };
    TSEntitiesRef root{};
    TSModelGetEntities(model, &root);
    walk(root);
    for (TSComponentDefinitionRef d : List<TSComponentDefinitionRef>(
             model, TSModelGetNumComponentDefinitions, TSModelGetComponentDefinitions)) {
      TSEntitiesRef inner{};
      TSComponentDefinitionGetEntities(d, &inner);
      walk(inner);
    }
  }

  TSModelRef model{};
  TSTextureWriterRef writer{};
};

TEST_F(ExampleModelTest, EveryFaceTriangulatesWithItsTextureCoordinates) {
  int faces = 0, complexFaces = 0;
  ForEachList([&](TSEntitiesRef list) {
    for (TSFaceRef face : List<TSFaceRef>(list, TSEntitiesGetNumFaces, TSEntitiesGetFaces)) {
      ++faces;
      TSLoopRef outer{};
      TSFaceGetOuterLoop(face, &outer);
      std::vector<TSLoopRef> loops =
          List<TSLoopRef>(face, TSFaceGetNumInnerLoops, TSFaceGetInnerLoops);
      // Counts faces with at least one inner loop, that is, faces with holes.
      complexFaces += !loops.empty();
      const size_t holes = loops.size();
      // The hole count is taken before the outer loop is appended, so the corner sum below covers
      // every loop while holes counts only inner ones.
      loops.push_back(outer);
      size_t corners = 0;
      for (TSLoopRef loop : loops) {
        size_t n = 0;
        TSLoopGetNumVertices(loop, &n);
        corners += n;
      }
      int32_t front = 0, back = 0;
      // The face is loaded into the writer before its UV helper is made, which passes the writer
      // in.
      ASSERT_EQ(TSTextureWriterLoadFace(writer, face, &front, &back), TS_OK);
      TSUVHelperRef uv{};
      ASSERT_EQ(TSFaceGetUVHelper(face, true, true, writer, &uv), TS_OK);
      TSMeshHelperRef mesh{};
      ASSERT_EQ(TSMeshHelperCreateWithUVHelper(&mesh, face, uv), TS_OK);
      size_t triangles = 0, n = 0;
      TSMeshHelperGetNumTriangles(mesh, &triangles);
      // A polygon with V corners and H holes triangulates into V + 2H - 2 triangles. A square
      // gives 4 - 2 = 2, and a square with a square hole gives 8 + 2 - 2 = 8.
      EXPECT_EQ(triangles, corners + 2 * holes - 2) << "face " << faces;
      TSMeshHelperGetNumVertices(mesh, &n);
      std::vector<TSPoint3D> points(n), stq(n);
      TSMeshHelperGetVertices(mesh, n, points.data(), &n);
      TSMeshHelperGetFrontSTQCoords(mesh, n, stq.data(), &n);
      for (size_t i = 0; i < n; ++i) {
        TSUVQ uvq{};
        // The mesh's front STQ must equal, exactly and not just nearly, what the UV helper gives
        // at the same vertex.
        ASSERT_EQ(TSUVHelperGetFrontUVQ(uv, &points[i], &uvq), TS_OK);
        EXPECT_EQ(uvq.u, stq[i].x);
        EXPECT_EQ(uvq.v, stq[i].y);
        EXPECT_EQ(uvq.q, stq[i].z);
      }
      TSMeshHelperRelease(&mesh);
      TSUVHelperRelease(&uv);
    }
  });
  EXPECT_GT(faces, 50);
  // Exactly two faces of the example model have holes.
  EXPECT_EQ(complexFaces, 2);
}

TEST_F(ExampleModelTest, EveryTextureIsFoundAndWritten) {
  int32_t highest = 0;
  ForEachList([&](TSEntitiesRef list) {
    int32_t front = 0, back = 0, id = 0;
    for (TSFaceRef face : List<TSFaceRef>(list, TSEntitiesGetNumFaces, TSEntitiesGetFaces)) {
      ASSERT_EQ(TSTextureWriterLoadFace(writer, face, &front, &back), TS_OK);
      // Keeps the largest id seen. The writing loop at 151 takes ids 1 to highest as all in use.
      highest = std::max({highest, front, back});
    }
    for (TSGroupRef g : List<TSGroupRef>(list, TSEntitiesGetNumGroups, TSEntitiesGetGroups)) {
      TSEntityRef e{};
      TSGroupToEntity(g, &e);
      // Groups, instances and images are loaded as entities so that materials set on them, and not
      // only on faces, get ids too.
      ASSERT_EQ(TSTextureWriterLoadEntity(writer, e, &id), TS_OK);
      highest = std::max(highest, id);
    }
    for (TSComponentInstanceRef i :
         List<TSComponentInstanceRef>(list, TSEntitiesGetNumInstances, TSEntitiesGetInstances)) {
      TSEntityRef e{};
      TSComponentInstanceToEntity(i, &e);
      ASSERT_EQ(TSTextureWriterLoadEntity(writer, e, &id), TS_OK);
      highest = std::max(highest, id);
    }
    for (TSImageRef i : List<TSImageRef>(list, TSEntitiesGetNumImages, TSEntitiesGetImages)) {
      TSEntityRef e{};
      TSImageToEntity(i, &e);
      ASSERT_EQ(TSTextureWriterLoadEntity(writer, e, &id), TS_OK);
      highest = std::max(highest, id);
    }
  });
  // Brick, roof tiles, wood tinted as oak and as pine, the sign's picture.
  EXPECT_EQ(highest, 5);

  const tsy_test::TempFolder folder("hostmesh-house");
  const std::string dir = folder.path().string();
  for (int32_t id = 1; id <= highest; ++id) {
    // Each id is written in both formats, so a texture must survive conversion as well as a plain
    // copy.
    for (const char* ext : {".png", ".jpg"}) {
      const std::string path = dir + "/t" + std::to_string(id) + ext;
      EXPECT_EQ(TSTextureWriterWriteTexture(writer, id, path.c_str(), false), TS_OK) << path;
    }
  }
  // No step of loading or writing may have raised a warning.
  EXPECT_STREQ(TessaryStandInWarnings(), "");
}

}  // namespace
