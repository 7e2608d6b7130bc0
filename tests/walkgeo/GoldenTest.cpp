// Small models exported end to end through the real VRML writer, compared
// with reviewed documents in tests/walkgeo/golden, with the texture files
// that must sit beside them.
#include <functional>

#include "tests/walkgeo/ExportHarness.h"

namespace walkgeo_test {
namespace {

using tessary::Vec3;

const TSColor kRed{255, 0, 0, 255};

struct GoldenCase {
  const char* name;
  // Fills the model; `sources` is a folder for texture source images.
  std::function<void(tessary::ModelBuilder&, const fs::path& sources)> build;
  Options options;
  std::vector<std::string> besideOutput;
};

void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }

Options With(std::function<void(Options&)> change) {
  Options o;
  change(o);
  return o;
}

std::vector<GoldenCase> Cases() {
  return {
      // Faces.
      {"hole_mesh",
       [](tessary::ModelBuilder& b, const fs::path&) { b.Root().AddFace(Square(0, 0, 4), {Square(1, 1, 2)}); },
       Options{}, {}},
      {"hole_never_triangulated",
       [](tessary::ModelBuilder& b, const fs::path&) { b.Root().AddFace(Square(0, 0, 4), {Square(1, 1, 2)}); },
       With([](Options& o) { o.neverTriangulate = true; }), {}},
      {"non_convex",
       [](tessary::ModelBuilder& b, const fs::path&) {
         b.Root().AddFace({{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}});
       },
       Options{}, {}},
      {"textures",
       [](tessary::ModelBuilder& b, const fs::path& sources) {
         const char* files[4] = {"brick.png", "photo.jpeg", "scan.JPG", "shot.tif"};
         const char* names[4] = {"Brick", "Photo", "Scan", "Shot"};
         for (int i = 0; i < 4; ++i) {
           WriteSourceImage(sources / files[i]);
           b.AddTexturedMaterial(names[i], (sources / files[i]).string(), 2, 2);
           b.Root().AddFace(Square(3.0 * i, 0, 2)).front = names[i];
         }
         b.AddTexturedMaterial("Tinted", (sources / "brick.png").string(), 2, 2,
                               TSMaterialType_ColorizedTexture)
             .color = {0, 128, 255, 255};
         b.Root().AddFace(Square(12, 0, 2)).front = "Tinted";
         // A second face of Brick shares its file and appearance.
         b.Root().AddFace(Square(15, 0, 2)).front = "Brick";
       },
       Options{}, {"Brick.png", "Photo.jpg", "Scan.jpg", "Shot.tif", "Tinted.png"}},
      {"image",
       [](tessary::ModelBuilder& b, const fs::path& sources) {
         WriteSourceImage(sources / "plan.png");
         b.Root().AddImage((sources / "plan.png").string(), 2, 1);
       },
       With([](Options& o) { o.doubleSided = true; }), {"plan.png"}},
      {"double_sided",
       [](tessary::ModelBuilder& b, const fs::path&) {
         b.AddMaterial("Red", kRed);
         b.Root().AddFace(Square(0, 0, 1)).front = "Red";
       },
       With([](Options& o) { o.doubleSided = true; }), {}},
      {"mirrored_component",
       [](tessary::ModelBuilder& b, const fs::path&) {
         b.AddDefinition("Tile").entities.AddFace({{0, 0, 0}, {2, 0, 0}, {0, 1, 0}});
         b.Root().AddInstance("Tile", tessary::Translation(5, 0, 0));
         b.Root().AddInstance("Tile", tessary::Translation(-5, 0, 0) * tessary::Scaling(-1, 1, 1));
       },
       With([](Options& o) { o.allowMirrored = false; }), {}},
      {"red_group",
       [](tessary::ModelBuilder& b, const fs::path&) {
         b.AddMaterial("Red", kRed);
         tessary::GroupDesc& group = b.Root().AddGroup("Painted");
         group.material = "Red";
         group.entities.AddFace(Square(0, 0, 1));
         group.entities.AddFace(Square(2, 0, 1));
         b.Root().AddFace(Square(4, 0, 1));
       },
       Options{}, {}},
      {"color_by_layer",
       [](tessary::ModelBuilder& b, const fs::path&) {
         b.Model().rendering.displayColorByLayer = true;
         b.AddMaterial("Brick red", {178, 34, 34, 255});
         b.AddMaterial("Blue", {0, 0, 255, 255});
         b.AddLayer("Walls", true, "Brick red");
         b.AddLayer("Bare");
         tessary::GroupDesc& walls = b.Root().AddGroup("Wall");
         walls.layer = "Walls";
         walls.entities.AddFace(Square(0, 0, 1)).front = "Blue";  // on Layer0: the layer wins
         tessary::GroupDesc& bare = walls.entities.AddGroup("Inner");
         bare.layer = "Bare";
         bare.entities.AddFace(Square(2, 0, 1));  // Bare has no material: Walls
         b.Root().AddFace(Square(4, 0, 1));       // nothing above: FrontColor
       },
       Options{}, {}},
      {"transparent_front",
       [](tessary::ModelBuilder& b, const fs::path&) {
         tessary::MaterialDesc& glass = b.AddMaterial("Glass", {100, 200, 255, 255});
         glass.useOpacity = true;
         glass.opacity = 0.5;
         b.Root().AddFace(Square(0, 0, 1)).front = "Glass";
       },
       With([](Options& o) { o.doubleSided = true; }), {}},
      // Edges.
      {"cube_edges",
       [](tessary::ModelBuilder& b, const fs::path&) {
         b.Root().AddBox({0, 0, 0}, {1, 1, 1});
         b.Root().AddFace(Square(3, 0, 1));
         b.Root().AddEdge({3, 0, 0}, {4, 0, 0}).soft = true;
         b.Root().AddEdge({4, 0, 0}, {4, 1, 0}).smooth = true;
         b.Root().AddEdge({6, 0, 0}, {6, 0, 2});  // loose
       },
       With([](Options& o) { o.edges = true; }), {}},
      {"loose_edges_only",
       [](tessary::ModelBuilder& b, const fs::path&) {
         b.Root().AddBox({0, 0, 0}, {1, 1, 1});
         b.Root().AddEdge({6, 0, 0}, {6, 0, 2});
       },
       With([](Options& o) {
         o.edges = true;
         o.looseOnly = true;
       }),
       {}},
      {"edge_axis_colors_y_up",
       [](tessary::ModelBuilder& b, const fs::path&) {
         b.Model().rendering.edgeColorMode = 2;
         b.Root().AddEdge({0, 0, 0}, {1, 0, 0});  // x: Red
         b.Root().AddEdge({0, 0, 0}, {0, 1, 0});  // model y runs along output -z: Blue
         b.Root().AddEdge({0, 0, 0}, {0, 0, 1});  // model z runs along output y: Green
         b.Root().AddEdge({0, 0, 0}, {1, 1, 0});  // 45 degrees: ForegroundColor
       },
       With([](Options& o) {
         o.edges = true;
         o.yUp = true;
       }),
       {}},
      {"edge_color_materials",
       [](tessary::ModelBuilder& b, const fs::path&) {
         b.Model().rendering.edgeColorMode = 0;
         b.Root().AddEdge({0, 0, 0}, {1, 0, 0}).color = TSColor{10, 20, 30, 255};
         b.Root().AddEdge({0, 1, 0}, {1, 1, 0}).color = TSColor{1, 2, 3, 255};
         b.Root().AddEdge({0, 2, 0}, {1, 2, 0}).color = TSColor{10, 20, 30, 255};
         b.Root().AddEdge({0, 3, 0}, {1, 3, 0});  // no colour of its own: foreground
       },
       With([](Options& o) { o.edges = true; }), {}},
      {"grouping_by_material",
       [](tessary::ModelBuilder& b, const fs::path&) {
         // A material that happens to be called "Red" keeps its own colour;
         // the red of the x-axis edges is a separate appearance.
         b.AddMaterial("Red", {128, 0, 128, 255});
         b.Model().rendering.edgeColorMode = 2;
         b.Root().AddFace(Square(0, 0, 1)).front = "Red";
         b.Root().AddFace(Square(2, 0, 1));
         b.Root().AddEdge({5, 0, 0}, {6, 0, 0});
         b.Root().AddEdge({5, 0, 0}, {5, 0, 1});
       },
       With([](Options& o) {
         o.edges = true;
         o.grouping = 2;
       }),
       {}},
      // Cameras and scenes.
      {"two_scenes",
       [](tessary::ModelBuilder& b, const fs::path&) {
         tessary::Camera camera;
         camera.eye = {0, -10, 0};
         b.AddScene("Overview", camera, false);
         camera.eye = {0, 0, 10};
         camera.up = {0, 1, 0};
         b.AddScene("Top view", camera, true);
       },
       With([](Options& o) { o.cameras = true; }), {}},
      {"model_camera",
       [](tessary::ModelBuilder& b, const fs::path&) {
         b.Model().camera.eye = {0, 0, 10};
         b.Model().camera.up = {0, 1, 0};
       },
       With([](Options& o) { o.cameras = true; }), {}},
      {"camera_in_metres",
       [](tessary::ModelBuilder& b, const fs::path&) {
         b.Model().units = TSModelUnits_Meters;
         b.Model().camera.eye = {0, 0, 39.37007874015748};
         b.Model().camera.up = {0, 1, 0};
       },
       With([](Options& o) {
         o.cameras = true;
         o.units = 0;
       }),
       {}},
      {"orthographic_camera",
       [](tessary::ModelBuilder& b, const fs::path&) {
         b.Model().camera.eye = {0, 0, 10};
         b.Model().camera.up = {0, 1, 0};
         b.Model().camera.perspective = false;
         b.Model().camera.height = 20;
       },
       With([](Options& o) { o.cameras = true; }), {}},
      // The compact form.
      {"compact_hard_and_smooth",
       [](tessary::ModelBuilder& b, const fs::path&) {
         // A floor with a slope along a smooth edge (one normal at its ends)
         // and a wall along a hard edge (two normals at its ends): the
         // points at the wall's foot are written again with the wall's
         // normal, as no normalIndex is written. The non-convex L makes its
         // set convex FALSE; flat, it gets no normals.
         b.Root().AddFace(Square(0, 0, 1));
         b.Root().AddFace({{1, 0, 0}, {2, 0, 1}, {2, 1, 1}, {1, 1, 0}});
         b.Root().AddEdge({1, 0, 0}, {1, 1, 0}).smooth = true;
         b.Root().AddFace({{0, 1, 0}, {1, 1, 0}, {1, 1, 1}, {0, 1, 1}});
         b.AddMaterial("Red", kRed);
         b.Root().AddFace({{5, 0, 0}, {7, 0, 0}, {7, 1, 0}, {6, 1, 0}, {6, 2, 0}, {5, 2, 0}}).front = "Red";
       },
       With([](Options& o) { o.compact = true; }), {}},
      {"compact_smooth_dome",
       [](tessary::ModelBuilder& b, const fs::path&) {
         // Four sloping quads meeting at a top along smooth edges: every
         // point has one normal, so the normals go one per point, without
         // normalIndex.
         const auto z = [](double x, double y) { return 1.0 - 0.5 * ((x - 1) * (x - 1) + (y - 1) * (y - 1)); };
         for (double x0 = 0; x0 < 2; ++x0) {
           for (double y0 = 0; y0 < 2; ++y0) {
             b.Root().AddFace({{x0, y0, z(x0, y0)},
                               {x0 + 1, y0, z(x0 + 1, y0)},
                               {x0 + 1, y0 + 1, z(x0 + 1, y0 + 1)},
                               {x0, y0 + 1, z(x0, y0 + 1)}});
           }
         }
         const tessary::Vec3 top{1, 1, 1};
         b.Root().AddEdge(top, {1, 0, 0.5}).smooth = true;
         b.Root().AddEdge(top, {1, 2, 0.5}).smooth = true;
         b.Root().AddEdge(top, {0, 1, 0.5}).smooth = true;
         b.Root().AddEdge(top, {2, 1, 0.5}).smooth = true;
       },
       With([](Options& o) { o.compact = true; }), {}},
      {"compact_smooth_two_materials",
       [](tessary::ModelBuilder& b, const fs::path&) {
         // The dome's western quads in Red: across the smooth edge to the
         // south both sets write one normal at its ends; across the hard
         // edge to the north each keeps its own at the northern end.
         b.AddMaterial("Red", kRed);
         const auto z = [](double x, double y) { return 1.0 - 0.5 * ((x - 1) * (x - 1) + (y - 1) * (y - 1)); };
         for (double x0 = 0; x0 < 2; ++x0) {
           for (double y0 = 0; y0 < 2; ++y0) {
             tessary::FaceDesc& face = b.Root().AddFace({{x0, y0, z(x0, y0)},
                                                         {x0 + 1, y0, z(x0 + 1, y0)},
                                                         {x0 + 1, y0 + 1, z(x0 + 1, y0 + 1)},
                                                         {x0, y0 + 1, z(x0, y0 + 1)}});
             if (x0 == 0) face.front = "Red";
           }
         }
         const tessary::Vec3 top{1, 1, 1};
         b.Root().AddEdge(top, {1, 0, 0.5}).smooth = true;
         b.Root().AddEdge(top, {0, 1, 0.5}).smooth = true;
         b.Root().AddEdge(top, {2, 1, 0.5}).smooth = true;
       },
       With([](Options& o) { o.compact = true; }), {}},
      {"compact_textured",
       [](tessary::ModelBuilder& b, const fs::path& sources) {
         WriteSourceImage(sources / "brick.png");
         b.AddTexturedMaterial("Brick", (sources / "brick.png").string(), 2, 2);
         b.Root().AddFace(Square(0, 0, 2)).front = "Brick";
         b.Root().AddFace(Square(2, 0, 2)).front = "Brick";
         // BMP and TIFF sources are written as PNG, JPEG ones stay JPEG.
         const char* files[3] = {"plan.bmp", "shot.tif", "photo.jpeg"};
         const char* names[3] = {"Plan", "Shot", "Photo"};
         for (int i = 0; i < 3; ++i) {
           WriteSourceImage(sources / files[i]);
           b.AddTexturedMaterial(names[i], (sources / files[i]).string(), 2, 2);
           b.Root().AddFace(Square(3.0 * i, 3, 2)).front = names[i];
         }
       },
       With([](Options& o) { o.compact = true; }), {"Brick.png", "Photo.jpg", "Plan.png", "Shot.png"}},
      {"compact_two_sided",
       [](tessary::ModelBuilder& b, const fs::path&) {
         // Red and Blue sides: a set per side. Green on both: one set seen
         // from both sides. Glass on both: one set, transparent.
         b.AddMaterial("Red", kRed);
         b.AddMaterial("Blue", {0, 0, 255, 255});
         b.AddMaterial("Green", {0, 255, 0, 255});
         tessary::MaterialDesc& glass = b.AddMaterial("Glass", {100, 200, 255, 255});
         glass.useOpacity = true;
         glass.opacity = 0.25;
         tessary::FaceDesc& redBlue = b.Root().AddFace(Square(0, 0, 1));
         redBlue.front = "Red";
         redBlue.back = "Blue";
         tessary::FaceDesc& green = b.Root().AddFace(Square(1, 0, 1));
         green.front = green.back = "Green";
         tessary::FaceDesc& glassFace = b.Root().AddFace(Square(3, 0, 1));
         glassFace.front = glassFace.back = "Glass";
       },
       With([](Options& o) {
         o.compact = true;
         o.doubleSided = true;
       }),
       {}},
      {"compact_edge_colors",
       [](tessary::ModelBuilder& b, const fs::path&) {
         b.Model().rendering.edgeColorMode = 0;
         b.Root().AddFace(Square(0, 0, 1));
         b.Root().AddEdge({0, 0, 0}, {1, 0, 0}).color = TSColor{255, 0, 0, 255};
         b.Root().AddEdge({1, 0, 0}, {1, 1, 0}).color = TSColor{255, 0, 0, 255};
         b.Root().AddEdge({3, 0, 0}, {4, 0, 0}).color = TSColor{0, 0, 255, 255};  // loose
       },
       With([](Options& o) {
         o.compact = true;
         o.edges = true;
       }),
       {}},
      {"compact_component",
       [](tessary::ModelBuilder& b, const fs::path&) {
         // Used twice as it is and once mirrored: one body per form, each
         // written once and used again.
         b.AddDefinition("Tile").entities.AddFace({{0, 0, 0}, {2, 0, 0}, {0, 1, 0}});
         b.Root().AddInstance("Tile", tessary::Translation(5, 0, 0));
         b.Root().AddInstance("Tile", tessary::Translation(5, 5, 0));
         b.Root().AddInstance("Tile", tessary::Translation(-5, 0, 0) * tessary::Scaling(-1, 1, 1));
         tessary::GroupDesc& group = b.Root().AddGroup("Base", tessary::Translation(0, 0, -1));
         group.entities.AddFace(Square(0, 0, 1));
         b.Root().AddFace(Square(3, 3, 1));
       },
       With([](Options& o) {
         o.compact = true;
         o.allowMirrored = false;
       }),
       {}},
  };
}

class Golden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(Golden, DocumentAndFilesBesideIt) {
  const GoldenCase& c = GetParam();
  const fs::path folder = ScratchFolder();
  fs::create_directories(folder / "sources");
  tessary::ModelBuilder builder;
  c.build(builder, folder / "sources");
  const VrmlRun run = ExportToVrml(SaveModel(builder, folder), folder, c.options);
  ASSERT_TRUE(run.result);
  ExpectGolden(c.name, run.text);
  EXPECT_EQ(run.besideOutput, c.besideOutput);
  for (const std::string& file : run.besideOutput) {
    const std::string bytes = ReadFile(folder / "out" / file);
    const auto format = tessary::image::FormatFromBytes(
        {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    EXPECT_EQ(format, tessary::image::FormatFromPath(file)) << file << " is not the image its name says";
  }
}

INSTANTIATE_TEST_SUITE_P(Models, Golden, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<GoldenCase>& info) { return info.param.name; });

}  // namespace
}  // namespace walkgeo_test
