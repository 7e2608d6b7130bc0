// The mesh helper, UV helper and texture writer calls on models loaded from
// files, as the exporter uses them.
#include "ModelBuilder.h"
#include "TessaryAPI.h"
#include "TextureImage.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/common/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using tessary::Vec3;

// Returns (b - a) x (c - a). Its length is twice the triangle's area and its direction follows the
// winding. For a = (0,0,0), b = (1,0,0), c = (0,1,0) it is (0,0,1).
TSVector3D Cross(const TSPoint3D& a, const TSPoint3D& b, const TSPoint3D& c) {
  const double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z;
  const double wx = c.x - a.x, wy = c.y - a.y, wz = c.z - a.z;
  return {uy * wz - uz * wy, uz * wx - ux * wz, ux * wy - uy * wx};
}

class HelperApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder exists before any test body runs, so Path can be used before Load, as MakePng
    // does.
    folder.emplace("hostmesh-api");
    dir = folder->path();
    TSInitialize();
    TessaryStandInClearWarnings();
  }
  void TearDown() override {
    if (writer) TSTextureWriterRelease(&writer);
    if (model) TSModelRelease(&model);
    TSTerminate();
    // The folder is reset last, after the writer and model are released and the API is terminated.
    folder.reset();
  }

  std::string Path(const std::string& name) const { return (dir / name).string(); }

  // Saves the builder as model.tsym in the folder and loads it. It then caches the root list's
  // faces, groups and images in stored order; nested entities are reached through groups. The
  // writer is made only after a successful load, so a failed ASSERT leaves it null for TearDown.
  void Load(const tessary::ModelBuilder& builder) {
    std::string error;
    ASSERT_TRUE(builder.Save(Path("model.tsym"), &error)) << error;
    TSModelLoadStatus status{};
    ASSERT_EQ(TSModelCreateFromFileWithStatus(&model, Path("model.tsym").c_str(), &status), TS_OK)
        << TessaryStandInLastError();
    TSEntitiesRef entities{};
    ASSERT_EQ(TSModelGetEntities(model, &entities), TS_OK);
    size_t n = 0;
    TSEntitiesGetNumFaces(entities, &n);
    faces.assign(n, nullptr);
    TSEntitiesGetFaces(entities, n, faces.data(), &n);
    TSEntitiesGetNumGroups(entities, &n);
    groups.assign(n, nullptr);
    TSEntitiesGetGroups(entities, n, groups.data(), &n);
    TSEntitiesGetNumImages(entities, &n);
    images.assign(n, nullptr);
    TSEntitiesGetImages(entities, n, images.data(), &n);
    ASSERT_EQ(TSTextureWriterCreate(&writer), TS_OK);
  }

  void MakePng(const std::string& name, std::uint8_t grey) {
    // Two by two RGBA pixels take 16 bytes, all set to grey at first.
    tessary::image::Pixels p{2, 2, std::vector<std::uint8_t>(16, grey)};
    // Bytes 3, 7, 11 and 15 are the alpha channels, set fully opaque.
    for (int i = 3; i < 16; i += 4) p.rgba[i] = 255;
    ASSERT_TRUE(tessary::image::WriteImage(p, tessary::image::ImageFormat::Png, Path(name)));
  }

  std::optional<tsy_test::TempFolder> folder;
  fs::path dir;
  TSModelRef model{};
  TSTextureWriterRef writer{};
  std::vector<TSFaceRef> faces;
  std::vector<TSGroupRef> groups;
  std::vector<TSImageRef> images;
};

// A 10 x 10 face with a square and a pentagon hole, standing as a wall
// facing -y, with keystoned texture coordinates stored on its front.
tessary::ModelBuilder WallWithTwoHoles() {
  tessary::ModelBuilder b;
  // The 4 and 2 are the texture's size, which divides plain projections, as the planar projection
  // test shows.
  b.AddTexturedMaterial("Brick", "brick.png", 4, 2);
  // Maps (a, c) to x = a, z = c on the plane y = 0.
  auto wall = [](double a, double c) { return Vec3{a, 0, c}; };
  // The loops hold 4 + 4 + 5 = 13 vertices. The square hole has area 3 x 3 = 9, and the pentagon
  // by the shoelace sum (12 - 2 - 25 - 10 + 12) / 2 has area 6.5.
  tessary::FaceDesc& f = b.Root().AddFace(
      {wall(0, 0), wall(10, 0), wall(10, 10), wall(0, 10)},
      {{wall(1, 1), wall(1, 4), wall(4, 4), wall(4, 1)},
       {wall(6, 6), wall(6, 8), wall(7, 9), wall(9, 8), wall(8, 6)}});
  f.front = "Brick";
  // One UVQ is pushed per vertex, in the order outer, first hole, second hole, so frontUVQ lines
  // up with the loops' vertex order. Every value comes from one map that is affine in x and z,
  // which the test at 346 relies on between vertices.
  for (const auto* loop : {&f.outer, &f.inner[0], &f.inner[1]}) {
    for (tessary::Index v : *loop) {
      const Vec3& p = b.Root().vertices[v];
      f.frontUVQ.push_back({0.5 * p.x + 0.1 * p.z, 0.3 * p.z, 1.0 + 0.02 * p.x - 0.03 * p.z});
    }
  }
  return b;
}

TEST_F(HelperApiTest, TwoHoleFaceTriangulatesIntoTheFaceArea) {
  ASSERT_NO_FATAL_FAILURE(Load(WallWithTwoHoles()));
  TSMeshHelperRef mesh{};
  // A null UV helper gives a mesh without texture coordinates from a helper.
  ASSERT_EQ(TSMeshHelperCreateWithUVHelper(&mesh, faces[0], nullptr), TS_OK);
  size_t triangles = 0, vertices = 0, got = 0;
  ASSERT_EQ(TSMeshHelperGetNumTriangles(mesh, &triangles), TS_OK);
  ASSERT_EQ(TSMeshHelperGetNumVertices(mesh, &vertices), TS_OK);
  EXPECT_EQ(vertices, 13u);
  // 13 corners and 2 holes give 13 + 4 - 2 = 15 triangles.
  EXPECT_EQ(triangles, 13u + 2 * 2 - 2);

  std::vector<TSPoint3D> points(vertices);
  std::vector<size_t> indices(3 * triangles);
  ASSERT_EQ(TSMeshHelperGetVertices(mesh, points.size(), points.data(), &got), TS_OK);
  ASSERT_EQ(TSMeshHelperGetVertexIndices(mesh, indices.size(), indices.data(), &got), TS_OK);
  // got must be three indices per triangle.
  ASSERT_EQ(got, indices.size());
  TSVector3D normal{};
  ASSERT_EQ(TSFaceGetNormal(faces[0], &normal), TS_OK);
  double area = 0;
  for (size_t t = 0; t < triangles; ++t) {
    const TSVector3D c = Cross(points.at(indices[3 * t]), points.at(indices[3 * t + 1]),
                               points.at(indices[3 * t + 2]));
    // Half the dot product of the cross product with the normal is the triangle's signed area. It
    // is positive when the triangle winds counter-clockwise seen from the front, and the total at
    // 289 needs a normal of length one.
    const double oriented = (c.x * normal.x + c.y * normal.y + c.z * normal.z) / 2;
    EXPECT_GT(oriented, 0) << "triangle " << t << " must face the front";
    area += oriented;
  }
  // 100 - 9 (square hole) - 6.5 (pentagon hole)
  EXPECT_NEAR(area, 84.5, 1e-9);
  EXPECT_EQ(TSMeshHelperRelease(&mesh), TS_OK);
  // Release also nulls the caller's ref.
  EXPECT_EQ(mesh, nullptr);
}

TEST_F(HelperApiTest, UVHelperIsExactAtVerticesAndAgreesWithTheMeshCoordinates) {
  ASSERT_NO_FATAL_FAILURE(Load(WallWithTwoHoles()));
  // Starting at -1 shows whether LoadFace wrote both outputs.
  int32_t front = -1, back = -1;
  ASSERT_EQ(TSTextureWriterLoadFace(writer, faces[0], &front, &back), TS_OK);
  EXPECT_EQ(front, 1);
  // Brick is the first texture and gets id 1. The back has no material and gets 0.
  EXPECT_EQ(back, 0);

  // With a texture id the helper is made for the front only, as the
  // exporter asks for one side at a time.
  struct Case {
    const char* name;
    int32_t textureId;  // 0: TSFaceGetUVHelper
  } cases[] = {{"own material", 0}, {"texture id of the front", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the TSFaceGetUVHelper case asks for the back; the texture handle case passes true,
    // false.
    const bool withBack = c.textureId == 0;
    TSUVHelperRef uv{};
    ASSERT_EQ(c.textureId ? TSFaceGetUVHelperWithTextureHandle(faces[0], true, false, writer,
                                                                c.textureId, &uv)
                          : TSFaceGetUVHelper(faces[0], true, true, writer, &uv),
              TS_OK);
    TSMeshHelperRef mesh{};
    ASSERT_EQ(TSMeshHelperCreateWithUVHelper(&mesh, faces[0], uv), TS_OK);
    size_t n = 0;
    TSMeshHelperGetNumVertices(mesh, &n);
    std::vector<TSPoint3D> points(n), front(n), back(n);
    TSMeshHelperGetVertices(mesh, n, points.data(), &n);
    ASSERT_EQ(TSMeshHelperGetFrontSTQCoords(mesh, n, front.data(), &n), TS_OK);
    ASSERT_EQ(TSMeshHelperGetBackSTQCoords(mesh, n, back.data(), &n), TS_OK);
    for (size_t i = 0; i < n; ++i) {
      const TSPoint3D& p = points[i];
      TSUVQ f{}, b{};
      ASSERT_EQ(TSUVHelperGetFrontUVQ(uv, &p, &f), TS_OK);
      // A helper made without the back refuses back lookups with TS_ERROR_NOT_SUPPORTED.
      ASSERT_EQ(TSUVHelperGetBackUVQ(uv, &p, &b), withBack ? TS_OK : TS_ERROR_NOT_SUPPORTED);
      // Stored values, bit for bit, on the front.
      EXPECT_EQ(f.u, 0.5 * p.x + 0.1 * p.z);
      EXPECT_EQ(f.v, 0.3 * p.z);
      EXPECT_EQ(f.q, 1.0 + 0.02 * p.x - 0.03 * p.z);
      EXPECT_EQ(front[i].x, f.u);
      EXPECT_EQ(front[i].y, f.v);
      EXPECT_EQ(front[i].z, f.q);
      // The back has no material: the plain projection, seen from behind
      // (also what the mesh helper gives for a side the UV helper lacks).
      if (withBack) {
        EXPECT_EQ(b.u, back[i].x);
        EXPECT_EQ(b.v, back[i].y);
      }
      // These back checks run in both cases. Seen from behind the wall, u = -x, v = z and q = 1.
      EXPECT_DOUBLE_EQ(back[i].x, -p.x);
      EXPECT_DOUBLE_EQ(back[i].y, p.z);
      EXPECT_EQ(back[i].z, 1.0);
    }
    // Between the vertices: the projective map the stored values come from.
    const TSPoint3D inside{5, 0, 5};
    TSUVQ f{};
    ASSERT_EQ(TSUVHelperGetFrontUVQ(uv, &inside, &f), TS_OK);
    EXPECT_NEAR(f.u, 3.0, 1e-12);
    EXPECT_NEAR(f.v, 1.5, 1e-12);
    EXPECT_NEAR(f.q, 0.95, 1e-12);
    TSMeshHelperRelease(&mesh);
    TSUVHelperRelease(&uv);
  }
}

// Helpers are recycled between faces: a released one is refused, and one
// made afterwards maps its own face, whichever face the one before it had.
TEST_F(HelperApiTest, ReleasedHelpersAreRefusedAndNewOnesMapTheirOwnFace) {
  tessary::ModelBuilder b;
  b.Root().AddFace({{0, 0, 0}, {2, 0, 0}, {2, 3, 0}, {0, 3, 0}});  // floor, facing +z
  b.Root().AddFace({{5, 0, 0}, {5, 2, 0}, {5, 2, 3}, {5, 0, 3}});  // wall, facing +x
  ASSERT_NO_FATAL_FAILURE(Load(b));
  ASSERT_EQ(faces.size(), 2u);

  // Plain projection at size 1: u along the face's horizontal, v up it.
  struct Case {
    size_t face;
    TSPoint3D point;
    double u, v;
  } cases[] = {{0, {1.5, 0.5, 0}, 1.5, 0.5},
               {1, {5, 1, 2}, 1, 2},
               {1, {5, 0.5, 1}, 0.5, 1},
               {0, {0.5, 2, 0}, 0.5, 2}};
  // Two rounds over cases ordered face 0, 1, 1, 0, so a helper made after a release follows each
  // face both after itself and after the other.
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE("face " + std::to_string(c.face) + ", round " + std::to_string(round));
      TSUVHelperRef uv{};
      ASSERT_EQ(TSFaceGetUVHelper(faces[c.face], true, false, writer, &uv), TS_OK);
      TSUVQ uvq{};
      ASSERT_EQ(TSUVHelperGetFrontUVQ(uv, &c.point, &uvq), TS_OK);
      EXPECT_DOUBLE_EQ(uvq.u, c.u);
      EXPECT_DOUBLE_EQ(uvq.v, c.v);
      EXPECT_EQ(uvq.q, 1.0);
      EXPECT_EQ(TSUVHelperGetBackUVQ(uv, &c.point, &uvq), TS_ERROR_NOT_SUPPORTED);
      // A copy of the handle is kept to probe it after release.
      const TSUVHelperRef stale = uv;
      ASSERT_EQ(TSUVHelperRelease(&uv), TS_OK);
      EXPECT_EQ(uv, nullptr);
      // The released handle is refused for a lookup, for building a mesh, and for a second
      // release.
      EXPECT_EQ(TSUVHelperGetFrontUVQ(stale, &c.point, &uvq), TS_ERROR_INVALID_ARGUMENT);
      TSMeshHelperRef mesh{};
      EXPECT_EQ(TSMeshHelperCreateWithUVHelper(&mesh, faces[c.face], stale),
                TS_ERROR_INVALID_ARGUMENT);
      TSUVHelperRef again = stale;
      EXPECT_EQ(TSUVHelperRelease(&again), TS_ERROR_INVALID_ARGUMENT);
    }
  }

  // Many helpers alive at once, more than are kept for reuse, each its own.
  std::vector<TSUVHelperRef> alive(40, nullptr);
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < alive.size(); ++i)
      ASSERT_EQ(TSFaceGetUVHelper(faces[i % 2], true, false, writer, &alive[i]), TS_OK);
    for (size_t i = 0; i < alive.size(); ++i) {
      const Case& c = cases[i % 2];
      TSUVQ uvq{};
      ASSERT_EQ(TSUVHelperGetFrontUVQ(alive[i], &c.point, &uvq), TS_OK);
      EXPECT_DOUBLE_EQ(uvq.u, c.u);
      EXPECT_DOUBLE_EQ(uvq.v, c.v);
      // Each live handle must differ from every earlier one.
      for (size_t j = 0; j < i; ++j) ASSERT_NE(alive[i], alive[j]);
    }
    // Release through the reference nulls each entry before the next pass refills it.
    for (TSUVHelperRef& h : alive) ASSERT_EQ(TSUVHelperRelease(&h), TS_OK);
  }
}

// Faces of one plane with textures of different sizes, asked for in turn:
// each is scaled by its own texture.
TEST_F(HelperApiTest, PlanarProjectionFollowsEachFacesTextureSize) {
  tessary::ModelBuilder b;
  b.AddTexturedMaterial("Wide", "wide.png", 2, 4);
  b.AddTexturedMaterial("Tall", "tall.png", 5, 1);
  b.Root().AddFace({{0, 0, 0}, {4, 0, 0}, {4, 8, 0}, {0, 8, 0}}).front = "Wide";
  b.Root().AddFace({{10, 0, 0}, {14, 0, 0}, {14, 8, 0}, {10, 8, 0}}).front = "Tall";
  ASSERT_NO_FATAL_FAILURE(Load(b));
  ASSERT_EQ(faces.size(), 2u);
  const TSPoint3D point{2, 4, 0};
  // With u = x / width and v = y / height, Wide (2 x 4) gives (1, 1) and Tall (5 x 1) gives (0.4,
  // 4). The point lies outside the Tall face but still projects in its plane.
  const double expected[2][2] = {{2.0 / 2, 4.0 / 4}, {2.0 / 5, 4.0 / 1}};
  // The order puts each face after both itself and the other, so a scale left from the previous
  // face would show.
  for (size_t face : {0, 1, 1, 0, 1}) {
    SCOPED_TRACE(face);
    TSUVHelperRef uv{};
    ASSERT_EQ(TSFaceGetUVHelper(faces[face], true, false, writer, &uv), TS_OK);
    TSUVQ uvq{};
    ASSERT_EQ(TSUVHelperGetFrontUVQ(uv, &point, &uvq), TS_OK);
    EXPECT_DOUBLE_EQ(uvq.u, expected[face][0]);
    EXPECT_DOUBLE_EQ(uvq.v, expected[face][1]);
    TSUVHelperRelease(&uv);
  }
}

TEST_F(HelperApiTest, InheritedTextureIsProjectedAtItsSize) {
  tessary::ModelBuilder b;
  b.AddTexturedMaterial("Tiles", "tiles.png", 4, 2);
  tessary::GroupDesc& g = b.Root().AddGroup("Floor");
  // The face carries no material of its own and inherits Tiles from the group.
  g.material = "Tiles";
  g.entities.AddFace({{0, 0, 0}, {8, 0, 0}, {8, 6, 0}, {0, 6, 0}});
  ASSERT_NO_FATAL_FAILURE(Load(b));
  TSEntityRef entity{};
  ASSERT_EQ(TSGroupToEntity(groups[0], &entity), TS_OK);
  int32_t id = 0;
  // Loading the group as an entity gives its material id 1.
  ASSERT_EQ(TSTextureWriterLoadEntity(writer, entity, &id), TS_OK);
  ASSERT_EQ(id, 1);

  TSEntitiesRef inner{};
  TSGroupGetEntities(groups[0], &inner);
  TSFaceRef face{};
  size_t n = 0;
  TSEntitiesGetFaces(inner, 1, &face, &n);
  TSUVHelperRef uv{};
  ASSERT_EQ(TSFaceGetUVHelperWithTextureHandle(face, true, false, writer, id, &uv), TS_OK);
  const TSPoint3D corner{8, 6, 0};
  TSUVQ uvq{};
  ASSERT_EQ(TSUVHelperGetFrontUVQ(uv, &corner, &uvq), TS_OK);
  // At the corner (8, 6), 8 / 4 = 2 and 6 / 2 = 3.
  EXPECT_DOUBLE_EQ(uvq.u, 2.0);
  EXPECT_DOUBLE_EQ(uvq.v, 3.0);
  EXPECT_EQ(uvq.q, 1.0);
  EXPECT_EQ(TSUVHelperGetBackUVQ(uv, &corner, &uvq), TS_ERROR_NOT_SUPPORTED);
  TSUVHelperRelease(&uv);

  // Id 2 was never given out by this writer, so the handle is refused and uv is left null.
  EXPECT_EQ(TSFaceGetUVHelperWithTextureHandle(face, true, false, writer, 2, &uv),
            TS_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(uv, nullptr);
}

TEST_F(HelperApiTest, TextureIdsFollowImageAndColourisation) {
  MakePng("stone.png", 90);
  tessary::ModelBuilder b;
  b.AddTexturedMaterial("Stone", "stone.png", 1, 1);
  // Stone and StoneAgain share an image, so they share id 1 despite their different sizes. The
  // colourised RedStone and BlueStone get their own ids, 2 and 3.
  b.AddTexturedMaterial("StoneAgain", "stone.png", 3, 3);  // same image: same id
  b.AddTexturedMaterial("RedStone", "stone.png", 1, 1, TSMaterialType_ColorizedTexture).color = {200, 0, 0, 255};
  b.AddTexturedMaterial("BlueStone", "stone.png", 1, 1, TSMaterialType_ColorizedTexture).color = {0, 0, 200, 255};
  b.AddMaterial("Paint", {1, 2, 3, 255});
  auto square = [&](double x, const std::string& front, const std::string& back) {
    tessary::FaceDesc& f = b.Root().AddFace({{x, 0, 0}, {x + 1, 0, 0}, {x + 1, 1, 0}, {x, 1, 0}});
    f.front = front;
    f.back = back;
  };
  square(0, "Stone", "RedStone");
  square(2, "StoneAgain", "BlueStone");
  // Paint has no texture and the back is empty, so both sides of this face get 0.
  square(4, "Paint", "");
  square(6, "RedStone", "Stone");
  b.Root().AddImage("stone.png", 2, 2);
  b.Root().AddGroup("Blue").material = "BlueStone";
  ASSERT_NO_FATAL_FAILURE(Load(b));

  // Clears what loading reported, so the count at 517 covers only the lookups below.
  TessaryStandInClearWarnings();
  const int32_t expected[4][2] = {{1, 2}, {1, 3}, {0, 0}, {2, 1}};
  for (size_t i = 0; i < faces.size(); ++i) {
    int32_t front = -1, back = -1;
    // Asking for a face's id before LoadFace is refused.
    EXPECT_EQ(TSTextureWriterGetTextureIdForFace(writer, faces[i], true, &front),
              TS_ERROR_INVALID_ARGUMENT)
        << "face " << i << " is not loaded yet";
    ASSERT_EQ(TSTextureWriterLoadFace(writer, faces[i], &front, &back), TS_OK);
    EXPECT_EQ(front, expected[i][0]) << "face " << i;
    EXPECT_EQ(back, expected[i][1]) << "face " << i;
    // Passing false asks for the back's id, which must match what LoadFace gave.
    ASSERT_EQ(TSTextureWriterGetTextureIdForFace(writer, faces[i], false, &back), TS_OK);
    EXPECT_EQ(back, expected[i][1]);
  }
  TSEntityRef image{};
  ASSERT_EQ(TSImageToEntity(images[0], &image), TS_OK);
  int32_t id = -1;
  ASSERT_EQ(TSTextureWriterLoadEntity(writer, image, &id), TS_OK);
  EXPECT_EQ(id, 1) << "the image shows the same picture as Stone";
  // A group that was never loaded is loaded when asked for.
  TSEntityRef group{};
  ASSERT_EQ(TSGroupToEntity(groups[0], &group), TS_OK);
  // groups[0] is the only root group, Blue. Asking for its id loads it on demand and gives
  // BlueStone's 3.
  ASSERT_EQ(TSTextureWriterGetTextureIdForEntity(writer, group, &id), TS_OK);
  EXPECT_EQ(id, 3) << "BlueStone";
  EXPECT_EQ(TessaryStandInTextureIds(), 3) << "ids met again are not counted again";

  // Written beside the model's file, the red one tinted towards red.
  ASSERT_EQ(TSTextureWriterWriteTexture(writer, 2, Path("out/red.png").c_str(), false),
            TS_ERROR_WRITE_FAILED)
      << "the folder does not exist";
  // Once the folder exists, the same write that just failed succeeds.
  fs::create_directory(dir / "out");
  TessaryStandInClearWarnings();
  // Clearing the warnings also resets this count to 0.
  EXPECT_EQ(TessaryStandInTextureIds(), 0);
  // Every pixel of stone.png is 90, the same as the mean brightness, so tinting makes each pixel
  // exactly the colour (200, 0, 0).
  ASSERT_EQ(TSTextureWriterWriteTexture(writer, 2, Path("out/red.png").c_str(), false), TS_OK);
  // Id 1 is the plain stone, converted to BMP by the extension.
  ASSERT_EQ(TSTextureWriterWriteTexture(writer, 1, Path("out/plain.bmp").c_str(), false), TS_OK);
  EXPECT_STREQ(TessaryStandInWarnings(), "");
  tessary::image::Pixels red, plain;
  std::string warning;
  ASSERT_TRUE(tessary::image::ReadImage(Path("out/red.png"), red, warning)) << warning;
  ASSERT_TRUE(tessary::image::ReadImage(Path("out/plain.bmp"), plain, warning)) << warning;
  EXPECT_EQ(std::vector<std::uint8_t>(red.rgba.begin(), red.rgba.begin() + 4),
            (std::vector<std::uint8_t>{200, 0, 0, 255}));
  EXPECT_EQ(std::vector<std::uint8_t>(plain.rgba.begin(), plain.rgba.begin() + 4),
            (std::vector<std::uint8_t>{90, 90, 90, 255}));
  // Id 4 was never assigned and id 0 means no texture; both are refused.
  EXPECT_EQ(TSTextureWriterWriteTexture(writer, 4, Path("out/none.png").c_str(), false),
            TS_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(TSTextureWriterWriteTexture(writer, 0, Path("out/none.png").c_str(), false),
            TS_ERROR_INVALID_ARGUMENT);
}

TEST_F(HelperApiTest, MissingTextureImageFailsWithAWarning) {
  tessary::ModelBuilder b;
  // The material names a path on another machine, which does not exist here.
  b.AddTexturedMaterial("Lost", "C:\\Users\\someone\\lost.jpg", 1, 1);
  b.Root().AddFace({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}).front = "Lost";
  ASSERT_NO_FATAL_FAILURE(Load(b));
  int32_t front = 0, back = 0;
  // The face still gets id 1 even though its image cannot be found.
  ASSERT_EQ(TSTextureWriterLoadFace(writer, faces[0], &front, &back), TS_OK);
  ASSERT_EQ(front, 1);
  EXPECT_EQ(TSTextureWriterWriteTexture(writer, front, Path("Lost.jpg").c_str(), false),
            TS_ERROR_WRITE_FAILED);
  EXPECT_FALSE(fs::exists(Path("Lost.jpg")));
  const std::string warnings = TessaryStandInWarnings();
  EXPECT_NE(warnings.find("lost.jpg"), std::string::npos) << warnings;
  EXPECT_NE(warnings.find("does not exist"), std::string::npos) << warnings;
  // The warning text ends with a newline.
  EXPECT_EQ(warnings.back(), '\n');

  // Found beside the model once it is there, although the model names a
  // folder of another machine.
  MakePng("lost.jpg", 50);  // PNG bytes under a .jpg name: converted to JPEG
  EXPECT_EQ(TSTextureWriterWriteTexture(writer, front, Path("Lost.jpg").c_str(), false),
            TS_ERROR_WRITE_FAILED)
      << "the path was settled when the face was loaded";
  // Only a new writer settles the path again. Its LoadFace finds lost.jpg beside the model.
  TSTextureWriterRelease(&writer);
  ASSERT_EQ(TSTextureWriterCreate(&writer), TS_OK);
  ASSERT_EQ(TSTextureWriterLoadFace(writer, faces[0], &front, &back), TS_OK);
  // The PNG bytes found under the .jpg name are written as a readable JPEG.
  ASSERT_EQ(TSTextureWriterWriteTexture(writer, front, Path("Lost.jpg").c_str(), false), TS_OK);
  tessary::image::Pixels pixels;
  std::string warning;
  EXPECT_TRUE(tessary::image::ReadImage(Path("Lost.jpg"), pixels, warning)) << warning;
}

TEST_F(HelperApiTest, WrongReferencesAreRefused) {
  ASSERT_NO_FATAL_FAILURE(Load(WallWithTwoHoles()));
  TSUVHelperRef uv{};
  TSMeshHelperRef mesh{};
  int32_t id = 0;
  size_t n = 0;
  EXPECT_EQ(TSFaceGetUVHelper(nullptr, true, true, writer, &uv), TS_ERROR_NULL_INPUT);
  EXPECT_EQ(TSFaceGetUVHelper(faces[0], true, true, writer, nullptr), TS_ERROR_NULL_OUTPUT);
  // Handles of the wrong kind, cast to another type, are recognised and refused with
  // TS_ERROR_INVALID_ARGUMENT.
  EXPECT_EQ(TSMeshHelperCreateWithUVHelper(&mesh, reinterpret_cast<TSFaceRef>(writer), nullptr),
            TS_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(TSMeshHelperCreateWithUVHelper(&mesh, faces[0], reinterpret_cast<TSUVHelperRef>(faces[0])),
            TS_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(TSTextureWriterLoadFace(reinterpret_cast<TSTextureWriterRef>(faces[0]), faces[0], &id, &id),
            TS_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(TSMeshHelperGetNumTriangles(reinterpret_cast<TSMeshHelperRef>(writer), &n),
            TS_ERROR_INVALID_ARGUMENT);
  // uv was never set, so releasing it meets a null ref.
  EXPECT_EQ(TSUVHelperRelease(&uv), TS_ERROR_NULL_INPUT);
  // None of the failed creations wrote to mesh.
  EXPECT_EQ(mesh, nullptr);
}

}  // namespace

namespace {

TEST_F(HelperApiTest, FaceWhoseLoopsCrossTooOftenIsLeftOutWithOneWarning) {
  // In a group, after a plain face: 400 square holes that all cross one
  // another would add about 160,000 points.
  tessary::ModelBuilder b;
  tessary::GroupDesc& g = b.Root().AddGroup("Lattice");
  // A plain triangle comes first, so the lattice is face 1, counted from 0, in the warning.
  g.entities.AddFace({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}});
  std::vector<std::vector<Vec3>> holes;
  for (int h = 0; h < 400; ++h) {
    // Hole h starts at (1 + h/100, 1 + 0.0075h) and has side 5, so every two holes are offset by
    // less than 5 on both axes. Their boundaries cross twice: 400 x 399 / 2 pairs x 2 = 159,600
    // points, which is over the 100000 limit.
    const double x = 1 + h / 100.0, y = 1 + h * 0.0075;
    holes.push_back({{x, y, 0}, {x, y + 5, 0}, {x + 5, y + 5, 0}, {x + 5, y, 0}});
  }
  g.entities.AddFace({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}}, holes);
  ASSERT_NO_FATAL_FAILURE(Load(b));
  TSEntitiesRef entities{};
  ASSERT_EQ(TSGroupGetEntities(groups[0], &entities), TS_OK);
  TSFaceRef face[2] = {};
  size_t n = 0;
  ASSERT_EQ(TSEntitiesGetFaces(entities, 2, face, &n), TS_OK);
  ASSERT_EQ(n, 2u);

  TessaryStandInClearWarnings();
  TSMeshHelperRef mesh{};
  // Asked for twice, as for a face's front and back.
  EXPECT_EQ(TSMeshHelperCreateWithUVHelper(&mesh, face[1], nullptr), TS_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(TSMeshHelperCreateWithUVHelper(&mesh, face[1], nullptr), TS_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(mesh, nullptr);
  EXPECT_STREQ(TessaryStandInWarnings(),
               "face 1 of group \"Lattice\" left out: its loops cross at more than 100000 points\n");

  // Other faces are not affected.
  ASSERT_EQ(TSMeshHelperCreateWithUVHelper(&mesh, face[0], nullptr), TS_OK);
  EXPECT_EQ(TSMeshHelperRelease(&mesh), TS_OK);
}

}  // namespace
