// Models in the common 3-D formats. Each file is opened through the host API,
// whose answers are summed up, and exported through the command-line host;
// an independent VRML reader (Coin) then counts the output's triangles and
// lines and measures its bounding box.
#include <Inventor/SbViewportRegion.h>
#include <Inventor/SoDB.h>
#include <Inventor/SoInput.h>
#include <Inventor/SoPrimitiveVertex.h>
#include <Inventor/VRMLnodes/SoVRMLGroup.h>
#include <Inventor/actions/SoCallbackAction.h>
#include <Inventor/actions/SoGetBoundingBoxAction.h>
#include <Inventor/actions/SoGetPrimitiveCountAction.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "TessaryAPI.h"
#include "tests/common/TempFolder.h"

namespace fs = std::filesystem;
using testing::HasSubstr;

namespace {

// ---- The host API's view ------------------------------------------------------

// Counts over the model's entity lists, each component definition once.
struct Summary {
  std::size_t groups = 0, instances = 0, definitions = 0;
  std::size_t faces = 0, corners = 0;  // corners: vertices of all faces
  std::size_t edges = 0, softEdges = 0, looseEdges = 0;
  bool operator==(const Summary&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Summary& s) {
  return out << "{groups " << s.groups << ", instances " << s.instances << ", definitions "
             << s.definitions << ", faces " << s.faces << ", corners " << s.corners << ", edges "
             << s.edges << ", soft " << s.softEdges << ", loose " << s.looseEdges << "}";
}

template <class Ref, class CountFn, class GetFn>
std::vector<Ref> Fetch(CountFn count, GetFn get) {
  std::size_t n = 0;
  if (count(&n) != TS_OK) return {};
  std::vector<Ref> items(n);
  if (n && get(n, items.data(), &n) != TS_OK) return {};
  items.resize(n);
  return items;
}

void AddList(TSEntitiesRef list, Summary& s) {
  for (TSFaceRef face :
       Fetch<TSFaceRef>([&](std::size_t*n) { return TSEntitiesGetNumFaces(list, n); },
                        [&](std::size_t len, TSFaceRef*out, std::size_t*n) {
                          return TSEntitiesGetFaces(list, len, out, n);
                        })) {
    std::size_t corners = 0;
    TSFaceGetNumVertices(face, &corners);
    ++s.faces;
    s.corners += corners;
  }
  for (TSEdgeRef edge :
       Fetch<TSEdgeRef>([&](std::size_t*n) { return TSEntitiesGetNumEdges(list, false, n); },
                        [&](std::size_t len, TSEdgeRef*out, std::size_t*n) {
                          return TSEntitiesGetEdges(list, false, len, out, n);
                        })) {
    bool soft = false;
    TSEdgeGetSoft(edge, &soft);
    ++s.edges;
    s.softEdges += soft;
  }
  std::size_t loose = 0, instances = 0;
  TSEntitiesGetNumEdges(list, true, &loose);
  TSEntitiesGetNumInstances(list, &instances);
  s.looseEdges += loose;
  s.instances += instances;
  for (TSGroupRef group :
       Fetch<TSGroupRef>([&](std::size_t*n) { return TSEntitiesGetNumGroups(list, n); },
                         [&](std::size_t len, TSGroupRef*out, std::size_t*n) {
                           return TSEntitiesGetGroups(list, len, out, n);
                         })) {
    TSEntitiesRef inner = nullptr;
    ++s.groups;
    if (TSGroupGetEntities(group, &inner) == TS_OK) AddList(inner, s);
  }
}

std::string Text(const std::function<TSResult(TSStringRef)>& get) {
  TSStringRef s = nullptr;
  TSStringCreate(&s);
  std::string text;
  std::size_t length = 0;
  if (get(s) == TS_OK && TSStringGetUTF8Length(s, &length) == TS_OK) {
    text.resize(length + 1);
    TSStringGetUTF8(s, text.size(), text.data(), &length);
    text.resize(length);
  }
  TSStringRelease(&s);
  return text;
}

// A model opened through the host API, released at the end of the scope.
class Opened {
 public:
  explicit Opened(const fs::path& path) {
    result_ = TSModelCreateFromFileWithStatus(&model_, path.c_str(), nullptr);
    error_ = TessaryStandInLastError();
  }
  ~Opened() { Release(); }
  void Release() {
    if (model_) TSModelRelease(&model_);
  }
  TSModelRef get() const { return model_; }
  TSResult result() const { return result_; }
  const std::string& error() const { return error_; }

  Summary Summarize() const {
    Summary s;
    TSEntitiesRef root = nullptr;
    if (TSModelGetEntities(model_, &root) == TS_OK) AddList(root, s);
    for (TSComponentDefinitionRef definition : Fetch<TSComponentDefinitionRef>(
             [&](std::size_t*n) { return TSModelGetNumComponentDefinitions(model_, n); },
             [&](std::size_t len, TSComponentDefinitionRef*out, std::size_t*n) {
               return TSModelGetComponentDefinitions(model_, len, out, n);
             })) {
      TSEntitiesRef list = nullptr;
      ++s.definitions;
      if (TSComponentDefinitionGetEntities(definition, &list) == TS_OK) AddList(list, s);
    }
    return s;
  }
  TSModelUnits Units() const {
    TSModelUnits units = TSModelUnits(-1);
    TSModelGetUnits(model_, &units);
    return units;
  }
  // The file of the first textured face's front material in the root list
  // or in the first definition.
  std::string FirstTextureFile() const {
    std::vector<TSEntitiesRef> lists;
    TSEntitiesRef root = nullptr;
    TSModelGetEntities(model_, &root);
    lists.push_back(root);
    for (TSComponentDefinitionRef d : Fetch<TSComponentDefinitionRef>(
             [&](std::size_t*n) { return TSModelGetNumComponentDefinitions(model_, n); },
             [&](std::size_t len, TSComponentDefinitionRef*out, std::size_t*n) {
               return TSModelGetComponentDefinitions(model_, len, out, n);
             })) {
      TSEntitiesRef list = nullptr;
      TSComponentDefinitionGetEntities(d, &list);
      lists.push_back(list);
    }
    for (TSEntitiesRef list : lists) {
      for (TSFaceRef face :
           Fetch<TSFaceRef>([&](std::size_t*n) { return TSEntitiesGetNumFaces(list, n); },
                            [&](std::size_t len, TSFaceRef*out, std::size_t*n) {
                              return TSEntitiesGetFaces(list, len, out, n);
                            })) {
        TSMaterialRef material = nullptr;
        TSTextureRef texture = nullptr;
        if (TSFaceGetFrontMaterial(face, &material) == TS_OK && material &&
            TSMaterialGetTexture(material, &texture) == TS_OK && texture)
          return Text([&](TSStringRef s) { return TSTextureGetFileName(texture, s); });
      }
    }
    return {};
  }

 private:
  TSModelRef model_ = nullptr;
  TSResult result_ = TS_ERROR_INTERNAL;
  std::string error_;
};

// ---- The exported file, read back --------------------------------------------

struct Scan {
  int triangles = -1, lines = -1;
  SbVec3f min, max;
  bool empty = true;  // no bounding box: nothing drawn
  double area = 0;    // of the triangles, placed
};

void AddTriangleArea(void* area, SoCallbackAction* action, const SoPrimitiveVertex* a,
                     const SoPrimitiveVertex* b, const SoPrimitiveVertex* c) {
  const SbMatrix& placed = action->getModelMatrix();
  SbVec3f p[3];
  placed.multVecMatrix(a->getPoint(), p[0]);
  placed.multVecMatrix(b->getPoint(), p[1]);
  placed.multVecMatrix(c->getPoint(), p[2]);
  *static_cast<double*>(area) += 0.5 * double((p[1] - p[0]).cross(p[2] - p[0]).length());
}

Scan ReadVrml(const fs::path& path) {
  SoDB::init();
  Scan scan;
  SoInput input;
  if (!input.openFile(path.c_str(), TRUE)) return scan;
  SoVRMLGroup* root = SoDB::readAllVRML(&input);
  if (!root) return scan;
  root->ref();
  SoGetPrimitiveCountAction count;
  count.apply(root);
  scan.triangles = count.getTriangleCount();
  scan.lines = count.getLineCount();
  SoGetBoundingBoxAction box(SbViewportRegion(640, 480));
  box.apply(root);
  scan.min = box.getBoundingBox().getMin();
  scan.max = box.getBoundingBox().getMax();
  scan.empty = box.getBoundingBox().isEmpty();
  SoCallbackAction triangles;
  triangles.addTriangleCallback(SoNode::getClassTypeId(), AddTriangleArea, &scan.area);
  triangles.apply(root);
  root->unref();
  return scan;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// For the nodes placed again with USE (appearances aside): how many DEFs
// and how many USEs name them.
std::pair<int, int> ReusedNodes(const std::string& vrml) {
  std::map<std::string, int> uses;
  const std::regex use(R"((appearance )?USE (\w+))"), def(R"(DEF (\w+))");
  for (auto it = std::sregex_iterator(vrml.begin(), vrml.end(), use); it != std::sregex_iterator();
       ++it)
    if (!(*it)[1].matched) ++uses[(*it)[2]];
  int defs = 0, total = 0;
  for (auto it = std::sregex_iterator(vrml.begin(), vrml.end(), def); it != std::sregex_iterator();
       ++it)
    defs += uses.count((*it)[1]) ? 1 : 0;
  for (const auto& [name, n] : uses) total += n;
  return {defs, total};
}

// ---- Small files in each format ---------------------------------------------------

// A 2 x 2 RGB image in PNG.
const std::string kPng(
    "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x02\0\0\0\x02\x08\x02\0\0\0\xfd\xd4\x9as\0\0\0\x12IDATx"
    "\x9c"
    "c\xf8\xcf\xc0\xc0\0\xc2\x0c\xff\x81\0\0\x1f\xee\x05\xfb\x0b\xd9h\x8b\0\0\0\0IEND\xae"
    "B`\x82",
    75);

std::string Base64(const std::string& bytes) {
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t v = std::uint8_t(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= std::uint8_t(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= std::uint8_t(bytes[i + 2]);
    out += digits[v >> 18];
    out += digits[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? digits[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? digits[v & 63] : '=';
  }
  return out;
}

template <class T>
std::string Bytes(std::initializer_list<T> values) {
  std::string out(values.size() * sizeof(T), '\0');
  std::memcpy(out.data(), std::data(values), out.size());
  return out;
}

// A textured unit square (two triangles) used by two nodes, the second moved
// by 2 along x; buffer and image embedded as data.
std::string SharedTileGltf() {
  const std::string buffer = Bytes<float>({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}) +
                             Bytes<float>({0, 0, 1, 0, 1, 1, 0, 1}) +
                             Bytes<std::uint16_t>({0, 1, 2, 0, 2, 3});
  return R"({"asset": {"version": "2.0"}, "scene": 0, "scenes": [{"nodes": [0, 1]}],
 "nodes": [{"name": "Left", "mesh": 0}, {"name": "Right", "mesh": 0, "translation": [2, 0, 0]}],
 "meshes": [{"name": "Tile", "primitives": [{"attributes": {"POSITION": 0, "TEXCOORD_0": 1},
   "indices": 2, "material": 0}]}],
 "materials": [{"name": "Tiled", "pbrMetallicRoughness": {"baseColorTexture": {"index": 0}}}],
 "textures": [{"source": 0}],
 "images": [{"uri": "data:image/png;base64,)" +
         Base64(kPng) + R"("}],
 "buffers": [{"byteLength": 92, "uri": "data:application/octet-stream;base64,)" +
         Base64(buffer) + R"("}],
 "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": 48},
   {"buffer": 0, "byteOffset": 48, "byteLength": 32}, {"buffer": 0, "byteOffset": 80, "byteLength": 12}],
 "accessors": [{"bufferView": 0, "componentType": 5126, "count": 4, "type": "VEC3",
   "min": [0, 0, 0], "max": [1, 1, 0]},
   {"bufferView": 1, "componentType": 5126, "count": 4, "type": "VEC2"},
   {"bufferView": 2, "componentType": 5123, "count": 6, "type": "SCALAR"}]})";
}

// The open side of a 12-sided prism in triangles, with facet normals that
// differ by 30 degrees from side to side.
std::string PrismStl() {
  std::ostringstream out;
  out << std::fixed << "solid prism\n";
  const double step = 2 * M_PI / 12;
  const int triangles[2][3] = {{0, 1, 2}, {0, 2, 3}};
  for (int k = 0; k < 12; ++k) {
    const double a = k * step, b = (k + 1) * step, mid = (k + 0.5) * step;
    const double p[4][3] = {{std::cos(a), std::sin(a), 0},
                            {std::cos(b), std::sin(b), 0},
                            {std::cos(b), std::sin(b), 1},
                            {std::cos(a), std::sin(a), 1}};
    for (const auto& triangle : triangles) {
      out << "facet normal " << std::cos(mid) << " " << std::sin(mid) << " 0\nouter loop\n";
      for (int corner : triangle)
        out << "vertex " << p[corner][0] << " " << p[corner][1] << " " << p[corner][2] << "\n";
      out << "endloop\nendfacet\n";
    }
  }
  out << "endsolid prism\n";
  return out.str();
}

const char* kTexturedObj = R"(mtllib t.mtl
v 0 0 0
v 1 0 0
v 1 1 0
v 0 1 0
v 2 0 0
vt 0 0
vt 1 0
vt 1 1
vt 0 1
o thing
usemtl brick
f 1/1 2/2 3/3 4/4
usemtl red
f 2 5 3
l 1 5 4
)";

const char* kTexturedMtl = R"(newmtl brick
Kd 0.8 0.5 0.3
map_Kd brick.png
newmtl red
Kd 1 0 0
)";

// A square folded 90 degrees along x = 1 whose faces share their normals
// along the fold, and beside it two squares meeting at under 10 degrees
// with a normal of their own each.
const char* kNormalsObj = R"(v 0 0 0
v 1 0 0
v 1 1 0
v 0 1 0
v 1 0 1
v 1 1 1
v 10 0 0
v 11 0 0
v 11 1 0
v 10 1 0
v 12 0 0.17
v 12 1 0.17
vn 0 0 1
vn 0.7071 0 0.7071
vn 1 0 0
vn -0.168 0 0.986
f 1//1 2//2 3//2 4//1
f 3//2 2//2 5//3 6//3
f 7//1 8//1 9//1 10//1
f 8//4 11//4 12//4 9//4
)";

// A square; a polygon that passes vertex 0 twice (two triangles); a face
// with a repeated vertex and one without area, both dropped; and a triangle
// whose corner 9 lies on vertex 2 and so shares the square's edge.
const char* kPolygonsPly = R"(ply
format ascii 1.0
element vertex 10
property float x
property float y
property float z
element face 5
property list uchar int vertex_indices
end_header
0 0 0
1 0 0
1 1 0
0 1 0
-1 0 0
-1 -1 0
0 -2 0
1 -2 0
2 0 0
1 1 0
4 0 1 2 3
6 0 4 5 0 6 7
3 1 1 2
3 0 1 8
3 1 8 9
)";

// A 10 x 10 square in centimetres, moved 5 along x, and a camera 50 back
// and 20 up turned to look along +y.
const char* kCameraDae = R"(<?xml version="1.0" encoding="utf-8"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
  <asset><unit name="centimeter" meter="0.01"/><up_axis>Z_UP</up_axis></asset>
  <library_cameras>
    <camera id="cam" name="Front"><optics><technique_common><perspective>
      <xfov>60</xfov><aspect_ratio>1.5</aspect_ratio><znear>0.1</znear><zfar>100</zfar>
    </perspective></technique_common></optics></camera>
  </library_cameras>
  <library_geometries>
    <geometry id="quad" name="Quad"><mesh>
      <source id="quad-pos"><float_array id="quad-pos-a" count="12">0 0 0 10 0 0 10 10 0 0 10 0</float_array>
        <technique_common><accessor source="#quad-pos-a" count="4" stride="3">
          <param name="X" type="float"/><param name="Y" type="float"/><param name="Z" type="float"/>
        </accessor></technique_common></source>
      <vertices id="quad-v"><input semantic="POSITION" source="#quad-pos"/></vertices>
      <polylist count="1"><input semantic="VERTEX" source="#quad-v" offset="0"/><vcount>4</vcount><p>0 1 2 3</p></polylist>
    </mesh></geometry>
  </library_geometries>
  <library_visual_scenes>
    <visual_scene id="scene">
      <node id="n-quad" name="QuadNode"><translate>5 0 0</translate><instance_geometry url="#quad"/></node>
      <node id="n-cam" name="CamNode"><translate>0 -50 20</translate><rotate>1 0 0 90</rotate>
        <instance_camera url="#cam"/></node>
    </visual_scene>
  </library_visual_scenes>
  <scene><instance_visual_scene url="#scene"/></scene>
</COLLADA>
)";

class ImporterTest : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "prefs");
    fs::create_directories(dir_ / "out");
  }

  fs::path Write(const std::string& name, const std::string& content) {
    std::ofstream(dir_ / name, std::ios::binary) << content;
    return dir_ / name;
  }

  // Exports the model to out/<stem>.wrl with the command-line host; the
  // exit status.
  int Export(const fs::path& model, const std::string& options = "--no-double-sided") {
    output_ = dir_ / "out" / (model.stem().string() + ".wrl");
    const std::string command = "cd '" + dir_.string() + "' && LANG=C TESSARY_CONFIG_HOME='" +
                                (dir_ / "prefs").string() +
                                "' '" TSY_BINARY_DIR "/bin/tessary' export --no-dialog " + options +
                                " '" + model.string() + "' '" + output_.string() + "' > log 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Log() const { return ReadFile(dir_ / "log"); }

  const tsy_test::TempFolder folder_{"tsy-importer"};
  const fs::path dir_ = folder_.path();
  fs::path output_;
};

TEST_F(ImporterTest, BunnyExportsWithItsTrianglesBoundsAndCreases) {
  const fs::path bunny = fs::path(TSY_SOURCE_DIR) / "tests/importer/data/bunny.ply";
  {
    Opened model(bunny);
    ASSERT_EQ(model.result(), TS_OK) << model.error();
    // A closed surface: every edge between two faces, those that bend by
    // less than the crease angle smooth.
    Summary expected;
    expected.faces = 3674;
    expected.corners = 3 * 3674;
    expected.edges = 5511;
    expected.softEdges = 5511 - 249;
    EXPECT_EQ(model.Summarize(), expected);
    EXPECT_EQ(model.Units(), TSModelUnits_Inches);  // PLY tells no unit
  }
  ASSERT_EQ(Export(bunny), 0) << Log();
  const Scan scan = ReadVrml(output_);
  EXPECT_EQ(scan.triangles, 3674);
  EXPECT_EQ(scan.lines, 249);
  const float low[3] = {-4.958475f, -0.003149f, -3.729833f},
              high[3] = {4.94885f, 9.654748f, 3.810639f};
  for (int axis = 0; axis < 3; ++axis) {
    // The output keeps 3 decimals.
    EXPECT_NEAR(scan.min[axis], low[axis], 6e-4) << "axis " << axis;
    EXPECT_NEAR(scan.max[axis], high[axis], 6e-4) << "axis " << axis;
  }
}

struct SmallFile {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;  // the model file first
  Summary summary;
  int triangles, lines;  // in the export, one side of each face
};

// The importer reads plain binary PLY files itself: the bunny exports to
// the same document as its text twin, which the import library reads.
TEST_F(ImporterTest, BinaryPlyExportsAsItsTextTwin) {
  const std::string binary = ReadFile(fs::path(TSY_SOURCE_DIR) / "tests/importer/data/bunny.ply");
  const std::size_t vertices = 1839, faces = 3674;
  const std::size_t body = binary.find("end_header\n") + 11;
  ASSERT_EQ(binary.size(), body + vertices * 12 + faces * 13);
  std::string text = binary.substr(0, body);
  text.replace(text.find("binary_little_endian"), 20, "ascii");
  const char* at = binary.data() + body;
  char number[32];
  for (std::size_t v = 0; v < vertices * 3; ++v, at += 4) {
    float value = 0;
    std::memcpy(&value, at, 4);
    std::snprintf(number, sizeof number, "%.9g", value);
    text += number;
    text += v % 3 == 2 ? "\n" : " ";
  }
  for (std::size_t f = 0; f < faces; ++f, at += 13) {
    std::int32_t corner[3];
    std::memcpy(corner, at + 1, 12);
    ASSERT_EQ(at[0], 3);
    text += "3 " + std::to_string(corner[0]) + " " + std::to_string(corner[1]) + " " + std::to_string(corner[2]) + "\n";
  }
  for (const std::string options : {"--double-sided", "--compact"}) {
    SCOPED_TRACE(options);
    ASSERT_EQ(Export(Write("binary.ply", binary), options), 0) << Log();
    const std::string fromBinary = ReadFile(output_);
    ASSERT_EQ(Export(Write("text.ply", text), options), 0) << Log();
    EXPECT_EQ(ReadFile(output_), fromBinary);
    EXPECT_NE(fromBinary.find("IndexedFaceSet"), std::string::npos);
  }
}

Summary Counts(std::size_t groups, std::size_t instances, std::size_t definitions,
               std::size_t faces, std::size_t corners, std::size_t edges, std::size_t soft,
               std::size_t loose) {
  return Summary{groups, instances, definitions, faces, corners, edges, soft, loose};
}

void PrintTo(const SmallFile& file, std::ostream* out) { *out << file.name; }

class SmallFiles : public ImporterTest, public testing::WithParamInterface<SmallFile> {};

TEST_P(SmallFiles, OpenAndExportAsExpected) {
  const SmallFile& file = GetParam();
  fs::path model;
  for (const auto& [name, content] : file.files) {
    const fs::path written = Write(name, content);
    if (model.empty()) model = written;
  }
  {
    Opened opened(model);
    ASSERT_EQ(opened.result(), TS_OK) << opened.error();
    EXPECT_EQ(opened.Summarize(), file.summary);
  }
  ASSERT_EQ(Export(model), 0) << Log();
  const Scan scan = ReadVrml(output_);
  EXPECT_EQ(scan.triangles, file.triangles);
  EXPECT_EQ(scan.lines, file.lines);
}

// Columns of Counts: groups, instances, definitions, faces, corners, edges,
// soft edges, loose edges.
const SmallFile kSmallFiles[] = {
    // A textured square and a red triangle sharing a smooth edge, two
    // line segments.
    {"ObjWithMaterialsAndLines",
     {{"t.obj", kTexturedObj}, {"t.mtl", kTexturedMtl}, {"brick.png", kPng}},
     Counts(1, 0, 0, 2, 7, 8, 1, 2),
     3,
     7},
    // One mesh used by two nodes: one definition, two instances.
    {"GltfSharedMesh", {{"tile.gltf", SharedTileGltf()}}, Counts(0, 2, 1, 2, 6, 5, 1, 0), 4, 8},
    {"ColladaQuad", {{"cam.dae", kCameraDae}}, Counts(1, 0, 0, 1, 4, 4, 0, 0), 2, 4},
    // Facet normals say nothing of smoothness: the 30-degree bends are
    // smooth, only the two rims stay.
    {"StlPrism", {{"prism.stl", PrismStl()}}, Counts(1, 0, 0, 24, 72, 48, 24, 0), 24, 24},
    {"PlyPolygons", {{"polygons.ply", kPolygonsPly}}, Counts(0, 0, 0, 4, 13, 12, 1, 0), 5, 11},
    // Shared normals smooth a right angle; normals of their own keep a
    // shallow bend sharp.
    {"ObjNormals", {{"normals.obj", kNormalsObj}}, Counts(1, 0, 0, 4, 16, 14, 1, 0), 8, 13},
};

INSTANTIATE_TEST_SUITE_P(Formats, SmallFiles, testing::ValuesIn(kSmallFiles),
                         [](const testing::TestParamInfo<SmallFile>& info) {
                           return info.param.name;
                         });

// ---- Placement: area and bounds against figures worked out by hand ----------------

// The corners of a 4 x 4 square at the origin and of a 2 x 2 square in its
// middle, counterclockwise from their lower left (1 to 4, 5 to 8).
const std::string kSquares = "v 0 0 0\nv 4 0 0\nv 4 4 0\nv 0 4 0\nv 1 1 0\nv 3 1 0\nv 3 3 0\nv 1 3 0\n";

// A unit square (two triangles) as glTF data.
std::string SquareBufferUri() {
  return "data:application/octet-stream;base64," +
         Base64(Bytes<float>({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}) + Bytes<std::uint16_t>({0, 1, 2, 0, 2, 3}));
}

// A car of two wheels: the unit square used by "Left", moved 3 along y, and
// by "Right", moved 5 along x and turned 90 degrees about x; both under
// "Car", scaled by 2, turned 90 degrees about z and moved 10 along x. Scale,
// then turn, then move, child before parent, puts Left at x 2..4, y 0..2
// and Right at x 10, y 10..12, z 0..2.
const char* kHalfTurn = "0.70710678";
// With a camera, "CamNode" moved 30 along z places "FrontCam", 0.8 radians
// high.
std::string CarGltf2(bool camera = false) {
  return std::string(R"({"asset": {"version": "2.0"}, "scene": 0, "scenes": [{"nodes": [0)") +
         (camera ? R"(, 3]}], "cameras": [{"name": "FrontCam", "type": "perspective",
   "perspective": {"yfov": 0.8, "aspectRatio": 1.5, "znear": 0.1}}],)"
                 : "]}],") +
         R"(
 "nodes": [{"name": "Car", "children": [1, 2], "translation": [10, 0, 0], "rotation": [0, 0, )" +
         kHalfTurn + ", " + kHalfTurn + R"(], "scale": [2, 2, 2]},
   {"name": "Left", "mesh": 0, "translation": [0, 3, 0]},
   {"name": "Right", "mesh": 0, "translation": [5, 0, 0], "rotation": [)" +
         kHalfTurn + ", 0, 0, " + kHalfTurn + R"(]})" +
         (camera ? R"(, {"name": "CamNode", "camera": 0, "translation": [0, 0, 30]})" : "") + R"(],
 "meshes": [{"name": "Wheel", "primitives": [{"attributes": {"POSITION": 0}, "indices": 1}]}],
 "buffers": [{"byteLength": 60, "uri": ")" + SquareBufferUri() + R"("}],
 "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": 48},
   {"buffer": 0, "byteOffset": 48, "byteLength": 12}],
 "accessors": [{"bufferView": 0, "componentType": 5126, "count": 4, "type": "VEC3",
   "min": [0, 0, 0], "max": [1, 1, 0]},
   {"bufferView": 1, "componentType": 5123, "count": 6, "type": "SCALAR"}]})";
}

// The same car in glTF 1.0, whose parts are named by id; the nodes carry
// names of their own.
std::string CarGltf1(bool camera = false) {
  return std::string(R"({"asset": {"version": "1.0"}, "scene": "s", "scenes": {"s": {"nodes": ["car")") +
         (camera ? R"(, "cam"]}}, "cameras": {"front": {"name": "FrontCam", "type": "perspective",
   "perspective": {"yfov": 0.8, "aspectRatio": 1.5, "znear": 0.1, "zfar": 100}}},
 "nodes": {"cam": {"name": "CamNode", "camera": "front", "translation": [0, 0, 30]},)"
                 : R"(]}},
 "nodes": {)") +
         R"("car": {"name": "Car", "children": ["left", "right"], "translation": [10, 0, 0],
     "rotation": [0, 0, )" +
         kHalfTurn + ", " + kHalfTurn + R"(], "scale": [2, 2, 2]},
   "left": {"name": "Left", "meshes": ["wheel"], "translation": [0, 3, 0]},
   "right": {"name": "Right", "meshes": ["wheel"], "translation": [5, 0, 0], "rotation": [)" +
         kHalfTurn + ", 0, 0, " + kHalfTurn + R"(]}},
 "meshes": {"wheel": {"name": "Wheel", "primitives": [{"attributes": {"POSITION": "position"},
   "indices": "index", "mode": 4, "material": "grey"}]}},
 "materials": {"grey": {"name": "Grey", "values": {"diffuse": [0.5, 0.5, 0.5, 1]}}},
 "buffers": {"data": {"byteLength": 60, "uri": ")" + SquareBufferUri() + R"("}},
 "bufferViews": {"positions": {"buffer": "data", "byteOffset": 0, "byteLength": 48},
   "indices": {"buffer": "data", "byteOffset": 48, "byteLength": 12}},
 "accessors": {"position": {"bufferView": "positions", "byteOffset": 0, "componentType": 5126,
     "count": 4, "type": "VEC3"},
   "index": {"bufferView": "indices", "byteOffset": 0, "componentType": 5123, "count": 6,
     "type": "SCALAR"}}})";
}

// The same car in COLLADA, whose transforms apply in the order written.
const char* kCarDae = R"(<?xml version="1.0" encoding="utf-8"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
  <asset><up_axis>Y_UP</up_axis></asset>
  <library_geometries>
    <geometry id="wheel" name="Wheel"><mesh>
      <source id="p"><float_array id="pa" count="12">0 0 0 1 0 0 1 1 0 0 1 0</float_array>
        <technique_common><accessor source="#pa" count="4" stride="3">
          <param name="X" type="float"/><param name="Y" type="float"/><param name="Z" type="float"/>
        </accessor></technique_common></source>
      <vertices id="v"><input semantic="POSITION" source="#p"/></vertices>
      <triangles count="2"><input semantic="VERTEX" source="#v" offset="0"/><p>0 1 2 0 2 3</p></triangles>
    </mesh></geometry>
  </library_geometries>
  <library_visual_scenes>
    <visual_scene id="s">
      <node id="car" name="Car"><translate>10 0 0</translate><rotate>0 0 1 90</rotate><scale>2 2 2</scale>
        <node id="left" name="Left"><translate>0 3 0</translate><instance_geometry url="#wheel"/></node>
        <node id="right" name="Right"><translate>5 0 0</translate><rotate>1 0 0 90</rotate>
          <instance_geometry url="#wheel"/></node>
      </node>
    </visual_scene>
  </library_visual_scenes>
  <scene><instance_visual_scene url="#s"/></scene>
</COLLADA>
)";

// Three cameras and nothing else.
const char* kCamerasDae = R"(<?xml version="1.0" encoding="utf-8"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
  <asset><up_axis>Y_UP</up_axis></asset>
  <library_cameras>
    <camera id="c1" name="FrontCam"><optics><technique_common><perspective>
      <yfov>40</yfov><znear>0.1</znear><zfar>100</zfar></perspective></technique_common></optics></camera>
    <camera id="c2" name="SideCam"><optics><technique_common><perspective>
      <xfov>60</xfov><aspect_ratio>1.5</aspect_ratio><znear>0.1</znear><zfar>100</zfar></perspective></technique_common></optics></camera>
    <camera id="c3" name="TopCam"><optics><technique_common><orthographic>
      <ymag>5</ymag><znear>0.1</znear><zfar>100</zfar></orthographic></technique_common></optics></camera>
  </library_cameras>
  <library_visual_scenes>
    <visual_scene id="s">
      <node id="n1" name="Front"><translate>0 0 10</translate><instance_camera url="#c1"/></node>
      <node id="n2" name="Side"><translate>10 0 0</translate><rotate>0 1 0 90</rotate><instance_camera url="#c2"/></node>
      <node id="n3" name="Top"><translate>0 10 0</translate><rotate>1 0 0 -90</rotate><instance_camera url="#c3"/></node>
    </visual_scene>
  </library_visual_scenes>
  <scene><instance_visual_scene url="#s"/></scene>
</COLLADA>
)";

struct PlacedFile {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;  // the model file first
  double area;                     // of the export's triangles, one side of each face
  std::array<float, 3> low, high;  // its bounding box; none when the area is 0
};

void PrintTo(const PlacedFile& file, std::ostream* out) { *out << file.name; }

class PlacedFiles : public ImporterTest, public testing::WithParamInterface<PlacedFile> {};

TEST_P(PlacedFiles, CoverTheirAreaWithinTheirBounds) {
  const PlacedFile& file = GetParam();
  fs::path model;
  for (const auto& [name, content] : file.files) {
    const fs::path written = Write(name, content);
    if (model.empty()) model = written;
  }
  ASSERT_EQ(Export(model), 0) << Log();
  const Scan scan = ReadVrml(output_);
  ASSERT_GE(scan.triangles, 0) << "unreadable output";
  EXPECT_NEAR(scan.area, file.area, 1e-4);
  if (file.area == 0) {
    EXPECT_EQ(scan.triangles, 0);
    EXPECT_EQ(scan.lines, 0);
    EXPECT_TRUE(scan.empty);
    return;
  }
  for (int axis = 0; axis < 3; ++axis) {
    EXPECT_NEAR(scan.min[axis], file.low[axis], 1e-4) << "axis " << axis;
    EXPECT_NEAR(scan.max[axis], file.high[axis], 1e-4) << "axis " << axis;
  }
}

const PlacedFile kPlacedFiles[] = {
    // One polygon running round the big square, in to the small one along
    // a bridge, round it the other way and back: a ring of area 16 - 4,
    // not two discs (20).
    {"ObjKeyholeRing", {{"ring.obj", kSquares + "f 1 2 3 4 1 5 8 7 6 5\n"}}, 12, {0, 0, 0}, {4, 4, 0}},
    // The inner loop turning the same way still cuts a hole.
    {"ObjKeyholeTurnedAlike", {{"ring.obj", kSquares + "f 1 2 3 4 1 5 6 7 8 5\n"}}, 12, {0, 0, 0}, {4, 4, 0}},
    // A hole reaching the outer loop at its corner: the notch 1 5 8 7 6 has
    // area 5.
    {"ObjHoleAtACorner", {{"ring.obj", kSquares + "f 1 2 3 4 1 5 8 7 6\n"}}, 11, {0, 0, 0}, {4, 4, 0}},
    // Loops that meet at a corner, neither in the other: two faces.
    {"ObjLoopsMeetingAtACorner", {{"two.obj", kSquares + "v -2 -2 0\nv 0 -2 0\nf 1 2 3 4 1 9 10\n"}},
     18, {-2, -2, 0}, {4, 4, 0}},
    {"Gltf2Hierarchy", {{"car.gltf", CarGltf2()}}, 8, {2, 0, 0}, {10, 12, 2}},
    {"Gltf1Hierarchy", {{"car.gltf", CarGltf1()}}, 8, {2, 0, 0}, {10, 12, 2}},
    {"ColladaHierarchy", {{"car.dae", kCarDae}}, 8, {2, 0, 0}, {10, 12, 2}},
    // No stand-in shapes for what has none.
    {"ColladaCamerasOnly", {{"cameras.dae", kCamerasDae}}, 0, {}, {}},
};

INSTANTIATE_TEST_SUITE_P(Import, PlacedFiles, testing::ValuesIn(kPlacedFiles),
                         [](const testing::TestParamInfo<PlacedFile>& info) {
                           return info.param.name;
                         });

// ---- What the host model holds ---------------------------------------------------

struct Viewed {
  std::string name;
  bool perspective;
  double angle;  // perspective: vertical, degrees; else the view height
  std::array<double, 3> eye, target;
};

struct CameraFile {
  const char* name;
  const char* file;
  std::string content;
  std::vector<Viewed> scenes;
};

void PrintTo(const CameraFile& file, std::ostream* out) { *out << file.name; }

class CameraFiles : public ImporterTest, public testing::WithParamInterface<CameraFile> {};

// Each camera is a scene of its own name, placed by its node, with the
// angle or height the file gives; the first is also the model's camera.
TEST_P(CameraFiles, KeepTheirNamesPlacesAndAngles) {
  const CameraFile& file = GetParam();
  Opened opened(Write(file.file, file.content));
  ASSERT_EQ(opened.result(), TS_OK) << opened.error();
  std::vector<TSSceneRef> scenes =
      Fetch<TSSceneRef>([&](std::size_t* n) { return TSModelGetNumScenes(opened.get(), n); },
                        [&](std::size_t len, TSSceneRef* out, std::size_t* n) {
                          return TSModelGetScenes(opened.get(), len, out, n);
                        });
  ASSERT_EQ(scenes.size(), file.scenes.size());
  TSCameraRef modelCamera = nullptr;
  ASSERT_EQ(TSModelGetCamera(opened.get(), &modelCamera), TS_OK);
  for (std::size_t i = 0; i < scenes.size(); ++i) {
    const Viewed& want = file.scenes[i];
    SCOPED_TRACE(want.name);
    EXPECT_EQ(Text([&](TSStringRef s) { return TSSceneGetName(scenes[i], s); }), want.name);
    TSCameraRef camera = nullptr;
    ASSERT_EQ(TSSceneGetCamera(scenes[i], &camera), TS_OK);
    for (TSCameraRef c : i == 0 ? std::vector{camera, modelCamera} : std::vector{camera}) {
      TSPoint3D eye{}, target{};
      TSVector3D up{};
      ASSERT_EQ(TSCameraGetOrientation(c, &eye, &target, &up), TS_OK);
      const double got[6] = {eye.x, eye.y, eye.z, target.x, target.y, target.z};
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(got[k], want.eye[k], 1e-4) << k;
        EXPECT_NEAR(got[3 + k], want.target[k], 1e-4) << k;
      }
      bool perspective = false;
      double angle = 0;
      ASSERT_EQ(TSCameraGetPerspective(c, &perspective), TS_OK);
      EXPECT_EQ(perspective, want.perspective);
      ASSERT_EQ(perspective ? TSCameraGetPerspectiveFrustumFOV(c, &angle)
                            : TSCameraGetOrthographicFrustumHeight(c, &angle),
                TS_OK);
      EXPECT_NEAR(angle, want.angle, 1e-3);
    }
  }
}

// A glTF document whose buffer is the unit square as a binary file: the
// document, then the square's data in a chunk of its own.
std::string Glb(std::string json) {
  const std::string uri = R"(, "uri": ")" + SquareBufferUri() + "\"";
  json.erase(json.find(uri), uri.size());
  json.append((4 - json.size() % 4) % 4, ' ');
  const std::string data = Bytes<float>({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}) +
                           Bytes<std::uint16_t>({0, 1, 2, 0, 2, 3});
  const auto size = [](std::size_t n) { return std::uint32_t(n); };
  return "glTF" + Bytes<std::uint32_t>({2, size(28 + json.size() + data.size()), size(json.size())}) + "JSON" +
         json + Bytes<std::uint32_t>({size(data.size())}) + std::string("BIN\0", 4) + data;
}

const double kDegrees = 180 / M_PI;
const CameraFile kCameraFiles[] = {
    // 60 degrees across at 3:2 is 42.10 degrees high; "ymag" is half the
    // height.
    {"Collada",
     "cameras.dae",
     kCamerasDae,
     {{"FrontCam", true, 40, {0, 0, 10}, {0, 0, 9}},
      {"SideCam", true, 2 * std::atan(std::tan(M_PI / 6) / 1.5) * kDegrees, {10, 0, 0}, {9, 0, 0}},
      {"TopCam", false, 10, {0, 10, 0}, {0, 9, 0}}}},
    {"Gltf2", "car.gltf", CarGltf2(true), {{"FrontCam", true, 0.8 * kDegrees, {0, 0, 30}, {0, 0, 29}}}},
    {"Gltf1", "car.gltf", CarGltf1(true), {{"FrontCam", true, 0.8 * kDegrees, {0, 0, 30}, {0, 0, 29}}}},
    {"Glb", "car.glb", Glb(CarGltf2(true)), {{"FrontCam", true, 0.8 * kDegrees, {0, 0, 30}, {0, 0, 29}}}},
};

INSTANTIATE_TEST_SUITE_P(Import, CameraFiles, testing::ValuesIn(kCameraFiles),
                         [](const testing::TestParamInfo<CameraFile>& info) {
                           return info.param.name;
                         });

// A file without cameras is shown whole: every corner of its box (worked
// out by hand) lies in the model camera's view, and the farthest fills at
// least half of it, not a speck. It looks along the box's thinnest axis,
// as the file draws it, a little from above (or from the front, when
// looking down): a ring standing upright is seen face on, not edge on.
TEST_F(ImporterTest, ModelWithoutCameraIsFramed) {
  std::string quad = kCameraDae;  // drawn z-up, its camera taken out
  const std::size_t cameraNode = quad.find("<node id=\"n-cam\"");
  quad.erase(cameraNode, quad.find("</node>", cameraNode) + 7 - cameraNode);
  const struct {
    const char* file;
    std::string content;
    std::array<double, 3> low, high;
    int along;  // the axis the view runs most along, towards -infinity
    bool zUp = false;
  } cases[] = {
      {"ring.obj", kSquares + "f 1 2 3 4 1 5 8 7 6 5\n", {0, 0, 0}, {4, 4, 0}, 2},
      {"car.gltf", CarGltf2(), {2, 0, 0}, {10, 12, 2}, 2},
      {"quad.dae", quad, {5, 0, 0}, {15, 10, 0}, 2, true},
      // The ring upright across the view of the front, and lying flat.
      {"side.obj", std::regex_replace(kSquares, std::regex("v (\\d) (\\d) 0"), "v 0 $2 $1") + "f 1 2 3 4 1 5 8 7 6 5\n",
       {0, 0, 0}, {0, 4, 4}, 0},
      {"flat.obj", std::regex_replace(kSquares, std::regex("v (\\d) (\\d) 0"), "v $1 0 $2") + "f 1 2 3 4 1 5 8 7 6 5\n",
       {0, 0, 0}, {4, 0, 4}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Opened opened(Write(c.file, c.content));
    ASSERT_EQ(opened.result(), TS_OK) << opened.error();
    std::size_t scenes = 1;
    ASSERT_EQ(TSModelGetNumScenes(opened.get(), &scenes), TS_OK);
    EXPECT_EQ(scenes, 0u);
    TSCameraRef camera = nullptr;
    ASSERT_EQ(TSModelGetCamera(opened.get(), &camera), TS_OK);
    TSPoint3D eye{}, target{};
    TSVector3D up{};
    double fov = 0;
    ASSERT_EQ(TSCameraGetOrientation(camera, &eye, &target, &up), TS_OK);
    ASSERT_EQ(TSCameraGetPerspectiveFrustumFOV(camera, &fov), TS_OK);
    EXPECT_NEAR(c.zUp ? up.z : up.y, 1, 1e-9) << "up as the file draws it";
    const double axis[3] = {target.x - eye.x, target.y - eye.y, target.z - eye.z};
    const double axisLength = std::hypot(axis[0], axis[1], axis[2]);
    for (int k = 0; k < 3; ++k)
      if (k != c.along) {
        EXPECT_LT(std::abs(axis[k]), -axis[c.along]) << "axis " << k;
      }
    EXPECT_GT(-axis[c.along], 0.8 * axisLength);
    double widest = 0;
    for (int corner = 0; corner < 8; ++corner) {
      const double p[3] = {(corner & 1 ? c.high : c.low)[0] - eye.x, (corner & 2 ? c.high : c.low)[1] - eye.y,
                           (corner & 4 ? c.high : c.low)[2] - eye.z};
      const double cosine = (p[0] * axis[0] + p[1] * axis[1] + p[2] * axis[2]) /
                            (axisLength * std::hypot(p[0], p[1], p[2]));
      widest = std::max(widest, std::acos(std::min(1.0, cosine)) * kDegrees);
    }
    EXPECT_LE(widest, fov / 2);
    EXPECT_GE(widest, fov / 4);
  }
}

// Material transparency, as each format states it, reaches the model.
TEST_F(ImporterTest, TransparencyReachesTheMaterials) {
  Write("glass.mtl", "newmtl Glass\nKd 0 0 1\nd 0.25\nnewmtl Smoke\nKd 1 0 0\nTr 0.6\nnewmtl Stone\nKd 1 1 0\n");
  Write("glass.obj",
        "mtllib glass.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nusemtl Glass\nf 1 2 3\nusemtl Smoke\nf 2 4 3\n"
        "usemtl Stone\nf 1 3 2\n");
  const auto materials = [](const char* mode) {
    return std::string(R"("materials": [{"name": "Tinted", "alphaMode": ")") + mode +
           R"(", "pbrMetallicRoughness": {"baseColorFactor": [0, 0, 1, 0.25]}}])";
  };
  const auto tile = [&](const char* mode) {
    std::string gltf = CarGltf2();
    gltf.replace(gltf.find(R"("indices": 1})"), 13, R"("indices": 1, "material": 0})");
    return gltf.replace(gltf.rfind('}'), 1, ", " + materials(mode) + "}");
  };
  Write("blend.gltf", tile("BLEND"));
  Write("opaque.gltf", tile("OPAQUE"));
  const struct {
    const char* file;
    const char* material;
    bool useOpacity;
    double opacity;
  } cases[] = {
      {"glass.obj", "Glass", true, 0.25},  // d: opacity
      {"glass.obj", "Smoke", true, 0.4},   // Tr: transparency
      {"glass.obj", "Stone", false, 1},
      {"blend.gltf", "Tinted", true, 0.25},
      {"opaque.gltf", "Tinted", false, 1},  // an opaque material's alpha is not used
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.material);
    Opened opened(dir_ / c.file);
    ASSERT_EQ(opened.result(), TS_OK) << opened.error();
    bool found = false;
    for (TSMaterialRef material :
         Fetch<TSMaterialRef>([&](std::size_t* n) { return TSModelGetNumMaterials(opened.get(), n); },
                              [&](std::size_t len, TSMaterialRef* out, std::size_t* n) {
                                return TSModelGetMaterials(opened.get(), len, out, n);
                              })) {
      if (Text([&](TSStringRef s) { return TSMaterialGetName(material, s); }) != c.material) continue;
      found = true;
      bool use = !c.useOpacity;
      double opacity = 0;
      ASSERT_EQ(TSMaterialGetUseOpacity(material, &use), TS_OK);
      ASSERT_EQ(TSMaterialGetOpacity(material, &opacity), TS_OK);
      EXPECT_EQ(use, c.useOpacity);
      EXPECT_NEAR(opacity, c.opacity, 1e-6);
    }
    EXPECT_TRUE(found);
  }
}

// The names of groups and instances as the file gives them, in either
// glTF version (version 1 names its parts by id as well) and in COLLADA.
TEST_F(ImporterTest, GroupsAndInstancesKeepTheirNames) {
  const std::pair<const char*, std::string> cars[] = {
      {"car.gltf", CarGltf2()}, {"car1.gltf", CarGltf1()}, {"car.dae", kCarDae}};
  for (const auto& [file, car] : cars) {
    SCOPED_TRACE(file);
    Opened opened(Write(file, car));
    ASSERT_EQ(opened.result(), TS_OK) << opened.error();
    std::vector<std::string> names;
    std::vector<TSEntitiesRef> lists(1);
    ASSERT_EQ(TSModelGetEntities(opened.get(), &lists[0]), TS_OK);
    while (!lists.empty()) {
      const TSEntitiesRef list = lists.back();
      lists.pop_back();
      for (TSGroupRef group :
           Fetch<TSGroupRef>([&](std::size_t* n) { return TSEntitiesGetNumGroups(list, n); },
                             [&](std::size_t len, TSGroupRef* out, std::size_t* n) {
                               return TSEntitiesGetGroups(list, len, out, n);
                             })) {
        names.push_back("group " + Text([&](TSStringRef s) { return TSGroupGetName(group, s); }));
        TSEntitiesRef inner = nullptr;
        if (TSGroupGetEntities(group, &inner) == TS_OK) lists.push_back(inner);
      }
      for (TSComponentInstanceRef instance : Fetch<TSComponentInstanceRef>(
               [&](std::size_t* n) { return TSEntitiesGetNumInstances(list, n); },
               [&](std::size_t len, TSComponentInstanceRef* out, std::size_t* n) {
                 return TSEntitiesGetInstances(list, len, out, n);
               }))
        names.push_back("instance " +
                        Text([&](TSStringRef s) { return TSComponentInstanceGetName(instance, s); }));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"group Car", "instance Left", "instance Right"}));
  }
}

TEST_F(ImporterTest, TexturedObjWritesItsImageBesideTheOutput) {
  Write("t.mtl", kTexturedMtl);
  Write("brick.png", kPng);
  ASSERT_EQ(Export(Write("t.obj", kTexturedObj)), 0) << Log();
  const std::string vrml = ReadFile(output_);
  std::smatch url;
  ASSERT_TRUE(
      std::regex_search(vrml, url, std::regex(R"re(ImageTexture \{\s*url \["([^"]+)"\])re")));
  EXPECT_EQ(ReadFile(output_.parent_path() / url[1].str()), kPng);
}

// The texture coordinates a file gives each corner come back there, on both
// sides: the textured square's corner (x, y) has (x, y) from the file.
TEST_F(ImporterTest, ImportedTextureCoordinatesComeBackAtTheirCorners) {
  Write("t.mtl", kTexturedMtl);
  Write("brick.png", kPng);
  Opened opened(Write("t.obj", kTexturedObj));
  ASSERT_EQ(opened.result(), TS_OK) << opened.error();
  // The object's faces, in the group it makes.
  TSEntitiesRef root = nullptr, thing = nullptr;
  ASSERT_EQ(TSModelGetEntities(opened.get(), &root), TS_OK);
  const std::vector<TSGroupRef> groups =
      Fetch<TSGroupRef>([&](std::size_t* n) { return TSEntitiesGetNumGroups(root, n); },
                        [&](std::size_t len, TSGroupRef* out, std::size_t* n) {
                          return TSEntitiesGetGroups(root, len, out, n);
                        });
  ASSERT_EQ(groups.size(), 1u);
  ASSERT_EQ(TSGroupGetEntities(groups[0], &thing), TS_OK);
  const std::vector<TSFaceRef> faces =
      Fetch<TSFaceRef>([&](std::size_t* n) { return TSEntitiesGetNumFaces(thing, n); },
                       [&](std::size_t len, TSFaceRef* out, std::size_t* n) {
                         return TSEntitiesGetFaces(thing, len, out, n);
                       });
  ASSERT_EQ(faces.size(), 2u);
  const std::vector<TSVertexRef> corners =
      Fetch<TSVertexRef>([&](std::size_t* n) { return TSFaceGetNumVertices(faces[0], n); },
                         [&](std::size_t len, TSVertexRef* out, std::size_t* n) {
                           return TSFaceGetVertices(faces[0], len, out, n);
                         });
  ASSERT_EQ(corners.size(), 4u);
  TSTextureWriterRef writer = nullptr;
  TSUVHelperRef uv = nullptr;
  ASSERT_EQ(TSTextureWriterCreate(&writer), TS_OK);
  ASSERT_EQ(TSFaceGetUVHelper(faces[0], true, true, writer, &uv), TS_OK);
  for (TSVertexRef corner : corners) {
    TSPoint3D p{};
    ASSERT_EQ(TSVertexGetPosition(corner, &p), TS_OK);
    TSUVQ front{}, back{};
    ASSERT_EQ(TSUVHelperGetFrontUVQ(uv, &p, &front), TS_OK);
    ASSERT_EQ(TSUVHelperGetBackUVQ(uv, &p, &back), TS_OK);
    for (const TSUVQ& got : {front, back}) {
      EXPECT_EQ(got.u, p.x);
      EXPECT_EQ(got.v, p.y);
      EXPECT_EQ(got.q, 1.0);
    }
  }
  TSUVHelperRelease(&uv);
  TSTextureWriterRelease(&writer);
}

// A file gives a face one look from both sides: the back takes the front's
// material, and faces without one the default colour on both sides, so the
// compact form writes one set seen from both sides.
TEST_F(ImporterTest, ImportedFacesLookTheSameFromBothSides) {
  Write("t.mtl", kTexturedMtl);
  Write("brick.png", kPng);
  const fs::path obj = Write("t.obj", kTexturedObj);
  const fs::path ply = Write("polygons.ply", kPolygonsPly);
  for (const fs::path& model : {obj, ply}) {
    SCOPED_TRACE(model.filename().string());
    ASSERT_EQ(Export(model, "--double-sided --compact"), 0) << Log();
    const std::string compact = ReadFile(output_);
    EXPECT_EQ(compact.find("BackColor"), std::string::npos);
    EXPECT_EQ(compact.find("solid TRUE"), std::string::npos);
  }
  // The default form keeps a Shape per side, in the one look.
  ASSERT_EQ(Export(ply, "--double-sided"), 0) << Log();
  const std::string plain = ReadFile(output_);
  std::smatch front, back;
  ASSERT_TRUE(std::regex_search(plain, front, std::regex(R"re(DEF COL_FrontColor Appearance \{\s*material Material \{ ([^}]*)\})re")));
  ASSERT_TRUE(std::regex_search(plain, back, std::regex(R"re(DEF COL_BackColor Appearance \{\s*material Material \{ ([^}]*)\})re")));
  EXPECT_EQ(front[1].str(), back[1].str());
  // Both sides of the textured square show the brick.
  ASSERT_EQ(Export(obj, "--double-sided"), 0) << Log();
  const std::string vrml = ReadFile(output_);
  const std::regex textured(R"re(appearance (DEF|USE) TEX_)re");
  const auto uses = std::distance(std::sregex_iterator(vrml.begin(), vrml.end(), textured), std::sregex_iterator());
  EXPECT_EQ(uses % 2, 0);
  EXPECT_GE(uses, 2);
}

TEST_F(ImporterTest, GltfSharedMeshIsDefinedOnceAndItsEmbeddedImageWritten) {
  const fs::path model = Write("tile.gltf", SharedTileGltf());
  {
    Opened opened(model);
    ASSERT_EQ(opened.result(), TS_OK) << opened.error();
    EXPECT_EQ(opened.Units(), TSModelUnits_Meters);
    // The embedded image is a file while the model is open, and goes with it.
    const std::string texture = opened.FirstTextureFile();
    ASSERT_FALSE(texture.empty());
    EXPECT_EQ(ReadFile(texture), kPng);
    opened.Release();
    EXPECT_FALSE(fs::exists(texture));
    EXPECT_FALSE(fs::exists(fs::path(texture).parent_path()));
  }
  ASSERT_EQ(Export(model), 0) << Log();
  const std::string vrml = ReadFile(output_);
  EXPECT_EQ(ReusedNodes(vrml), std::make_pair(1, 1));
  std::smatch url;
  ASSERT_TRUE(std::regex_search(vrml, url, std::regex(R"re(url \["([^"]+)"\])re")));
  EXPECT_EQ(ReadFile(output_.parent_path() / url[1].str()), kPng);
  const Scan scan = ReadVrml(output_);
  EXPECT_NEAR(scan.max[0], 3.0f, 1e-6);  // the second tile, 2 along, in metres as given
}

TEST_F(ImporterTest, ColladaCameraIsTheModelCameraAndAScene) {
  const fs::path model = Write("cam.dae", kCameraDae);
  {
    Opened opened(model);
    ASSERT_EQ(opened.result(), TS_OK) << opened.error();
    EXPECT_EQ(opened.Units(), TSModelUnits_Centimeters);
    std::size_t scenes = 0;
    ASSERT_EQ(TSModelGetNumScenes(opened.get(), &scenes), TS_OK);
    ASSERT_EQ(scenes, 1u);
    TSSceneRef scene = nullptr;
    ASSERT_EQ(TSModelGetScenes(opened.get(), 1, &scene, &scenes), TS_OK);
    EXPECT_EQ(Text([&](TSStringRef s) { return TSSceneGetName(scene, s); }), "Front");  // not its node's
    TSCameraRef sceneCamera = nullptr, modelCamera = nullptr;
    ASSERT_EQ(TSSceneGetCamera(scene, &sceneCamera), TS_OK);
    ASSERT_EQ(TSModelGetCamera(opened.get(), &modelCamera), TS_OK);
    for (TSCameraRef camera : {sceneCamera, modelCamera}) {
      TSPoint3D eye{}, target{};
      TSVector3D up{};
      ASSERT_EQ(TSCameraGetOrientation(camera, &eye, &target, &up), TS_OK);
      const double got[9] = {eye.x, eye.y, eye.z, target.x, target.y, target.z, up.x, up.y, up.z};
      const double want[9] = {0, -50, 20, 0, -49, 20, 0, 0, 1};
      for (int i = 0; i < 9; ++i) EXPECT_NEAR(got[i], want[i], 1e-5) << i;
      // 60 degrees across at 3:2 is 42.1 degrees high.
      double fov = 0;
      ASSERT_EQ(TSCameraGetPerspectiveFrustumFOV(camera, &fov), TS_OK);
      EXPECT_NEAR(fov, 2 * std::atan(std::tan(M_PI / 6) / 1.5) * 180 / M_PI, 1e-4);
    }
  }
  ASSERT_EQ(Export(model), 0) << Log();
  EXPECT_THAT(ReadFile(output_), HasSubstr("position 0 -50 20"));
  // The square's own numbers, not scaled to metres.
  const Scan scan = ReadVrml(output_);
  EXPECT_NEAR(scan.min[0], 5, 1e-5);
  EXPECT_NEAR(scan.max[0], 15, 1e-5);
  EXPECT_NEAR(scan.max[1], 10, 1e-5);
}

// 120 nodes each inside the one before and moved 1 along x; the last holds
// a unit square. Deeper than groups may nest, so the lowest levels are laid
// side by side, each placed by its combined transform.
TEST_F(ImporterTest, DeepHierarchyKeepsItsPlacement) {
  const std::string buffer = Bytes<float>({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}) +
                             Bytes<std::uint16_t>({0, 1, 2, 0, 2, 3});
  std::string nodes;
  for (int i = 0; i < 120; ++i) {
    nodes += i ? ", " : "";
    nodes += "{\"translation\": [1, 0, 0], " +
             (i < 119 ? "\"children\": [" + std::to_string(i + 1) + "]}" : std::string("\"mesh\": 0}"));
  }
  const fs::path model = Write("deep.gltf", R"({"asset": {"version": "2.0"}, "scene": 0,
 "scenes": [{"nodes": [0]}], "nodes": [)" + nodes + R"(],
 "meshes": [{"primitives": [{"attributes": {"POSITION": 0}, "indices": 1}]}],
 "buffers": [{"byteLength": 60, "uri": "data:application/octet-stream;base64,)" +
                                             Base64(buffer) + R"("}],
 "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": 48},
   {"buffer": 0, "byteOffset": 48, "byteLength": 12}],
 "accessors": [{"bufferView": 0, "componentType": 5126, "count": 4, "type": "VEC3",
   "min": [0, 0, 0], "max": [1, 1, 0]},
   {"bufferView": 1, "componentType": 5123, "count": 6, "type": "SCALAR"}]})");
  {
    Opened opened(model);
    ASSERT_EQ(opened.result(), TS_OK) << opened.error();
    EXPECT_EQ(opened.Summarize().faces, 2u);  // two triangles
  }
  ASSERT_EQ(Export(model), 0) << Log();
  const Scan scan = ReadVrml(output_);
  EXPECT_EQ(scan.triangles, 2);
  EXPECT_NEAR(scan.min[0], 120, 1e-4);
  EXPECT_NEAR(scan.max[0], 121, 1e-4);
}

TEST_F(ImporterTest, OwnFormatGoesByItsExtensionInAnyCase) {
  Opened own(Write("empty.TSYM", "{}"));
  EXPECT_EQ(own.result(), TS_OK) << own.error();
  // A model file in our format under another name is read as that format.
  Opened other(Write("model.obj", "{\"format\": \"tsym\"}"));
  EXPECT_THAT(other.error(), testing::Not(HasSubstr("tsym")));
}

struct BadFile {
  const char* name;
  const char* file;
  std::string content;
  const char* reason;  // part of the import library's message
};

// A binary PLY cut inside its header, and one cut after it.
std::string CutBunny(std::size_t bytes) {
  return ReadFile(fs::path(TSY_SOURCE_DIR) / "tests/importer/data/bunny.ply").substr(0, bytes);
}

// A COLLADA document of one triangle, its <float_array> declaring `count`
// values and its <p> on line 9.
std::string OneTriangleCollada(const char* count, const char* indices) {
  return std::string(R"(<?xml version="1.0" encoding="utf-8"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
 <library_geometries><geometry id="g"><mesh>
  <source id="s"><float_array id="a" count=")") + count + R"(">0 0 0 1 0 0 0 1 0</float_array>
   <technique_common><accessor source="#a" count="3" stride="3">
    <param name="X" type="float"/><param name="Y" type="float"/><param name="Z" type="float"/></accessor>
   </technique_common></source>
  <vertices id="v"><input semantic="POSITION" source="#s"/></vertices>
  <triangles count="1"><input semantic="VERTEX" source="#v" offset="0"/><p>)" + indices + R"(</p></triangles>
 </mesh></geometry></library_geometries>
 <library_visual_scenes><visual_scene id="vs"><node id="n"><instance_geometry url="#g"/></node></visual_scene>
 </library_visual_scenes><scene><instance_visual_scene url="#vs"/></scene>
</COLLADA>
)";
}

// The same triangle as a <polylist> of `count` polygons with `vcount`.
std::string PolylistCollada(const char* count, const char* vcount) {
  std::string text = OneTriangleCollada("9", "0 1 2");
  const auto replace = [&](std::string_view from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
  };
  replace(R"(<triangles count="1">)", std::string(R"(<polylist count=")") + count + R"(">)");
  replace("<p>", std::string("<vcount>") + vcount + "</vcount><p>");
  replace("</triangles>", "</polylist>");
  return text;
}

// A binary glTF of 28 bytes whose header says it holds `total` bytes and a
// first (JSON) chunk of `chunk` bytes.
std::string BinaryGltf(std::uint32_t total, std::uint32_t chunk) {
  std::string glb = "glTF";
  const std::uint32_t version = 2;
  glb.append(reinterpret_cast<const char*>(&version), 4);
  glb.append(reinterpret_cast<const char*>(&total), 4);
  glb.append(reinterpret_cast<const char*>(&chunk), 4);
  return glb + "JSON{}      ";
}

// A binary STL whose count claims `triangles` but that holds one.
std::string BinaryStl(std::uint32_t triangles) {
  std::string stl(80, ' ');
  stl.append(reinterpret_cast<const char*>(&triangles), 4);
  return stl + std::string(50, '\0');
}

void PrintTo(const BadFile& file, std::ostream* out) { *out << file.name; }

class BadFiles : public ImporterTest, public testing::WithParamInterface<BadFile> {};

TEST_P(BadFiles, AreRefusedWithTheReaderReason) {
  const BadFile& bad = GetParam();
  const fs::path path = Write(bad.file, bad.content);
  Opened opened(path);
  EXPECT_EQ(opened.result(), TS_ERROR_LOAD_FAILED);
  EXPECT_EQ(opened.get(), nullptr);
  EXPECT_THAT(opened.error(), testing::StartsWith(path.string() + ": "));
  EXPECT_THAT(opened.error(), HasSubstr(bad.reason));
  EXPECT_EQ(Export(path), 1);
  EXPECT_THAT(Log(), HasSubstr(bad.reason));
}

const BadFile kBadFiles[] = {
    // Formats no reader is meant for are named as such, not by what the
    // last reader to guess at them missed.
    {"UnknownFormat", "junk.xyz", std::string("garbage\0\1\2", 10),
     "the format is not supported: \".xyz\" files are not among the model formats read "
     "(tessary formats lists them)"},
    {"Vrml", "box.wrl", "#VRML V2.0 utf8\nShape { geometry Box { size 1 2 3 } }\n",
     "the format is not supported: \".wrl\" files are not among"},
    {"NoExtension", "model", "#VRML V2.0 utf8\nShape { geometry Box {} }\n",
     "the format is not supported: its contents match none of the model formats read"},
    {"EmptyStl", "empty.stl", "", "File is empty"},
    {"BrokenStl", "broken.stl", "solid x\nfacet normal 0 0 1\nouter loop\nvertex 0 0\n",
     "Cannot parse"},
    {"PlyCutInHeader", "cut.ply", CutBunny(200), "the file ends too early"},
    {"PlyCutInData", "cut.ply", CutBunny(2000), "declares 1839 vertices"},
    // Headers the import library would trust and read past its buffers on.
    {"PlyRepeatedElement", "bad.ply",
     "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nelement face 0\n"
     "property list uchar int vertex_indices\nelement face 0\nend_header\n0\n",
     "a repeated element in the PLY header (line 7)"},
    {"PlyUnknownLine", "bad.ply", "ply\nformat ascii 1.0\nelement vertex 1\nproper\nend_header\n0\n",
     "an unknown line in the PLY header (line 4)"},
    {"PlyPropertyFirst", "bad.ply", "ply\nformat ascii 1.0\nproperty float x\nend_header\n",
     "a property before any element"},
    {"PlyBadPropertyType", "bad.ply",
     "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x y\nend_header\n0\n", "a malformed property"},
    // Counts and lists the import library would allocate for, or never get
    // past, before it finds them wrong: refused before it reads the file.
    {"ColladaIndexNotANumber", "bad.dae", OneTriangleCollada("9", "0 1 x"),
     "the index list <p> on line 9 holds \"x\", which is not a whole number"},
    {"ColladaArrayBeyondTheFile", "bad.dae", OneTriangleCollada("1000000000000", "0 1 2"),
     "<float_array> on line 4 declares 1000000000000 values, more than the file's "},
    // The library reads an index as an unsigned 32-bit number: -5 or 2^32
    // would be another corner, and the face lost without a word.
    {"ColladaNegativeIndex", "bad.dae", OneTriangleCollada("9", "0 1 -5"),
     "the index list <p> on line 9 holds \"-5\", which is no index (a whole number from 0 to 4294967295)"},
    {"ColladaIndexPast32Bits", "bad.dae", OneTriangleCollada("9", "0 1 4294967296"),
     "the index list <p> on line 9 holds \"4294967296\", which is no index"},
    {"ColladaPolylistCountBeyondTheFile", "bad.dae", PolylistCollada("1000000000", "3"),
     "<polylist> on line 9 declares 1000000000 indices (by its count, <vcount> and input offsets)"},
    {"ZippedColladaUnpackingPastTheLimit", "huge.zae",
     ReadFile(fs::path(TSY_SOURCE_DIR) / "tests/importer/data/huge-document.zae"),
     "scene.dae: unpacks to "},
    {"ZippedColladaIndexNotANumber", "bad.zae",
     ReadFile(fs::path(TSY_SOURCE_DIR) / "tests/importer/data/bad-index.zae"),
     "scene.dae: the index list <p> on line 15 holds \"x\", which is not a whole number"},
    {"PlyTrillionVertices", "big.ply",
     "ply\nformat binary_little_endian 1.0\nelement vertex 1000000000000\nproperty float x\nproperty float y\n"
     "property float z\nend_header\n" + std::string(100, '\0'),
     "declares 1000000000000 vertices (at least 12000000000000 bytes) but the file holds only 100 bytes"},
    // A list's count, which the library makes room for (and clears) first.
    {"PlyListBeyondTheFile", "list.ply",
     "ply\nformat binary_big_endian 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
     "element face 1\nproperty list uint int vertex_indices\nend_header\n" + std::string(36, '\0') +
         std::string("\x1d\xcd\x65\x00", 4) + std::string(12, '\0'),
     "the list \"vertex_indices\" of face number 0 declares 500000000 values (at least 2000000000 bytes) but the "
     "file holds only 12 bytes after it"},
    {"PlyTextListBeyondTheFile", "list.ply",
     "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
     "element face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n"
     "500000000 0 1 2\n",
     "the list \"vertex_indices\" of face number 0 declares 500000000 values (at least 1000000000 bytes) but the "
     "file holds only 7 bytes after it"},
    {"StlCountBeyondTheFile", "big.stl", BinaryStl(1000000000),
     "declares 1000000000 triangles (at least 50000000084 bytes) but the file holds only 134 bytes"},
    // The library clears as many bytes as a binary glTF's header declares.
    {"GlbLengthBeyondTheFile", "big.glb", BinaryGltf(0xFFFFFFFF, 8),
     "its header declares 4294967295 bytes but the file holds only 28 bytes"},
    {"GlbChunkBeyondTheFile", "big.glb", BinaryGltf(28, 0xFFFFFFF0),
     "its first chunk declares 4294967280 bytes but the file holds only 8 bytes after the chunk's header"},
    {"ObjIndexOutOfRange", "bad.obj", "v 0 0 0\nf 1 2 3\n", "vertex index out of range"},
    {"GltfWithoutScene", "bad.gltf", R"({"asset": {"version": "2.0"}})", "GLTF"},
};

INSTANTIATE_TEST_SUITE_P(Import, BadFiles, testing::ValuesIn(kBadFiles),
                         [](const testing::TestParamInfo<BadFile>& info) {
                           return info.param.name;
                         });

TEST_F(ImporterTest, MissingFileAndFolderAreRefused) {
  Opened missing(dir_ / "none.obj");
  EXPECT_EQ(missing.result(), TS_ERROR_LOAD_FAILED);
  EXPECT_THAT(missing.error(), HasSubstr("cannot open"));
  fs::create_directories(dir_ / "folder.obj");
  Opened folder(dir_ / "folder.obj");
  EXPECT_EQ(folder.result(), TS_ERROR_LOAD_FAILED);
  EXPECT_THAT(folder.error(), HasSubstr("is a directory"));
}


// ---- Colours of faces and vertices -------------------------------------------------

// Five triangles apart: four with corners of one colour each (red, green,
// blue, yellow), the fifth with a red, a green and a blue corner.
struct ColourVertex {
  float x, y, z;
  std::uint8_t r, g, b;
};
std::vector<ColourVertex> ColourTriangles() {
  const std::uint8_t colours[5][3][3] = {{{255, 0, 0}, {255, 0, 0}, {255, 0, 0}},
                                         {{0, 255, 0}, {0, 255, 0}, {0, 255, 0}},
                                         {{0, 0, 255}, {0, 0, 255}, {0, 0, 255}},
                                         {{255, 255, 0}, {255, 255, 0}, {255, 255, 0}},
                                         {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}}};
  std::vector<ColourVertex> out;
  for (int t = 0; t < 5; ++t) {
    const float x = 2.0f * t;
    const float corner[3][2] = {{x, 0}, {x + 1, 0}, {x, 1}};
    for (int k = 0; k < 3; ++k)
      out.push_back({corner[k][0], corner[k][1], 0, colours[t][k][0], colours[t][k][1], colours[t][k][2]});
  }
  return out;
}
// The face colours of the same triangles: the fifth is grey.
const std::uint8_t kFaceColours[5][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}, {128, 128, 128}};

// The triangles as PLY, with their colours on the vertices or on the faces.
std::string ColourPly(bool binary, bool onFaces) {
  const std::vector<ColourVertex> vertices = ColourTriangles();
  std::string out = std::string("ply\nformat ") + (binary ? "binary_little_endian" : "ascii") +
                    " 1.0\nelement vertex 15\nproperty float x\nproperty float y\nproperty float z\n" +
                    (onFaces ? "" : "property uchar red\nproperty uchar green\nproperty uchar blue\n") +
                    "element face 5\nproperty list uchar int vertex_indices\n" +
                    (onFaces ? "property uchar red\nproperty uchar green\nproperty uchar blue\n" : "") + "end_header\n";
  for (const ColourVertex& v : vertices) {
    if (binary) {
      out += Bytes<float>({v.x, v.y, v.z});
      if (!onFaces) out += Bytes<std::uint8_t>({v.r, v.g, v.b});
    } else {
      out += std::to_string(v.x) + " " + std::to_string(v.y) + " 0";
      if (!onFaces) out += " " + std::to_string(v.r) + " " + std::to_string(v.g) + " " + std::to_string(v.b);
      out += "\n";
    }
  }
  for (int t = 0; t < 5; ++t) {
    const std::uint8_t* c = kFaceColours[t];
    if (binary) {
      out += Bytes<std::uint8_t>({3}) + Bytes<std::int32_t>({3 * t, 3 * t + 1, 3 * t + 2});
      if (onFaces) out += Bytes<std::uint8_t>({c[0], c[1], c[2]});
    } else {
      out += "3 " + std::to_string(3 * t) + " " + std::to_string(3 * t + 1) + " " + std::to_string(3 * t + 2);
      if (onFaces) out += " " + std::to_string(c[0]) + " " + std::to_string(c[1]) + " " + std::to_string(c[2]);
      out += "\n";
    }
  }
  return out;
}

std::string ColourObj() {
  std::string out;
  for (const ColourVertex& v : ColourTriangles())
    out += "v " + std::to_string(v.x) + " " + std::to_string(v.y) + " 0 " + std::to_string(v.r / 255.0) + " " +
           std::to_string(v.g / 255.0) + " " + std::to_string(v.b / 255.0) + "\n";
  for (int t = 0; t < 5; ++t)
    out += "f " + std::to_string(3 * t + 1) + " " + std::to_string(3 * t + 2) + " " + std::to_string(3 * t + 3) + "\n";
  return out;
}

// COLOR_0 as normalised bytes (RGBA), or as floats (RGB, which has no
// alpha); with a base colour, the material "Tinted".
std::string ColourGltf(bool tinted, bool rgbFloats = false) {
  std::string positions, colours;
  for (const ColourVertex& v : ColourTriangles()) {
    positions += Bytes<float>({v.x, v.y, v.z});
    colours += rgbFloats ? Bytes<float>({v.r / 255.0f, v.g / 255.0f, v.b / 255.0f})
                         : Bytes<std::uint8_t>({v.r, v.g, v.b, 255});
  }
  const std::string colourBytes = std::to_string(colours.size());
  const char* colourAccessor = rgbFloats ? R"("componentType": 5126, "count": 15, "type": "VEC3")"
                                         : R"("componentType": 5121, "normalized": true, "count": 15, "type": "VEC4")";
  return std::string(R"({"asset": {"version": "2.0"}, "scene": 0, "scenes": [{"nodes": [0]}],
 "nodes": [{"mesh": 0}],
 "meshes": [{"primitives": [{"attributes": {"POSITION": 0, "COLOR_0": 1})") +
         (tinted ? R"(, "material": 0}]}],
 "materials": [{"name": "Tinted", "pbrMetallicRoughness": {"baseColorFactor": [1, 0.6, 1, 1]}}],)"
                 : "}]}],") +
         R"(
 "buffers": [{"byteLength": )" + std::to_string(180 + colours.size()) +
         R"(, "uri": "data:application/octet-stream;base64,)" + Base64(positions + colours) + R"("}],
 "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": 180}, {"buffer": 0, "byteOffset": 180, "byteLength": )" +
         colourBytes + R"(}],
 "accessors": [{"bufferView": 0, "componentType": 5126, "count": 15, "type": "VEC3", "min": [0, 0, 0], "max": [9, 1, 0]},
   {"bufferView": 1, )" + colourAccessor + "}]}";
}

std::string ColourDae() {
  std::string positions, colours, indices;
  for (const ColourVertex& v : ColourTriangles()) {
    positions += std::to_string(v.x) + " " + std::to_string(v.y) + " 0 ";
    colours += std::to_string(v.r / 255.0) + " " + std::to_string(v.g / 255.0) + " " + std::to_string(v.b / 255.0) + " ";
  }
  for (int i = 0; i < 15; ++i) indices += std::to_string(i) + " ";
  return R"(<?xml version="1.0" encoding="utf-8"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
  <asset><up_axis>Y_UP</up_axis></asset>
  <library_geometries><geometry id="g" name="Triangles"><mesh>
    <source id="p"><float_array id="pa" count="45">)" + positions + R"(</float_array>
      <technique_common><accessor source="#pa" count="15" stride="3">
        <param name="X" type="float"/><param name="Y" type="float"/><param name="Z" type="float"/>
      </accessor></technique_common></source>
    <source id="c"><float_array id="ca" count="45">)" + colours + R"(</float_array>
      <technique_common><accessor source="#ca" count="15" stride="3">
        <param name="R" type="float"/><param name="G" type="float"/><param name="B" type="float"/>
      </accessor></technique_common></source>
    <vertices id="v"><input semantic="POSITION" source="#p"/></vertices>
    <triangles count="5"><input semantic="VERTEX" source="#v" offset="0"/>
      <input semantic="COLOR" source="#c" offset="0"/><p>)" + indices + R"(</p></triangles>
  </mesh></geometry></library_geometries>
  <library_visual_scenes><visual_scene id="s"><node id="n" name="N"><instance_geometry url="#g"/></node>
  </visual_scene></library_visual_scenes>
  <scene><instance_visual_scene url="#s"/></scene>
</COLLADA>
)";
}

std::string Hex(TSColor c) {
  char text[8];
  std::snprintf(text, sizeof text, "%02x%02x%02x", c.red, c.green, c.blue);
  return text;
}

// "<colour> <material name>" of the front of every face of the model, with
// "!" when the back differs, sorted.
std::vector<std::string> FaceLooks(TSModelRef model) {
  std::vector<std::string> looks;
  std::vector<TSEntitiesRef> lists(1);
  TSModelGetEntities(model, &lists[0]);
  while (!lists.empty()) {
    const TSEntitiesRef list = lists.back();
    lists.pop_back();
    for (TSGroupRef group : Fetch<TSGroupRef>([&](std::size_t* n) { return TSEntitiesGetNumGroups(list, n); },
                                              [&](std::size_t len, TSGroupRef* out, std::size_t* n) {
                                                return TSEntitiesGetGroups(list, len, out, n);
                                              })) {
      TSEntitiesRef inner = nullptr;
      if (TSGroupGetEntities(group, &inner) == TS_OK) lists.push_back(inner);
    }
    for (TSFaceRef face : Fetch<TSFaceRef>([&](std::size_t* n) { return TSEntitiesGetNumFaces(list, n); },
                                           [&](std::size_t len, TSFaceRef* out, std::size_t* n) {
                                             return TSEntitiesGetFaces(list, len, out, n);
                                           })) {
      TSMaterialRef front = nullptr, back = nullptr;
      TSFaceGetFrontMaterial(face, &front);
      TSFaceGetBackMaterial(face, &back);
      TSColor colour{};
      if (!front || TSMaterialGetColor(front, &colour) != TS_OK) {
        looks.push_back("none");
        continue;
      }
      looks.push_back(Hex(colour) + " " + Text([&](TSStringRef s) { return TSMaterialGetName(front, s); }) +
                      (back == front ? "" : "!"));
    }
  }
  std::sort(looks.begin(), looks.end());
  return looks;
}

struct ColourFile {
  const char* name;
  const char* file;
  std::string content;
  std::vector<std::string> looks;  // sorted
  const char* note;
  const char* unsaid = nullptr;  // a note the run must not give
};

void PrintTo(const ColourFile& file, std::ostream* out) { *out << file.name; }

class ColourFiles : public ImporterTest, public testing::WithParamInterface<ColourFile> {};

// Each face takes the material of its colour (the mean of its corners'),
// one per colour, and the run says what became of the colours.
TEST_P(ColourFiles, GiveEachFaceTheMaterialOfItsColour) {
  const ColourFile& c = GetParam();
  TessaryStandInClearWarnings();
  Opened opened(Write(c.file, c.content));
  ASSERT_EQ(opened.result(), TS_OK) << opened.error();
  EXPECT_EQ(FaceLooks(opened.get()), c.looks);
  EXPECT_THAT(TessaryStandInWarnings(), HasSubstr(c.note));
  if (c.unsaid) {
    EXPECT_THAT(TessaryStandInWarnings(), testing::Not(HasSubstr(c.unsaid)));
  }
}

const std::vector<std::string> kVertexLooks = {"0000ff Colour 0000ff", "00ff00 Colour 00ff00", "555555 Colour 555555",
                                               "ff0000 Colour ff0000", "ffff00 Colour ffff00"};
const std::vector<std::string> kFaceLooks = {"0000ff Colour 0000ff", "00ff00 Colour 00ff00", "808080 Colour 808080",
                                             "ff0000 Colour ff0000", "ffff00 Colour ffff00"};
const char* kAveraged = "vertex colours averaged per face: 5 colours, one material each";
const char* kFacesKept = "face colours kept: 5 colours, one material each";

const ColourFile kColourFiles[] = {
    {"PlyBinaryVertexColours", "v.ply", ColourPly(true, false), kVertexLooks, kAveraged},
    {"PlyTextVertexColours", "v.ply", ColourPly(false, false), kVertexLooks, kAveraged},
    {"PlyBinaryFaceColours", "f.ply", ColourPly(true, true), kFaceLooks, kFacesKept},
    {"PlyTextFaceColours", "f.ply", ColourPly(false, true), kFaceLooks, kFacesKept},
    {"ObjVertexColours", "v.obj", ColourObj(), kVertexLooks, kAveraged},
    {"GltfColor0", "v.gltf", ColourGltf(false), kVertexLooks, kAveraged},
    // RGB has no alpha to leave out (the reader gives it as 0).
    {"GltfColor0Rgb", "v.gltf", ColourGltf(false, true), kVertexLooks, kAveraged, "alpha"},
    {"ColladaColours", "v.dae", ColourDae(), kVertexLooks, kAveraged},
    // Channels the import library does not read are told of, not lost
    // without a word.
    {"PlyDiffuseVertexColours",
     "d.ply",
     [] {
       std::string ply = ColourPly(false, false);
       for (const char* channel : {"red", "green", "blue"})
         ply.replace(ply.find(std::string("uchar ") + channel), 6, "uchar diffuse_");
       return ply;
     }(),
     {"none", "none", "none", "none", "none"},
     "the vertices' colours (diffuse_red, diffuse_green, diffuse_blue) were left out"},
    // Every other vertex without a colour: the library's list of colours
    // would give each vertex another's.
    {"ObjSomeVertexColours",
     "s.obj",
     [] {
       std::string obj = ColourObj(), out;
       std::size_t line = 0;
       for (std::size_t at = 0, end = 0; at < obj.size(); at = end + 1, ++line) {
         end = obj.find('\n', at);
         std::string text = obj.substr(at, end - at);
         if (text[0] == 'v' && line % 2 == 1) text = text.substr(0, text.find(" 0 ") + 2);
         out += text + "\n";
       }
       return out;
     }(),
     {"none", "none", "none", "none", "none"},
     "the vertices' colours were left out: only 8 vertices of 15 give one"},
    // COLOR_0 times the base colour (1, 0.6, 1), as glTF defines it.
    {"GltfColor0TimesBaseColour",
     "t.gltf",
     ColourGltf(true),
     {"0000ff Tinted 0000ff", "009900 Tinted 009900", "553355 Tinted 553355", "ff0000 Tinted ff0000",
      "ff9900 Tinted ff9900"},
     kAveraged},
};

INSTANTIATE_TEST_SUITE_P(Import, ColourFiles, testing::ValuesIn(kColourFiles),
                         [](const testing::TestParamInfo<ColourFile>& info) { return info.param.name; });

// More colours than materials allowed: merged, each face within the
// difference the run states of its own colour, the materials fewer than the
// bound.
TEST_F(ImporterTest, ManyColoursAreMergedWithinTheStatedDifference) {
  const int faces = 6000;
  std::string ply = "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(3 * faces) +
                    "\nproperty float x\nproperty float y\nproperty float z\nelement face " + std::to_string(faces) +
                    "\nproperty list uchar int vertex_indices\nproperty uchar red\nproperty uchar green\n"
                    "property uchar blue\nend_header\n";
  std::vector<std::array<int, 3>> colours;
  for (int f = 0; f < faces; ++f) {
    const float x = float(f % 100) * 2, y = float(f / 100) * 2;
    ply += Bytes<float>({x, y, 0, x + 1, y, 0, x, y + 1, 0});
    colours.push_back({f % 256, (f * 7) % 256, (f / 24) % 256});
  }
  for (int f = 0; f < faces; ++f)
    ply += Bytes<std::uint8_t>({3}) + Bytes<std::int32_t>({3 * f, 3 * f + 1, 3 * f + 2}) +
           Bytes<std::uint8_t>({std::uint8_t(colours[f][0]), std::uint8_t(colours[f][1]), std::uint8_t(colours[f][2])});
  TessaryStandInClearWarnings();
  Opened opened(Write("scan.ply", ply));
  ASSERT_EQ(opened.result(), TS_OK) << opened.error();
  const std::string warnings = TessaryStandInWarnings();
  std::smatch stated;
  ASSERT_TRUE(std::regex_search(warnings, stated,
                                std::regex("face colours kept: 6000 colours, more than the 4096 materials .*; merged "
                                           "into ([0-9]+) materials, each channel within ([0-9]+) of 255")))
      << warnings;
  const int materials = std::stoi(stated[1]), within = std::stoi(stated[2]);
  EXPECT_LE(materials, 4096);
  EXPECT_LE(within, 8);
  // The faces in the order written, each against its own colour.
  TSEntitiesRef root = nullptr;
  ASSERT_EQ(TSModelGetEntities(opened.get(), &root), TS_OK);
  const std::vector<TSFaceRef> read = Fetch<TSFaceRef>([&](std::size_t* n) { return TSEntitiesGetNumFaces(root, n); },
                                                       [&](std::size_t len, TSFaceRef* out, std::size_t* n) {
                                                         return TSEntitiesGetFaces(root, len, out, n);
                                                       });
  ASSERT_EQ(read.size(), std::size_t(faces));
  std::set<TSMaterialRef> used;
  int largest = 0;
  for (int f = 0; f < faces; ++f) {
    TSMaterialRef material = nullptr;
    TSColor c{};
    ASSERT_EQ(TSFaceGetFrontMaterial(read[f], &material), TS_OK);
    ASSERT_EQ(TSMaterialGetColor(material, &c), TS_OK);
    used.insert(material);
    largest = std::max({largest, std::abs(c.red - colours[f][0]), std::abs(c.green - colours[f][1]),
                        std::abs(c.blue - colours[f][2])});
  }
  EXPECT_EQ(largest, within);
  EXPECT_EQ(used.size(), std::size_t(materials));
}

// The colours as a VRML reader sees them: the diffuse colour of each
// triangle drawn, with how many triangles show it.
std::map<std::string, int> DrawnColours(const fs::path& path) {
  SoDB::init();
  std::map<std::string, int> drawn;
  SoInput input;
  if (!input.openFile(path.c_str(), TRUE)) return drawn;
  SoVRMLGroup* root = SoDB::readAllVRML(&input);
  if (!root) return drawn;
  root->ref();
  SoCallbackAction triangles;
  triangles.addTriangleCallback(
      SoNode::getClassTypeId(),
      [](void* out, SoCallbackAction* action, const SoPrimitiveVertex* v, const SoPrimitiveVertex*,
         const SoPrimitiveVertex*) {
        SbColor ambient, diffuse, specular, emission;
        float shininess = 0, transparency = 0;
        action->getMaterial(ambient, diffuse, specular, emission, shininess, transparency, v->getMaterialIndex());
        char text[8];
        std::snprintf(text, sizeof text, "%02x%02x%02x", int(std::lround(diffuse[0] * 255)),
                      int(std::lround(diffuse[1] * 255)), int(std::lround(diffuse[2] * 255)));
        ++(*static_cast<std::map<std::string, int>*>(out))[text];
      },
      &drawn);
  triangles.apply(root);
  root->unref();
  return drawn;
}

// The colours reach the document in either form, one triangle each (the
// double-sided form draws each twice).
TEST_F(ImporterTest, ColoursReachTheDocumentInBothForms) {
  const fs::path model = Write("v.ply", ColourPly(true, false));
  for (const auto& [options, each] : {std::pair<std::string, int>{"--no-double-sided", 1}, {"--compact", 1}}) {
    SCOPED_TRACE(options);
    ASSERT_EQ(Export(model, options), 0) << Log();
    EXPECT_THAT(Log(), HasSubstr(kAveraged));
    EXPECT_EQ(DrawnColours(output_), (std::map<std::string, int>{
                                         {"0000ff", each}, {"00ff00", each}, {"555555", each}, {"ff0000", each},
                                         {"ffff00", each}}));
  }
}

// ---- Names --------------------------------------------------------------------------

// glTF nodes and meshes without names: a node takes its mesh's name, or
// none (the exporter counts such groups); a camera of neither is counted.
TEST_F(ImporterTest, UnnamedGltfNodesAreNotNamedByIndex) {
  std::string gltf = CarGltf2(true);
  for (const char* name : {R"("name": "Car", )", R"("name": "Left", )", R"("name": "CamNode", )",
                           R"("name": "FrontCam", )"})
    gltf.erase(gltf.find(name), std::strlen(name));
  const fs::path model = Write("car.gltf", gltf);
  {
    Opened opened(model);
    ASSERT_EQ(opened.result(), TS_OK) << opened.error();
    std::vector<std::string> names;
    std::vector<TSEntitiesRef> lists(1);
    ASSERT_EQ(TSModelGetEntities(opened.get(), &lists[0]), TS_OK);
    while (!lists.empty()) {
      const TSEntitiesRef list = lists.back();
      lists.pop_back();
      for (TSGroupRef group : Fetch<TSGroupRef>([&](std::size_t* n) { return TSEntitiesGetNumGroups(list, n); },
                                                [&](std::size_t len, TSGroupRef* out, std::size_t* n) {
                                                  return TSEntitiesGetGroups(list, len, out, n);
                                                })) {
        names.push_back("group " + Text([&](TSStringRef s) { return TSGroupGetName(group, s); }));
        TSEntitiesRef inner = nullptr;
        if (TSGroupGetEntities(group, &inner) == TS_OK) lists.push_back(inner);
      }
      for (TSComponentInstanceRef instance :
           Fetch<TSComponentInstanceRef>([&](std::size_t* n) { return TSEntitiesGetNumInstances(list, n); },
                                         [&](std::size_t len, TSComponentInstanceRef* out, std::size_t* n) {
                                           return TSEntitiesGetInstances(list, len, out, n);
                                         }))
        names.push_back("instance " + Text([&](TSStringRef s) { return TSComponentInstanceGetName(instance, s); }));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"group ", "instance Wheel", "instance Right"}));
    TSSceneRef scene = nullptr;
    std::size_t count = 0;
    ASSERT_EQ(TSModelGetScenes(opened.get(), 1, &scene, &count), TS_OK);
    EXPECT_EQ(Text([&](TSStringRef s) { return TSSceneGetName(scene, s); }), "Camera 1");
  }
  ASSERT_EQ(Export(model), 0) << Log();
  const std::string vrml = ReadFile(output_);
  EXPECT_EQ(vrml.find("nodes"), std::string::npos);
  EXPECT_NE(vrml.find("description \"Camera 1\""), std::string::npos);
}

}  // namespace

// A small part far from the origin, in a text format that gives more digits
// than the import library keeps, is said to move; the same part near the
// origin, or far out in a format whose points are single precision anyway,
// is not.
TEST_F(ImporterTest, PointsFarFromTheOriginForTheirSizeAreToldOf) {
  struct Case {
    const char* name;
    std::string text;
    bool told;
  };
  const std::string square = "f 1 2 3 4\n";
  const Case cases[] = {
      {"near.obj", "v 0 0 0\nv 2 0 0\nv 2 1 0\nv 0 1 0.5\n" + square, false},
      {"far.obj", "v 5400000 0 0\nv 5400002 0 0\nv 5400002 1 0\nv 5400000 1 0.5\n" + square, true},
      {"far.stl",
       "solid p\nfacet normal 0 0 1\nouter loop\nvertex 5400000 0 0\nvertex 5400002 0 0\nvertex 5400002 1 0\n"
       "endloop\nendfacet\nendsolid p\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TessaryStandInClearWarnings();
    Opened opened(Write(c.name, c.text));
    ASSERT_EQ(opened.result(), TS_OK) << opened.error();
    const std::string warnings = TessaryStandInWarnings();
    EXPECT_EQ(warnings.find("far from the origin") != std::string::npos, c.told) << warnings;
  }
}
