// CTsySmoothNormals against the plain recursive sum around a vertex, on host
// models: a fan small enough to be built afresh and a cone whose apex has
// enough edges for its fan to be kept, each with breaks between smooth runs;
// asked in model order and in reverse, so that sums found by one walk and
// reused for other faces are checked too.
#include <cmath>
#include <functional>
#include <set>

#include "tests/walkgeo/ExportHarness.h"
#include "tests/walkgeo/PlainNormals.h"
#include "walker/HostList.h"
#include "walker/SmoothNormals.h"

namespace walkgeo_test {
namespace {

using tessary::Vec3;

// A fan of `sides` triangles around `apex` over a rim of radius 3 at z = 0,
// whose spokes are smooth except every `breakEvery`th.
void AddFan(tessary::EntitiesDesc& entities, const Vec3& apex, std::size_t sides, std::size_t breakEvery) {
  std::vector<Vec3> rim;
  for (std::size_t i = 0; i < sides; ++i) {
    const double a = 2.0 * M_PI * static_cast<double>(i) / static_cast<double>(sides);
    rim.push_back({apex.x + 3 * std::cos(a), apex.y + 3 * std::sin(a), 0});
  }
  for (std::size_t i = 0; i < sides; ++i) entities.AddFace({apex, rim[i], rim[(i + 1) % sides]});
  for (std::size_t i = 0; i < sides; ++i) entities.AddEdge(apex, rim[i]).smooth = (i % breakEvery) != 0;
}

struct Corner {
  TSVertexRef vertex;
  TSFaceRef face;
};

TEST(SmoothNormals, SumsAgreeWithThePlainWalkInAnyOrder) {
  tessary::ModelBuilder b;
  AddFan(b.Root(), {0, 0, 2}, 6, 4);
  AddFan(b.Root(), {20, 0, 5}, 3 * CTsySmoothNormals::kKeptFanEdges, 13);
  const fs::path model = SaveModel(b, ScratchFolder());

  TSInitialize();
  TSModelRef opened = nullptr;
  ASSERT_EQ(TSModelCreateFromFileWithStatus(&opened, model.string().c_str(), nullptr), TS_OK);
  TSEntitiesRef root = nullptr;
  ASSERT_EQ(TSModelGetEntities(opened, &root), TS_OK);
  const auto faces =
      HostList<TSFaceRef>(std::bind_front(TSEntitiesGetNumFaces, root), std::bind_front(TSEntitiesGetFaces, root));
  ASSERT_EQ(faces.size(), 6 + 3 * CTsySmoothNormals::kKeptFanEdges);
  std::vector<Corner> corners;
  for (TSFaceRef face : faces) {
    for (TSVertexRef vertex :
         HostList<TSVertexRef>(std::bind_front(TSFaceGetNumVertices, face), std::bind_front(TSFaceGetVertices, face))) {
      corners.push_back({vertex, face});
    }
  }

  std::vector<Vector3d> expected;
  std::size_t beyondOwnNormal = 0;
  for (const Corner& c : corners) {
    const auto edges = HostList<TSEdgeRef>(std::bind_front(TSVertexGetNumEdges, c.vertex),
                                           std::bind_front(TSVertexGetEdges, c.vertex));
    std::vector<bool> used(edges.size(), false);
    std::set<TSFaceRef> visited;
    expected.push_back(PlainSum(c.face, edges, used, visited));
    beyondOwnNormal += visited.size() > 1;
  }
  EXPECT_GT(beyondOwnNormal, corners.size() / 2);

  for (const bool reverse : {false, true}) {
    CTsySmoothNormals normals;
    for (std::size_t k = 0; k < corners.size(); ++k) {
      const std::size_t i = reverse ? corners.size() - 1 - k : k;
      Vector3d sum{9, 9, 9};
      ASSERT_EQ(normals.Accumulate(corners[i].vertex, corners[i].face, sum), CTsySmoothNormals::Outcome::kSum);
      ASSERT_NEAR(sum.x, expected[i].x, 1e-12) << "corner " << i << (reverse ? " (reverse)" : "");
      ASSERT_NEAR(sum.y, expected[i].y, 1e-12) << "corner " << i;
      ASSERT_NEAR(sum.z, expected[i].z, 1e-12) << "corner " << i;
    }
  }

  // A face that lists none of the vertex's edges counts on its own; a
  // vertex that cannot be read gives no sum.
  CTsySmoothNormals normals;
  Vector3d sum;
  ASSERT_EQ(normals.Accumulate(corners.front().vertex, faces.back(), sum), CTsySmoothNormals::Outcome::kSum);
  const Vector3d own = FaceUnitNormal(faces.back());
  EXPECT_EQ(sum.x, own.x);
  EXPECT_EQ(sum.y, own.y);
  EXPECT_EQ(sum.z, own.z);
  EXPECT_EQ(normals.Accumulate(nullptr, faces.front(), sum), CTsySmoothNormals::Outcome::kUnreadable);

  TSModelRelease(&opened);
  TSTerminate();
}

}  // namespace
}  // namespace walkgeo_test
