// Model files that must be refused, each with its own reason.
#include "TestModel.h"

#include <gmock/gmock.h>

#include <map>

#include <sys/stat.h>

using namespace hostapi_test;
using testing::HasSubstr;

namespace {

// One refusal case: the file text, and two pieces that the load error must contain. An empty
// location matches any message, so the empty-file cases check only the reason.
struct BadFile {
  const char* name;
  std::string content;
  const char* location;  // expected ":line:column" or field path
  const char* reason;
};

// Wraps an empty entities object in `levels` groups, each the only group of the one above, then
// puts the result under the root. Nest(1) is {"entities": {"groups": [{"entities": {}}]}}, and
// Nest(101) is one level past the limit of 100 tested below.
std::string Nest(int levels) {
  std::string groups = "{}";
  for (int i = 0; i < levels; ++i) groups = "{\"groups\": [{\"entities\": " + groups + "}]}";
  return "{\"entities\": " + groups + "}";
}

// Each definition places the next one twice: 2^levels copies of the last.
std::string DefinitionDoubling(int levels) {
  // Names run from D0 to D<levels>, and only the last has empty entities. With 40 levels that is
  // 2^40 (about 1.1e12) copies of D40, far above the 1000000000 in the expected error.
  std::string defs;
  for (int i = 0; i <= levels; ++i) {
    // A comma goes before every definition but the first, which keeps the list valid JSON.
    if (i) defs += ",";
    defs += "{\"name\": \"D" + std::to_string(i) + "\", \"entities\": {";
    if (i < levels) {
      std::string next = "{\"definition\": \"D" + std::to_string(i + 1) + "\"}";
      defs += "\"instances\": [" + next + ", " + next + "]";
    }
    defs += "}}";
  }
  // Only D0 is placed in the model; every other copy comes through the definitions.
  return "{\"definitions\": [" + defs + "], \"entities\": {\"instances\": [{\"definition\": \"D0\"}]}}";
}

// Makes D0 to D<length-1>, each placing the next once, with no root entities at all.
// DefinitionChain(102) is a path of 102 definitions, past the limit of 100, and the refusal still
// names definitions[0] although nothing places D0.
std::string DefinitionChain(int length) {
  std::string defs;
  for (int i = 0; i < length; ++i) {
    if (i) defs += ",";
    defs += "{\"name\": \"D" + std::to_string(i) + "\", \"entities\": {";
    if (i + 1 < length) defs += "\"instances\": [{\"definition\": \"D" + std::to_string(i + 1) + "\"}]";
    defs += "}}";
  }
  return "{\"definitions\": [" + defs + "]}";
}

// Three vertices, so the valid indices are 0, 1 and 2; the face and edge cases below reach beyond
// them.
const char* kTriangle = R"("vertices": [[0,0,0],[1,0,0],[0,1,0]])";

// Puts one face item after kTriangle. For example, Faces("{\"outer\": [0, 1, 7]}") gives a file
// whose faces[0].outer[2] names vertex 7 of 3.
std::string Faces(const std::string& face) {
  return std::string("{\"entities\": {") + kTriangle + ", \"faces\": [" + face + "]}}";
}

// 0xC3 starts a two-byte UTF-8 sequence and 0x28 is not a continuation byte, so the material name
// is malformed; the text stays a std::string to keep the raw bytes.
std::string InvalidUtf8() { return std::string("{\"materials\": [{\"name\": \"a\xC3\x28\"}]}"); }

// A strip of triangles with as many edges listed as make the loader read
// them beside the faces. `faceAt` / `edgeAt` replace the face or edge item
// of that number.
std::string ManyEdges(std::map<int, std::string> faceAt, std::map<int, std::string> edgeAt) {
  // Vertex v lies at (v, v % 2, 0), a zigzag. 12000 vertices therefore give 11998 triangles and
  // 23997 edges: 11999 sides followed by 11998 diagonals.
  constexpr int kVertices = 12000;
  std::string text = "{\"entities\": {\"vertices\": [";
  for (int v = 0; v < kVertices; ++v)
    text += (v ? ",[" : "[") + std::to_string(v) + "," + std::to_string(v % 2) + ",0]";
  text += "], \"faces\": [";
  // Face f joins vertices f, f + 1 and f + 2; the last face, 11997, ends at vertex 11999.
  for (int f = 0; f + 2 < kVertices; ++f) {
    auto it = faceAt.find(f);
    text += (f ? "," : "") + (it != faceAt.end() ? it->second
                                                 : "{\"outer\": [" + std::to_string(f) + "," +
                                                       std::to_string(f + 1) + "," +
                                                       std::to_string(f + 2) + "]}");
  }
  text += "], \"edges\": [";
  for (int e = 0; e + 1 < kVertices * 2; ++e) {
    // Sides first, then the diagonals.
    const int a = e < kVertices - 1 ? e : e - (kVertices - 1), b = e < kVertices - 1 ? a + 1 : a + 2;
    // The first diagonal past the last vertex is e = 23997 (a = 11998, b = 12000). The items
    // therefore run from 0 to 23996, and the loop bound is never reached.
    if (b >= kVertices) break;
    auto it = edgeAt.find(e);
    text += (e ? "," : "") + (it != edgeAt.end() ? it->second
                                                 : "{\"v\": [" + std::to_string(a) + "," +
                                                       std::to_string(b) + "], \"soft\": true}");
  }
  return text + "]}}";
}

// Locations are 1-based ":line:column" for text errors and field paths for structure errors. In
// "bad word", {"units": tru} puts t in column 11; in "infinite", the 1 of 1e999 sits in column 20.
// 18446744073709551616 is 2^64, one past the largest unsigned 64-bit value. Each ManyEdges case
// plants two faults and expects the earlier one in document order: face 11000 before the
// non-object edge 5, edge 100 before edge 15000, and edge 50 before edge 100. Edge 20000 becomes
// (0, 5), a new pair, so only its layer is wrong.
const BadFile kBadFiles[] = {
    {"empty", "", "", "the file is empty"},
    {"blank", "  \n\t\n", "", "the file is empty"},
    {"truncated", "{\"entities\": {\"vertices\": [[0, 0, 0]", ":1:", "unexpected end of file"},
    {"trailing comma", "{\n  \"units\": \"meters\",\n}", ":3:1", "expected a field name"},
    {"bad word", "{\"units\": tru}", ":1:11", "unexpected word"},
    {"garbage after", "{}\nx", ":2:1", "after the end of the document"},
    {"unterminated", "{\"units\": \"meters}", ":1:11", "unterminated string"},
    {"control char", "{\"units\": \"me\x01ters\"}", ":1:14", "control character"},
    {"bad escape", "{\"units\": \"\\q\"}", ":1:12", "invalid escape"},
    {"bad utf8", InvalidUtf8(), ":1:", "invalid UTF-8"},
    {"infinite", "{\"camera\": {\"fov\": 1e999}}", ":1:20", "number 1e999 is not finite"},
    {"huge integer", "{\"camera\": {\"fov\": 18446744073709551616}}", ":1:20",
     "does not fit in 64 bits"},
    {"json too deep", std::string(600, '[') + std::string(600, ']'), ":1:", "nested deeper than 512"},
    {"not an object", "[1, 2]", "(top level)", "must be a JSON object"},
    {"unknown field", "{\"bogus\": 1}", "bogus", "unknown field"},
    {"newer version", "{\"version\": 2}", "version", "newer than this library reads"},
    {"wrong format", "{\"format\": \"obj\"}", "format", "expected \"tsym\""},
    {"unit type", "{\"units\": true}", "units", "expected a unit name or code"},
    {"unit name", "{\"units\": \"cubits\"}", "units", "unknown unit \"cubits\""},
    {"option type", "{\"renderingOptions\": {\"EdgeColorMode\": \"one\"}}",
     "renderingOptions.EdgeColorMode", "expected a whole number"},
    {"colour range", "{\"renderingOptions\": {\"ForegroundColor\": [300, 0, 0]}}",
     "renderingOptions.ForegroundColor", "expected a colour"},
    {"material twice", "{\"materials\": [{\"name\": \"A\"}, {\"name\": \"A\"}]}", "materials[1]",
     "material name \"A\" is used twice"},
    {"texture missing", "{\"materials\": [{\"name\": \"A\", \"type\": \"textured\"}]}",
     "materials[0]", "is textured but has no \"texture\""},
    {"opacity range", "{\"materials\": [{\"name\": \"A\", \"opacity\": 1.5}]}",
     "materials[0].opacity", "must lie between 0 and 1"},
    {"hidden type", Faces("{\"outer\": [0, 1, 2], \"hidden\": \"yes\"}"),
     "entities.faces[0].hidden", "expected true or false"},
    {"unknown material", Faces("{\"outer\": [0, 1, 2], \"front\": \"Nope\"}"),
     "entities.faces[0].front", "unknown material \"Nope\""},
    {"unknown layer", Faces("{\"outer\": [0, 1, 2], \"layer\": \"Nope\"}"),
     "entities.faces[0].layer", "unknown layer \"Nope\""},
    {"unknown definition", "{\"entities\": {\"instances\": [{\"definition\": \"Nope\"}]}}",
     "entities.instances[0].definition", "unknown definition \"Nope\""},
    {"definition index", "{\"entities\": {\"instances\": [{\"definition\": 0}]}}",
     "entities.instances[0].definition", "definition index 0 is out of range"},
    {"vertex index", Faces("{\"outer\": [0, 1, 7]}"), "entities.faces[0].outer[2]",
     "vertex index 7 is out of range: the list has 3 vertices"},
    {"vertex not a number", Faces("{\"outer\": [0, 1, -2]}"), "entities.faces[0].outer[2]",
     "expected a vertex index"},
    {"short loop", Faces("{\"outer\": [0, 1]}"), "entities.faces[0].outer",
     "at least 3 vertices, this one has 2"},
    {"repeated vertex", Faces("{\"outer\": [0, 1, 2, 1]}"), "entities.faces[0].outer[3]",
     "vertex 1 appears twice in the loop"},
    {"hole vertex", Faces("{\"outer\": [0, 1, 2], \"inner\": [[0, 1, 9]]}"),
     "entities.faces[0].inner[0][2]", "vertex index 9 is out of range"},
    {"no outer loop", Faces("{\"hidden\": false}"), "entities.faces[0]",
     "a face needs an \"outer\" loop"},
    {"null material", Faces("{\"outer\": [0, 1, 2], \"front\": null}"), "entities.faces[0].front",
     "expected the name of a material"},
    {"uvq count", Faces("{\"outer\": [0, 1, 2], \"frontUVQ\": [[0, 0, 1]]}"),
     "entities.faces[0].frontUVQ", "one [u, v, q] per loop vertex (3), found 1"},
    {"uvq zero q", Faces("{\"outer\": [0, 1, 2], \"backUVQ\": [[0, 0, 1], [1, 0, 0], [0, 1]]}"),
     "entities.faces[0].backUVQ[1]", "q must not be 0"},
    {"vertex arity", R"({"entities": {"vertices": [[0, 0]]}})", "entities.vertices[0]",
     "expected 3 numbers"},
    {"transform size", R"({"entities": {"groups": [{"transform": [1, 0, 0]}]}})",
     "entities.groups[0].transform", "expected 16 numbers"},
    {"edge twice",
     std::string("{\"entities\": {") + kTriangle +
         R"(, "faces": [{"outer": [0, 1, 2]}], "edges": [{"v": [0, 1]}, {"v": [1, 0]}]}})",
     "entities.edges[1]", "the edge between vertices 1 and 0 is listed twice"},
    {"edge one vertex", std::string("{\"entities\": {") + kTriangle + R"(, "edges": [{"v": [2, 2]}]}})",
     "entities.edges[0].v", "two different vertices"},
    // Many edges, read beside the faces: errors still come in document order.
    {"faces before many edges", ManyEdges({{11000, R"({"outer": [0, 1, 12000]})"}}, {{5, "7"}}),
     "entities.faces[11000].outer[2]: ", "vertex index 12000 is out of range"},
    {"many edges, twice first", ManyEdges({}, {{100, R"({"v": [4, 3]})"}, {15000, R"({"v": [1]})"}}),
     "entities.edges[100]: ", "the edge between vertices 4 and 3 is listed twice"},
    {"many edges, malformed first",
     ManyEdges({}, {{50, R"({"v": [1]})"}, {100, R"({"v": [4, 3]})"}}), "entities.edges[50].v: ",
     "expected two vertex indices"},
    {"many edges, unknown layer", ManyEdges({}, {{20000, R"({"v": [0, 5], "layer": "L"})"}}),
     "entities.edges[20000].layer: ", "unknown layer \"L\""},
    {"attribute type",
     R"({"entities": {"groups": [{"attributes": {"Source": {"QX_SNAPSHOT": [1]}}}]}})",
     "entities.groups[0].attributes.Source.QX_SNAPSHOT", "an attribute value must be"},
    {"self instance",
     R"({"definitions": [{"name": "A", "entities": {"instances": [{"definition": "A"}]}}]})",
     "definitions[0]", "definition \"A\" contains itself: \"A\" -> \"A\""},
    {"cycle through group",
     R"({"definitions": [{"name": "A", "entities": {"groups": [{"entities": {"instances": [{"definition": "B"}]}}]}},
                         {"name": "B", "entities": {"instances": [{"definition": "A"}]}}]})",
     "definitions[", "contains itself: \"A\" -> \"B\" -> \"A\""},
    {"groups too deep", Nest(101), "entities.groups[0]", "nest deeper than 100 levels"},
    {"definitions too deep", DefinitionChain(102), "definitions[0]",
     "nest deeper than 100 levels (through component definitions)"},
    {"expansion", DefinitionDoubling(40), "entities",
     "expands to more than 1000000000 entities through its component instances"},
};

class BadInput : public testing::TestWithParam<BadFile> {};

// Each case must fail with TS_ERROR_LOAD_FAILED and leave the output null. Its error must begin
// with the file path and contain both the location and the reason.
TEST_P(BadInput, IsRefusedWithItsReason) {
  const BadFile& bad = GetParam();
  std::string path = WriteFile("bad", bad.content);
  TSModelRef model = nullptr;
  EXPECT_EQ(TSModelCreateFromFileWithStatus(&model, path.c_str(), nullptr), TS_ERROR_LOAD_FAILED);
  EXPECT_EQ(model, nullptr);
  std::string error = TessaryStandInLastError();
  EXPECT_THAT(error, testing::StartsWith(path));
  EXPECT_THAT(error, HasSubstr(bad.location));
  EXPECT_THAT(error, HasSubstr(bad.reason));
}

// Test names allow only letters, digits and underscores, so every other character becomes '_';
// "many edges, twice first" becomes "many_edges__twice_first".
INSTANTIATE_TEST_SUITE_P(Files, BadInput, testing::ValuesIn(kBadFiles),
                         [](const testing::TestParamInfo<BadFile>& info) {
                           std::string name = info.param.name;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// The parent folder of the missing file is loaded next and must be refused as a directory. A null
// path and a null output pointer get their own codes instead of the load failure, and the model
// pointer stays null through all four calls.
TEST(BadPath, MissingFileAndDirectoryAreRefused) {
  TSModelRef model = nullptr;
  std::string missing = TempPath("missing");
  EXPECT_EQ(TSModelCreateFromFileWithStatus(&model, missing.c_str(), nullptr),
            TS_ERROR_LOAD_FAILED);
  EXPECT_THAT(TessaryStandInLastError(), HasSubstr("cannot open"));
  const std::string dir = std::filesystem::path(missing).parent_path().string();
  EXPECT_EQ(TSModelCreateFromFileWithStatus(&model, dir.c_str(), nullptr), TS_ERROR_LOAD_FAILED);
  EXPECT_THAT(TessaryStandInLastError(), HasSubstr("is a directory"));
  EXPECT_EQ(TSModelCreateFromFileWithStatus(&model, nullptr, nullptr), TS_ERROR_NULL_INPUT);
  EXPECT_EQ(TSModelCreateFromFileWithStatus(nullptr, missing.c_str(), nullptr),
            TS_ERROR_NULL_OUTPUT);
  EXPECT_EQ(model, nullptr);
}

// A large file is read whole: what lies near its start and near its end
// must come out as written.
TEST(BadPath, LargeFilesArriveWhole) {
  // 20 << 20 is 20971520 spaces, so the far layer and the bad byte sit about 20 MiB into the file.
  const std::string padding(20 << 20, ' ');
  TSModelRef model = nullptr;
  const std::string good = WriteFile("large-good", "{\"units\": \"feet\"," + padding + "\"layers\": [{\"name\": \"Far\"}]}");
  ASSERT_EQ(TSModelCreateFromFileWithStatus(&model, good.c_str(), nullptr), TS_OK) << TessaryStandInLastError();
  size_t layers = 0;
  EXPECT_EQ(TSModelGetNumLayers(model, &layers), TS_OK);
  EXPECT_EQ(layers, 2u) << "the default layer and the one near the end";
  TSModelRelease(&model);
  // The third line of this file holds the padding and then x, so the error must point at column
  // padding.size() + 1, which is 20971521.
  const std::string bad = WriteFile("large-bad", "{\n\"units\": \"feet\",\n" + padding + "x}");
  EXPECT_EQ(TSModelCreateFromFileWithStatus(&model, bad.c_str(), nullptr), TS_ERROR_LOAD_FAILED);
  EXPECT_THAT(TessaryStandInLastError(), HasSubstr(":3:" + std::to_string(padding.size() + 1) + ":"));
}

TEST(BadPath, SuccessClearsTheLastError) {
  TSModelRef model = nullptr;
  std::string bad = WriteFile("bad", "{");
  // A failed load leaves a message, and the successful load that follows must empty it.
  EXPECT_NE(TSModelCreateFromFileWithStatus(&model, bad.c_str(), nullptr), TS_OK);
  EXPECT_STRNE(TessaryStandInLastError(), "");
  std::string good = WriteFile("good", "\xEF\xBB\xBF{}");  // a byte order mark is allowed
  ASSERT_EQ(TSModelCreateFromFileWithStatus(&model, good.c_str(), nullptr), TS_OK);
  EXPECT_STREQ(TessaryStandInLastError(), "");
  // An empty model still has its default layer, camera and options.
  size_t layers = 0;
  EXPECT_EQ(TSModelGetNumLayers(model, &layers), TS_OK);
  EXPECT_EQ(layers, 1u);
  TSModelRelease(&model);
}

// The host's limit on a model's size counts faces, images and edges through
// groups and every instance of shared definitions, for imported models too;
// a model at the limit loads, one above it is refused with the count, the
// limit and the host's advice.
TEST(BadPath, ExpansionLimitCountsThroughEveryInstance) {
  // D counts 1 + 1 + 3 = 5, and E counts 10. The root holds E inside a group (10), E again (10), D
  // (5) and the loose edge (1), which makes 26 in all.
  const std::string own = WriteFile("expanding", R"({
    "definitions": [{"name": "D", "entities": {"vertices": [[0,0,0],[1,0,0],[0,1,0]],
                     "faces": [{"outer": [0,1,2]}], "images": [{"file": "x.png", "width": 1, "height": 1}]}},
                    {"name": "E", "entities": {"instances": [{"definition": "D"}, {"definition": "D"}]}}],
    "entities": {"vertices": [[0,0,0],[1,0,0]], "edges": [{"v": [0,1]}],
                 "groups": [{"entities": {"instances": [{"definition": "E"}]}}],
                 "instances": [{"definition": "D"}, {"definition": "E"}]}})");
  // One OBJ triangle counts its face and three edges, 4 in all.
  const std::string imported = TempPath("triangle") + ".obj";
  std::ofstream(imported) << "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
  // D: 1 face, 1 image, 3 edges; E: two of D; the model: E twice, D once and a loose edge.
  for (const auto& [path, size] : {std::pair{own, 26}, std::pair{imported, 4}}) {
    SCOPED_TRACE(path);
    TSModelRef model = nullptr;
    // A limit equal to the count loads. One less must be refused, with the advice text appended
    // after "; " at the end of the message.
    TessaryStandInSetExpansionLimit(size, nullptr);
    ASSERT_EQ(TSModelCreateFromFileWithStatus(&model, path.c_str(), nullptr), TS_OK) << TessaryStandInLastError();
    TSModelRelease(&model);
    TessaryStandInSetExpansionLimit(size - 1, "raise it so");
    EXPECT_EQ(TSModelCreateFromFileWithStatus(&model, path.c_str(), nullptr), TS_ERROR_LOAD_FAILED);
    EXPECT_EQ(model, nullptr);
    EXPECT_EQ(std::string(TessaryStandInLastError()),
              path + ": the model expands to " + std::to_string(size) +
                  " faces and edges through its component instances, more than the limit of " +
                  std::to_string(size - 1) + "; raise it so");
  }
  // The limit set above applies to later loads as well, so the default is set back.
  TessaryStandInSetExpansionLimit(TS_STANDIN_DEFAULT_EXPANSION_LIMIT, nullptr);
}

// A FIFO is never opened, as the model or as a file the model names: the
// open would wait for a writer for ever.
TEST(BadPath, FifosAreNotWaitedOn) {
  const std::filesystem::path dir = std::filesystem::path(TempPath("fifo")).parent_path();
  // Three FIFOs: one model of each kind, and a material library that an OBJ names.
  ASSERT_EQ(::mkfifo((dir / "fifo.tsym").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo.obj").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir / "library.mtl").c_str(), 0600), 0);
  std::ofstream(dir / "names-a-fifo.obj") << "mtllib library.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
  TSModelRef model = nullptr;
  // Both FIFOs given as the model are refused with the same exact wording.
  for (const char* name : {"fifo.tsym", "fifo.obj"}) {
    const std::string path = (dir / name).string();
    EXPECT_EQ(TSModelCreateFromFileWithStatus(&model, path.c_str(), nullptr), TS_ERROR_LOAD_FAILED);
    EXPECT_EQ(std::string(TessaryStandInLastError()), path + ": is a FIFO (named pipe), not a model file");
  }
  const std::string obj = (dir / "names-a-fifo.obj").string();
  // The OBJ naming the FIFO library still loads, so the library is passed over and the triangle is
  // kept.
  ASSERT_EQ(TSModelCreateFromFileWithStatus(&model, obj.c_str(), nullptr), TS_OK) << TessaryStandInLastError();
  TSModelRelease(&model);
}

// Every prefix of a valid file is refused cleanly, never accepted or crashed on.
TEST(BadPath, EveryTruncationIsRefused) {
  tessary::ModelBuilder b;
  b.AddMaterial("Red", {255, 0, 0, 255});
  b.Root().AddBox({0, 0, 0}, {1, 1, 1}).front = "Red";
  std::string text = b.ToJson();
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  // Trailing whitespace is stripped first, so no cut merely drops spaces from a complete file.
  // Cuts then run from the empty file to all but the last character, each missing at least the
  // final byte.
  for (size_t cut = 0; cut < text.size(); ++cut) {
    std::string path = WriteFile("cut", text.substr(0, cut));
    TSModelRef model = nullptr;
    ASSERT_EQ(TSModelCreateFromFileWithStatus(&model, path.c_str(), nullptr), TS_ERROR_LOAD_FAILED)
        << "cut at " << cut;
    // Each cut file is deleted at once, so the cuts do not pile up in the folder.
    std::remove(path.c_str());
  }
}

}  // namespace

namespace {

// The format description's examples are complete files; each must load.
TEST(FormatDocument, EveryExampleLoads) {
  // TSY_SOURCE_DIR gives the source tree, where the format description is read.
  std::ifstream in(std::string(TSY_SOURCE_DIR) + "/docs/model-format.md");
  ASSERT_TRUE(in) << "docs/model-format.md not found";
  std::string line, block;
  bool inBlock = false;
  int examples = 0;
  // A block opens on a line that is exactly ```json and closes on a bare ```. Other fences and
  // their lines are skipped, and each closed block is written and loaded as its own file.
  while (std::getline(in, line)) {
    if (!inBlock && line == "```json") {
      inBlock = true;
      block.clear();
    } else if (inBlock && line == "```") {
      inBlock = false;
      ++examples;
      std::string path = WriteFile("example", block);
      TSModelRef model = nullptr;
      EXPECT_EQ(TSModelCreateFromFileWithStatus(&model, path.c_str(), nullptr), TS_OK)
          << TessaryStandInLastError();
      if (model) TSModelRelease(&model);
    } else if (inBlock) {
      block += line + "\n";
    }
  }
  // At least 8 blocks must be found, so a change in fence style that hides the examples fails the
  // test instead of passing with none.
  EXPECT_GE(examples, 8);
}

}  // namespace

namespace {

// Visits everything a walker would read; must not crash on any loaded model.
void ReadAll(TSEntitiesRef entities) {
  // Reads each face's normal, outer loop and convexity, the loop's edges with their direction and
  // faces, and each vertex's edges. It then recurses into every group whose entities can be read.
  // Only the edge-direction call has its result checked.
  for (TSFaceRef face : List(entities, TSEntitiesGetNumFaces, TSEntitiesGetFaces)) {
    TSVector3D n{};
    TSFaceGetNormal(face, &n);
    TSLoopRef loop = nullptr;
    TSFaceGetOuterLoop(face, &loop);
    bool flag = false;
    TSLoopIsConvex(loop, &flag);
    for (TSEdgeRef e : List(loop, TSLoopGetNumEdges, TSLoopGetEdges)) {
      EXPECT_EQ(TSLoopIsEdgeReversed(loop, e, &flag), TS_OK);
      List(e, TSEdgeGetNumFaces, TSEdgeGetFaces);
    }
    for (TSVertexRef v : List(face, TSFaceGetNumVertices, TSFaceGetVertices))
      List(v, TSVertexGetNumEdges, TSVertexGetEdges);
  }
  for (TSGroupRef g : List(entities, TSEntitiesGetNumGroups, TSEntitiesGetGroups)) {
    TSEntitiesRef inner = nullptr;
    if (TSGroupGetEntities(g, &inner) == TS_OK) ReadAll(inner);
  }
}

// Every single-byte change of a valid file either loads or is refused with
// a reason; nothing crashes.
TEST(BadPath, EveryByteChangeIsHandled) {
  tessary::ModelBuilder b;
  b.AddMaterial("Red", {255, 0, 0, 255});
  b.AddLayer("L");
  tessary::DefinitionDesc& d = b.AddDefinition("D");
  d.entities.AddFace({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  tessary::GroupDesc& g = b.Root().AddGroup("G");
  g.entities.AddBox({0, 0, 0}, {1, 1, 1}).front = "Red";
  g.entities.AddInstance("D");
  b.Root().AddEdge({5, 5, 5}, {6, 6, 6}).layer = "L";
  const std::string text = b.ToJson();
  // Digits, a quote, brackets, a comma, a minus and a letter, to break numbers, strings and
  // structure in turn.
  const char replacements[] = {'0', '9', '"', '[', '}', ',', '-', 'x'};
  int loaded = 0, refused = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    for (char r : replacements) {
      // A replacement equal to the byte already there would leave the file unchanged, so it is
      // skipped.
      if (text[i] == r) continue;
      std::string changed = text;
      changed[i] = r;
      std::string path = WriteFile("mut", changed);
      TSModelRef model = nullptr;
      TSResult result = TSModelCreateFromFileWithStatus(&model, path.c_str(), nullptr);
      // The file is removed before the result is examined, so an assertion failure below leaves
      // nothing behind.
      std::remove(path.c_str());
      // A loaded mutation is walked in full through ReadAll before release. A refused one must
      // give the load-failure code and a message, and the byte and its replacement are reported
      // when it does not.
      if (result == TS_OK) {
        ++loaded;
        TSEntitiesRef root = nullptr;
        TSModelGetEntities(model, &root);
        ReadAll(root);
        TSModelRelease(&model);
      } else {
        ++refused;
        ASSERT_EQ(result, TS_ERROR_LOAD_FAILED);
        ASSERT_STRNE(TessaryStandInLastError(), "") << "byte " << i << " -> " << r;
      }
    }
  }
  // Both outcomes must occur, so the mutations reach the accept path as well as the refusal path.
  EXPECT_GT(loaded, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
