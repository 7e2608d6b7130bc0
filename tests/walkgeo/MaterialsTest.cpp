// Material rules seen from inside the walker: the counting pass's edge rule
// and the edge-colour materials it makes, and what the counters record.
#include "tests/walkgeo/ExportHarness.h"

namespace walkgeo_test {
namespace {

// Opens a model and asks the walker's edge rules about its root edges.
class CEdgeRules : public CTestExporter {
public:
  using CTestExporter::CTestExporter;

  struct Answer {
    std::vector<bool> inherits;
    std::vector<std::string> materialNames;  // of the edge-colour materials made
  };

  Answer Ask(const fs::path& path, std::int32_t colorMode, bool byLayer) {
    Answer answer;
    TSInitialize();
    EXPECT_EQ(TSModelCreateFromFileWithStatus(&model, path.string().c_str(), nullptr), TS_OK);
    edgeColorMode = colorMode;
    colorByLayer = byLayer;
    TSEntitiesRef root = nullptr;
    TSModelGetEntities(model, &root);
    std::size_t count = 0;
    TSEntitiesGetNumEdges(root, false, &count);
    std::vector<TSEdgeRef> edges(count);
    TSEntitiesGetEdges(root, false, count, edges.data(), &count);
    for (TSEdgeRef edge : edges) answer.inherits.push_back(EdgeInheritsMaterial(edge));
    for (TSMaterialRef material : edgeColorMaterials) {
      answer.materialNames.push_back(ostra::utils::Utf16ToUtf8(MaterialName(material)));
    }
    TSModelRelease(&model);
    TSTerminate();
    return answer;
  }
};

TEST(EdgeRules, CountingPassInheritsAndMakesColoursInFirstMetOrder) {
  tessary::ModelBuilder b;
  b.AddLayer("Lines");
  b.Root().AddEdge({0, 0, 0}, {1, 0, 0}).color = TSColor{1, 2, 3, 255};
  b.Root().AddEdge({0, 1, 0}, {1, 1, 0});  // no colour of its own
  b.Root().AddEdge({0, 2, 0}, {1, 2, 0}).color = TSColor{9, 9, 9, 255};
  tessary::EdgeDesc& onLayer = b.Root().AddEdge({0, 3, 0}, {1, 3, 0});
  onLayer.color = TSColor{1, 2, 3, 255};
  onLayer.layer = "Lines";
  const fs::path model = SaveModel(b, ScratchFolder());

  struct Case {
    const char* name;
    std::int32_t colorMode;
    bool byLayer;
    std::vector<bool> inherits;
    std::vector<std::string> made;
  };
  const Case cases[] = {
      // Only the edge without a colour (result code 3) inherits; equal
      // colours share one material.
      {"by material", 0, false, {false, true, false, false}, {"EdgeColor1", "EdgeColor2"}},
      // By layer: edges on Layer0 inherit, whatever their colour.
      {"by layer", 0, true, {true, true, true, false}, {}},
      {"one colour", 1, false, {false, false, false, false}, {}},
      {"by axis", 2, false, {false, false, false, false}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CEdgeRules walker{Options{}};
    const CEdgeRules::Answer answer = walker.Ask(model, c.colorMode, c.byLayer);
    EXPECT_EQ(answer.inherits, c.inherits);
    EXPECT_EQ(answer.materialNames, c.made);
  }
}

TEST(Counters, OneMaterialPerAppearance) {
  tessary::ModelBuilder b;
  b.AddMaterial("Red", {255, 0, 0, 255});
  b.Root().AddFace({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}).front = "Red";
  b.Root().AddFace({{2, 0, 0}, {3, 0, 0}, {3, 1, 0}}).front = "Red";
  b.Root().AddFace({{4, 0, 0}, {5, 0, 0}, {5, 1, 0}});
  b.Root().AddEdge({0, 5, 0}, {1, 5, 0});
  Options options;
  options.edges = true;
  options.doubleSided = true;
  tsy_test::CRecordingFile file;
  CTestExporter walker(options);
  CTsyStats stats;
  walker.SetOutput(&file, &stats);
  tsy_test::CProgress never;
  ASSERT_TRUE(walker.Export(ostra::utils::Utf8ToUtf16(SaveModel(b, ScratchFolder()).string()), u"/x/o.wrl", &never));
  EXPECT_EQ(file.materials,
            (std::vector<std::string>{"COL_Red", "COL_BackColor", "COL_FrontColor", "COL_ForegroundColor"}));
  EXPECT_EQ(stats.materials, 4u);
  EXPECT_EQ(stats.textures, 0u);
  EXPECT_EQ(stats.faces, 3u);
  EXPECT_EQ(stats.edges, 10u);  // nine sides of three triangles and the loose edge
}

}  // namespace
}  // namespace walkgeo_test
