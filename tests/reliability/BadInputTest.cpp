// Broken and hostile input given to the command-line host, as a user would
// give it: each case checks the exit status, the message, and that the disk
// holds afterwards exactly what it should (nothing half-written, nothing
// else touched).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TessaryProcess.h"
#include "tests/common/TempFolder.h"

namespace fs = std::filesystem;

namespace {

using tsytest::ReadFile;
using tsytest::Result;

void WriteFile(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// Every file below `root` with its size and modification time; folders by
// name only.
using Snapshot = std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>>;
Snapshot Take(const fs::path& root) {
  Snapshot s;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // A folder's own time changes whenever a file comes and goes in it.
    const std::string rel = fs::relative(e.path(), root).string();
    if (e.is_regular_file())
      s[rel] = {e.file_size(), e.last_write_time()};
    else
      s[rel] = {};
  }
  return s;
}

// What `after` holds beyond `before`, and whether anything in `before` changed.
std::vector<std::string> Added(const Snapshot& before, const Snapshot& after, bool& changed) {
  std::vector<std::string> added;
  changed = false;
  for (const auto& [name, state] : after) {
    const auto it = before.find(name);
    if (it == before.end())
      added.push_back(name);
    else
      changed = changed || it->second != state;
  }
  for (const auto& [name, state] : before) changed = changed || !after.count(name);
  return added;
}

bool VrmlReaderAccepts(const fs::path& file) {
#ifdef TSY_VRMLCHECK
  const std::string command = std::string(TSY_VRMLCHECK) + " '" + file.string() + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
#else
  return ReadFile(file).rfind("#VRML V2.0 utf8\n", 0) == 0;
#endif
}

// The rotation and orientation lines of `text` whose axis is not of unit
// length.
std::vector<std::string> ZeroAxes(const std::string& text) {
  std::vector<std::string> bad;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("rotation ", 0) != 0 && line.rfind("orientation ", 0) != 0) continue;
    double x = 0, y = 0, z = 0, angle = 0;
    std::istringstream(line.substr(line.find(' '))) >> x >> y >> z >> angle;
    if (std::abs(std::sqrt(x * x + y * y + z * z) - 1) > 1e-5) bad.push_back(line);
  }
  return bad;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A square of `n` by `n` unit faces, each on its own, so that the export of a
// large `n` takes a while and writes a long document.
std::string GridModel(int n) {
  std::string s = "{\"entities\": {\"vertices\": [";
  for (int y = 0; y <= n; ++y)
    for (int x = 0; x <= n; ++x)
      s += (x || y ? ",[" : "[") + std::to_string(x) + "," + std::to_string(y) + ",0]";
  s += "], \"faces\": [";
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const int a = y * (n + 1) + x;
      s += (x || y ? ",{\"outer\":[" : "{\"outer\":[") + std::to_string(a) + "," + std::to_string(a + 1) +
           "," + std::to_string(a + n + 2) + "," + std::to_string(a + n + 1) + "]}";
    }
  return s + "]}}";
}

// One face whose outer loop has `n` vertices on a circle.
std::string BigFaceModel(std::size_t n) {
  std::string s;
  s.reserve(n * 40);
  s += "{\"entities\": {\"vertices\": [";
  char buf[64];
  for (std::size_t i = 0; i < n; ++i) {
    const double a = 2 * M_PI * static_cast<double>(i) / static_cast<double>(n);
    std::snprintf(buf, sizeof buf, "%s[%.9f,%.9f,0]", i ? "," : "", 1000 * std::cos(a), 1000 * std::sin(a));
    s += buf;
  }
  s += "], \"faces\": [{\"outer\": [";
  for (std::size_t i = 0; i < n; ++i) (s += i ? "," : "") += std::to_string(i);
  return s + "]}]}}";
}

// Groups nested `depth` deep, each inside the one before.
std::string NestedModel(std::size_t depth) {
  std::string s = "{\"entities\": ";
  for (std::size_t i = 0; i < depth; ++i) s += "{\"groups\": [{\"entities\": ";
  s += "{\"vertices\": [[0,0,0],[1,0,0],[0,1,0]], \"faces\": [{\"outer\": [0,1,2]}]}";
  for (std::size_t i = 0; i < depth; ++i) s += "}]}";
  return s + "}";
}

// The texture urls of a document, in order.
std::vector<std::string> Urls(const std::string& document) {
  std::vector<std::string> urls;
  for (std::size_t at = document.find("url [\""); at != std::string::npos; at = document.find("url [\"", at + 1)) {
    const std::size_t start = at + 6;
    urls.push_back(document.substr(start, document.find('"', start) - start));
  }
  return urls;
}

// Definitions D0 to D`levels`, each placing the next twice (the second
// copy moved, and with `material` in that material), down to one triangle:
// 2^levels triangles once every instance is expanded, from a few kilobytes.
std::string DoublingModel(int levels, const char* material = nullptr) {
  std::string s = R"({"materials": [{"name": "Red", "color": [255, 0, 0]}], "definitions": [)";
  for (int k = 0; k < levels; ++k) {
    const std::string next = "\"D" + std::to_string(k + 1) + "\"";
    s += "{\"name\": \"D" + std::to_string(k) + "\", \"entities\": {\"instances\": [{\"definition\": " + next +
         "}, {\"definition\": " + next + ", \"transform\": [1,0,0,0, 0,1,0,0, 0,0,1,0, " +
         std::to_string(1 << (k % 20)) + ",0,0,1]" +
         (material ? std::string(", \"material\": \"") + material + "\"" : std::string()) + "}]}},";
  }
  s += "{\"name\": \"D" + std::to_string(levels) +
       R"(", "entities": {"vertices": [[0,0,0],[1,0,0],[0,1,0]], "faces": [{"outer": [0,1,2]}]}}],)";
  return s + R"( "entities": {"instances": [{"definition": "D0"}]}})";
}

// A textured face whose image is `image`.
std::string TexturedModel(const std::string& image) {
  return R"({"materials": [{"name": "Wall", "texture": {"file": ")" + image +
         R"(", "width": 2, "height": 2}}],
 "entities": {"vertices": [[0,0,0],[4,0,0],[4,4,0],[0,4,0]], "faces": [{"outer": [0,1,2,3], "front": "Wall"}]}})";
}

struct RunOptions {
  std::vector<std::string> env;        // replaces the defaults of the same name
  rlim_t fileSizeLimit = RLIM_INFINITY;  // SIGXFSZ ignored when limited
  rlim_t addressLimit = RLIM_INFINITY;   // a hard limit of the address space
  bool interrupted = false;             // a Ctrl-C already waits at start
  bool permissionsHold = false;         // root too is held by permission bits
};

class Reliability : public ::testing::Test {
protected:
  void SetUp() override {
    fs::create_directories(dir / "prefs");
    fs::create_directories(dir / "out");
    WriteFile(dir / "prefs/preferences.ini", "[VRML Exporter]\nExportEdges=true\n");
    fs::copy_file(fs::path(TSY_SOURCE_DIR) / "examples/house/textures/brick.png", dir / "brick.png");
    outside = TakeOutside();
  }

  // Whatever a case does, nothing beside the folder it works in is touched.
  void TearDown() override { EXPECT_EQ(TakeOutside(), outside) << "something was written outside " << dir; }

  // Everything below `base` but the work folder, the captured output and the
  // home folder (where the resource search keeps its own folders).
  Snapshot TakeOutside() const {
    Snapshot s;
    for (auto it = fs::recursive_directory_iterator(base); it != fs::recursive_directory_iterator(); ++it) {
      const fs::path& p = it->path();
      if (p == dir || p == base / "home" || p == base / "stdout" || p == base / "stderr") {
        it.disable_recursion_pending();
        continue;
      }
      const std::string rel = fs::relative(p, base).string();
      s[rel] = it->is_regular_file() ? Snapshot::mapped_type{it->file_size(), it->last_write_time()}
                                     : Snapshot::mapped_type{};
    }
    return s;
  }

  pid_t Start(const std::vector<std::string>& args, const RunOptions& o = {}) {
    tsytest::SpawnOptions spawn;
    spawn.env = o.env;
    spawn.fallbacks = {"PATH=/usr/bin:/bin", "LANG=C", "HOME=" + (base / "home").string(),
                       "TESSARY_CONFIG_HOME=" + (dir / "prefs").string()};
    spawn.dir = dir;
    spawn.out = base / "stdout";
    spawn.err = base / "stderr";
    spawn.fileSizeLimit = o.fileSizeLimit;
    spawn.interrupted = o.interrupted;
    spawn.permissionsHold = o.permissionsHold;
    spawn.addressLimit = o.addressLimit;
    return tsytest::SpawnTessary(args, spawn);
  }

  Result Wait(pid_t pid) { return tsytest::WaitTessary(pid, base / "stdout", base / "stderr"); }

  Result Run(const std::vector<std::string>& args, const RunOptions& o = {}) { return Wait(Start(args, o)); }

  const tsy_test::TempFolder folder{"tsy-rel"};
  const fs::path base = folder.path();
  const fs::path dir = base / "work";
  Snapshot outside;
};

constexpr const char* kTriangleObj = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";

std::string Le32(std::uint32_t v) {
  return {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
}

// A triangle whose positions accessor has `positions` (its count and
// more), with the indices given (three unsigned bytes).
std::string Gltf(const std::string& positions, const std::string& indices) {
  return R"({"asset": {"version": "2.0"}, "scene": 0, "scenes": [{"nodes": [0]}], "nodes": [{"mesh": 0}],
 "meshes": [{"primitives": [{"attributes": {"POSITION": 0}, "indices": 1}]}],
 "buffers": [{"byteLength": 36, "uri": "data:application/octet-stream;base64,)"
         "AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAA"
         R"("}, {"byteLength": 3, "uri": "data:application/octet-stream;base64,)" +
         std::string(indices == "[0, 1, 2]" ? "AAEC" : "AAEH") + R"("}],
 "bufferViews": [{"buffer": 0, "byteLength": 36}, {"buffer": 1, "byteLength": 3}],
 "accessors": [{"bufferView": 0, "componentType": 5126, "type": "VEC3", )" +
         positions + R"(}, {"bufferView": 1, "componentType": 5121, "count": 3, "type": "SCALAR"}]})";
}

// A COLLADA triangle whose coordinates declare `count` values, with the
// indices given.
std::string Collada(const std::string& count, const std::string& indices) {
  return R"(<?xml version="1.0"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
<library_geometries><geometry id="g"><mesh>
<source id="p"><float_array id="pa" count=")" +
         count + R"(">0 0 0 1 0 0 0 1 0</float_array>
<technique_common><accessor source="#pa" count="3" stride="3"><param name="X" type="float"/>
<param name="Y" type="float"/><param name="Z" type="float"/></accessor></technique_common></source>
<vertices id="v"><input semantic="POSITION" source="#p"/></vertices>
<triangles count="1"><input semantic="VERTEX" source="#v" offset="0"/><p>)" +
         indices + R"(</p></triangles>
</mesh></geometry></library_geometries>
<library_visual_scenes><visual_scene id="s"><node id="n"><instance_geometry url="#g"/></node></visual_scene>
</library_visual_scenes><scene><instance_visual_scene url="#s"/></scene></COLLADA>
)";
}

// Cases that fail before anything is written: the exit status, the message,
// and a disk left exactly as it was.
TEST_F(Reliability, BrokenModelsAreRefusedAndLeaveNothing) {
  std::string deepDefinitions = "{\"definitions\": [";
  for (int i = 0; i < 150; ++i)
    deepDefinitions += (i ? ",{\"name\":\"D" : "{\"name\":\"D") + std::to_string(i) +
                       "\",\"entities\":{\"instances\":[{\"definition\":\"D" + std::to_string(i + 1) + "\"}]}}";
  deepDefinitions += ",{\"name\":\"D150\"}], \"entities\": {\"instances\": [{\"definition\": \"D0\"}]}}";
  const std::string house = ReadFile(fs::path(TSY_SOURCE_DIR) / "examples/house/house.tsym");
  enum Kind { kText, kFifo, kDevice, kSparse30GB };
  const struct {
    const char* name;
    std::string model;  // written to `file` unless empty
    const char* message;
    const char* file = "model.tsym";
    Kind kind = kText;  // or a FIFO, a link to a device, or a sparse file of 30 GB, in the file's place
    std::vector<std::string> env = {};  // for the import run in its own process
  } cases[] = {
      {"missing", "", "model file not found: model.tsym"},
      {"empty", " ", "cannot read the model: model.tsym:"},
      {"truncated", house.substr(0, house.size() / 2), "cannot read the model: model.tsym:"},
      {"wrong type", R"({"entities": {"vertices": "many"}})", "entities.vertices"},
      {"wrong type", R"({"units": true})", "units"},
      {"non-finite", R"({"entities": {"vertices": [[0,0,0],[1e999,0,0],[0,1,0]]}})", "model.tsym:"},
      {"non-finite", R"({"entities": {"vertices": [[0,0,0],[NaN,0,0],[0,1,0]]}})", "model.tsym:"},
      {"self-containing",
       R"({"definitions": [{"name": "A", "entities": {"groups": [{"entities": {"instances": [{"definition": "A"}]}}]}}],
          "entities": {"instances": [{"definition": "A"}]}})",
       "contains itself"},
      {"nested 100000 deep", NestedModel(100000), "deep"},
      {"nested 150 definitions deep", deepDefinitions, "deep"},
      {"invalid UTF-8", "{\"materials\": [{\"name\": \"\xC3\x28\"}]}", "model.tsym:"},
      {"invalid UTF-16", R"({"materials": [{"name": "lone \ud800 half"}]})", "unpaired UTF-16 surrogate"},
      {"instances doubling 26 levels", DoublingModel(26, "Red"),
       "model.tsym: the model expands to 268435456 faces and edges through its component instances, more "
       "than the limit of 100000000; raise it with tessary export --max-faces N"},
      // Numbers the document's single-precision readers refuse.
      {"coordinate beyond single precision",
       R"({"entities": {"vertices": [[0,0,0],[1e308,0,0],[0,1,0]], "faces": [{"outer": [0,1,2]}]}})",
       "model.tsym: entities.vertices[1][0]: 1e+308 is too large: numbers must not exceed 3.4e38"},
      {"camera beyond single precision", R"({"scenes": [{"camera": {"up": [0,0,-3.5e38]}}]})",
       "model.tsym: scenes[0].camera.up[2]: -3.5e+38 is too large"},
      {"UV beyond single precision",
       R"({"entities": {"vertices": [[0,0,0],[1,0,0],[0,1,0]],
           "faces": [{"outer": [0,1,2], "backUVQ": [[0,0],[1,0],[0,1e300]]}]}})",
       "model.tsym: entities.faces[0].backUVQ[2][1]: 1e+300 is too large"},
      {"UV over a tiny q",
       R"({"entities": {"vertices": [[0,0,0],[1,0,0],[0,1,0]],
           "faces": [{"outer": [0,1,2], "frontUVQ": [[0,0],[1e30,0,1e-30],[0,1]]}]}})",
       "model.tsym: entities.faces[0].frontUVQ[1]: u / q and v / q must not exceed 3.4e38"},
      {"scale over a tiny weight",
       R"({"entities": {"groups": [{"transform": [1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1e-300], "entities": {}}]}})",
       "model.tsym: entities.groups[0].transform: divided by its weight (element 15), it scales or moves "
       "beyond 3.4e38"},
      {"scale beyond single precision",
       R"({"definitions": [{"name": "D"}], "entities": {"instances": [{"definition": "D",
           "transform": [3e38,3e38,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1]}]}})",
       "model.tsym: entities.instances[0].transform: divided by its weight"},
      {"image corner beyond single precision",
       R"({"entities": {"images": [{"file": "brick.png", "width": 3e38, "height": 1,
           "transform": [10,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1]}]}})",
       "model.tsym: entities.images[0]: the image's corners, placed by its transform, lie beyond 3.4e38"},
      {"texture coordinates beyond single precision",
       R"({"materials": [{"name": "T", "texture": {"file": "brick.png", "width": 1e-38}}],
           "entities": {"vertices": [[0,0,0],[3e38,0,0],[0,1,0]], "faces": [{"outer": [0,1,2], "front": "T"}]}})",
       "model.tsym: materials[0].texture: a texture this small"},
      // Files that would block the read for ever, or that cannot be read whole.
      {"FIFO", "", "cannot read the model: model.tsym: is a FIFO (named pipe), not a model file", "model.tsym",
       kFifo},
      {"FIFO to import", "", "cannot read the model: model.obj: is a FIFO (named pipe), not a model file",
       "model.obj", kFifo},
      {"link to a device", "", "cannot read the model: model.tsym: is a device, not a model file", "model.tsym",
       kDevice},
      {"sparse 30 GB", "",
       "cannot read the model: model.tsym: the file holds 32212254720 bytes; model files larger than 4 GiB "
       "(4294967295 bytes) are not read",
       "model.tsym", kSparse30GB},
      {"PLY declaring 2e9 vertices",
       "ply\nformat binary_little_endian 1.0\nelement vertex 2000000000\nproperty float x\nproperty float y\n"
       "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n" +
           std::string(49, '\0'),
       "cannot read the model: model.ply: declares 2000000000 vertices (at least 24000000000 bytes) but the "
       "file holds only 49 bytes after its header",
       "model.ply"},
      {"PLY in text declaring 2e9 faces",
       "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
       "element face 2000000000\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n"
       "3 0 1 2\n",
       "model.ply: declares 2000000000 faces (at least 4000000000 bytes) but the file holds only 26 bytes",
       "model.ply"},
      // The import library failing in its own process (made to fail by a test
      // hook): the host reports it and goes on.
      {"import library crashing", kTriangleObj,
       "cannot read the model: model.obj: the import library crashed reading the file (Segmentation fault)",
       "model.obj", kText, {"TESSARY_TEST_IMPORT_FAULT=crash"}},
      {"import library aborting", kTriangleObj,
       "cannot read the model: model.obj: the import library crashed reading the file (Aborted)", "model.obj",
       kText, {"TESSARY_TEST_IMPORT_FAULT=abort"}},
      // The model coming back damaged (made so by the same hook): every count
      // and place is checked against the bytes there are.
      {"packed model placing its header beyond its end", kTriangleObj,
       "cannot read the model: model.obj: the imported model came back damaged", "model.obj", kText,
       {"TESSARY_TEST_IMPORT_FAULT=header-past-end"}},
      {"packed model placing an array beyond its header", kTriangleObj,
       "cannot read the model: model.obj: the imported model came back damaged", "model.obj", kText,
       {"TESSARY_TEST_IMPORT_FAULT=array-past-header"}},
      {"packed model cut short", kTriangleObj,
       "cannot read the model: model.obj: the imported model came back damaged", "model.obj", kText,
       {"TESSARY_TEST_IMPORT_FAULT=cut-short"}},
      {"import never ending", kTriangleObj,
       "cannot read the model: model.obj: the import took longer than its time limit of 1 seconds "
       "(TESSARY_IMPORT_SECONDS sets it)",
       "model.obj", kText, {"TESSARY_TEST_IMPORT_FAULT=hang", "TESSARY_IMPORT_SECONDS=1"}},
#if !defined(TSY_SANITIZED)
      {"import taking all memory", kTriangleObj,
       "cannot read the model: model.obj: the import ran out of its memory limit of 200 MiB "
       "(TESSARY_IMPORT_MEMORY_MB sets it)",
       "model.obj", kText, {"TESSARY_TEST_IMPORT_FAULT=memory", "TESSARY_IMPORT_MEMORY_MB=200"}},
#endif
      {"glTF buffer declaring a terabyte",
       R"({"asset": {"version": "2.0"}, "buffers": [{"byteLength": 1000000000000, "uri": "data.bin"}],
           "bufferViews": [{"buffer": 0, "byteLength": 1000000000000}],
           "accessors": [{"bufferView": 0, "componentType": 5126, "count": 83333333333, "type": "VEC3"}],
           "meshes": [{"primitives": [{"attributes": {"POSITION": 0}}]}],
           "nodes": [{"mesh": 0}], "scenes": [{"nodes": [0]}]})",
       "cannot read the model: model.gltf: ", "model.gltf"},
      {"glTF buffer outside the model's folder",
       R"({"asset": {"version": "2.0"}, "buffers": [{"byteLength": 36, "uri": "../../../../../etc/passwd"}],
           "bufferViews": [{"buffer": 0, "byteLength": 36}],
           "accessors": [{"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3"}],
           "meshes": [{"primitives": [{"attributes": {"POSITION": 0}}]}],
           "nodes": [{"mesh": 0}], "scenes": [{"nodes": [0]}]})",
       "model.gltf: GLTF: could not open referenced file \"../../../../../etc/passwd\"; the model names "
       "../../../../../etc/passwd, which lies outside the model's folder; it was not read",
       "model.gltf"},
      {"OBJ with indices out of range", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4000000000\nf -9 1 2\n",
       "cannot read the model: model.obj: ", "model.obj"},
      {"PLY with an index out of range",
       "ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
       "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n" +
           std::string(36, '\0') + "\x03" + Le32(0) + Le32(1) + Le32(0xFFFFFFFB),
       "cannot read the model: model.ply: ", "model.ply"},
      {"PLY whose last face is cut short",
       "ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
       "property float z\nelement face 2\nproperty list uchar int vertex_indices\nend_header\n" +
           std::string(36, '\0') + "\x03" + Le32(0) + Le32(1) + Le32(2) + "\x05" + Le32(0) + Le32(1),
       "cannot read the model: model.ply: ", "model.ply"},
      {"glTF with an index out of range", Gltf(R"("count": 3)", "[0, 1, 7]"), "cannot read the model: model.gltf: ",
       "model.gltf"},
      {"glTF accessor counting past its buffer", Gltf(R"("count": 1000000000)", "[0, 1, 2]"),
       "cannot read the model: model.gltf: ", "model.gltf"},
      {"glTF accessor starting past its buffer", Gltf(R"("count": 3, "byteOffset": 4000000000)", "[0, 1, 2]"),
       "cannot read the model: model.gltf: ", "model.gltf"},
      {"binary glTF whose chunk runs past the file",
       "glTF" + Le32(2) + Le32(48) + Le32(100000000) + "JSON" + R"({"asset":{"version":"2.0"}})",
       "cannot read the model: model.glb: ", "model.glb"},
      {"binary STL declaring 2e9 triangles", std::string(80, '\0') + Le32(2000000000) + std::string(50, '\0'),
       "cannot read the model: model.stl: ", "model.stl"},
      {"COLLADA declaring 1e9 coordinates", Collada("1000000000", "0 1 2"), "cannot read the model: model.dae: ",
       "model.dae"},
      {"COLLADA with an index out of range", Collada("9", "0 1 9000000"), "cannot read the model: model.dae: ",
       "model.dae"},
      // A damaged PLY header followed by COLLADA text, under a glTF name.
      {"mixed formats", "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nend_header\n" +
                            Collada("9", "0 1 2").substr(0, 300),
       "cannot read the model: model.gltf: ", "model.gltf"},
      {"VRML", "#VRML V2.0 utf8\nShape { geometry Box {} }\n",
       "cannot read the model: model.wrl: the format is not supported: \".wrl\" files are not among the model "
       "formats read (tessary formats lists them)",
       "model.wrl"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path model = dir / c.file;
    fs::remove(model);
    if (!c.model.empty()) WriteFile(model, c.model);
    if (c.kind == kFifo) {
      ASSERT_EQ(::mkfifo(model.c_str(), 0600), 0);
    }
    if (c.kind == kDevice) fs::create_symlink("/dev/zero", model);
    if (c.kind == kSparse30GB) {
      WriteFile(model, "");
      fs::resize_file(model, std::uintmax_t{30} << 30);
    }
    const Snapshot before = Take(dir);
    RunOptions o;
    o.env = c.env;
    const Result r = Run({"export", "--no-dialog", c.file, "out/model.wrl"}, o);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    EXPECT_EQ(r.out, "");
    bool changed = false;
    EXPECT_EQ(Added(before, Take(dir), changed), std::vector<std::string>{});
    EXPECT_FALSE(changed);
    fs::remove(model);
  }
}

// The limit on a model's expanded size is stated when it refuses a model and
// can be raised: a model whose instances the export must write out one by
// one (they give their own material to the definition's faces).
#if !defined(TSY_SANITIZED)
// Started under a hard address-space limit (ulimit -v) below the import's
// own, the import has what that leaves, and its message says how much.
TEST_F(Reliability, ImportUnderALowerHardLimitNamesTheLimitItHad) {
  WriteFile(dir / "model.obj", kTriangleObj);
  RunOptions o;
  o.env = {"TESSARY_TEST_IMPORT_FAULT=memory", "TESSARY_IMPORT_MEMORY_MB=1000000"};
  o.addressLimit = rlim_t{4} << 30;
  const Result r = Run({"export", "--no-dialog", "model.obj", "out/model.wrl"}, o);
  EXPECT_EQ(r.status, 1) << r.err;
  const std::string said = "the import ran out of its memory limit of ";
  const std::size_t at = r.err.find(said);
  ASSERT_NE(at, std::string::npos) << r.err;
  const long mib = std::atol(r.err.c_str() + at + said.size());
  EXPECT_GT(mib, 0) << r.err;
  EXPECT_LT(mib, 4096) << r.err;
}
#endif

TEST_F(Reliability, ExpandedSizeLimitIsStatedAndCanBeRaised) {
  WriteFile(dir / "model.tsym", DoublingModel(6, "Red"));  // 64 triangles: 64 faces, 192 edges
  const Result refused = Run({"export", "--no-dialog", "--max-faces", "255", "model.tsym", "out/model.wrl"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("the model expands to 256 faces and edges through its component instances, more "
                             "than the limit of 255; raise it with tessary export --max-faces N"),
            std::string::npos)
      << refused.err;
  EXPECT_FALSE(fs::exists(dir / "out/model.wrl"));
  const Result accepted = Run({"export", "--no-dialog", "--max-faces=256", "model.tsym", "out/model.wrl"});
  ASSERT_EQ(accepted.status, 0) << accepted.err;
  EXPECT_NE(accepted.out.find("128 Faces"), std::string::npos) << accepted.out;  // both sides
  EXPECT_TRUE(VrmlReaderAccepts(dir / "out/model.wrl"));
}

// A model reads the files it names (material libraries, textures) only from
// its own folder and below: others are left out with a warning, and the
// export goes on without them.
TEST_F(Reliability, ResourcesOutsideTheModelsFolderAreNotRead) {
  fs::create_directories(dir / "model/textures");
  fs::copy_file(dir / "brick.png", dir / "model/textures/brick.png");
  fs::create_symlink("../../brick.png", dir / "model/textures/link.png");
  WriteFile(dir / "outside.mtl", "newmtl Outside\nKd 0 0 1\nmap_Kd brick.png\n");
  WriteFile(dir / "model/model.mtl",
            "newmtl Up\nKd 1 0 0\nmap_Kd ../brick.png\nnewmtl Linked\nKd 0 1 0\nmap_Kd textures/link.png\n"
            "newmtl Inside\nKd 1 1 0\nmap_Kd textures/brick.png\n");
  WriteFile(dir / "model/model.obj",
            "mtllib ../outside.mtl\nmtllib model.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nvt 0 0\nvt 1 0\n"
            "vt 0 1\nusemtl Up\nf 1/1 2/2 3/3\nusemtl Linked\nf 2/2 4/1 3/3\nusemtl Inside\nf 1/1 3/3 2/2\n");
  const Result r = Run({"export", "--no-dialog", "model/model.obj", "out/model.wrl"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* refused : {"model/../outside.mtl", "the texture ../brick.png"})
    EXPECT_NE(r.err.find(std::string("tessary: warning: the model names ") + refused +
                         ", which lies outside the model's folder; it was not read"),
              std::string::npos)
        << refused << "\n" << r.err;
  const std::string linkRefused =
      "tessary: warning: the texture textures/link.png is reached through a link that leads out of the model's "
      "folder; it was not read, and its faces keep their material without it";
  EXPECT_NE(r.err.find(linkRefused), std::string::npos) << r.err;
  // Only the texture inside is written beside the document.
  std::vector<std::string> written;
  for (const auto& e : fs::directory_iterator(dir / "out")) written.push_back(e.path().filename().string());
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written.size(), 2u) << r.err;
  EXPECT_TRUE(VrmlReaderAccepts(dir / "out/model.wrl"));

  // A glTF image above the model's folder: the only file written is the document.
  std::string tile = Gltf(R"("count": 3)", "[0, 1, 2]");
  tile.replace(tile.find(R"("indices": 1})"), 13, R"("indices": 1, "material": 0})");
  tile.replace(tile.rfind('}'), 1, R"(, "materials": [{"pbrMetallicRoughness": {"baseColorTexture": {"index": 0}}}],
    "textures": [{"source": 0}], "images": [{"uri": "../brick.png"}]})");
  WriteFile(dir / "model/tile.gltf", tile);
  fs::remove_all(dir / "out");
  fs::create_directories(dir / "out");
  const Result g = Run({"export", "--no-dialog", "model/tile.gltf", "out/tile.wrl"});
  ASSERT_EQ(g.status, 0) << g.err;
  EXPECT_NE(g.err.find("tessary: warning: the model names the texture ../brick.png, which lies outside the "
                       "model's folder; it was not read"),
            std::string::npos)
      << g.err;
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator()), 1);
  EXPECT_TRUE(VrmlReaderAccepts(dir / "out/tile.wrl"));

  // Our own model files: the same link refused, a plain texture (and a link
  // that stays inside the folder) read.
  fs::create_symlink("brick.png", dir / "model/textures/near.png");
  for (const char* texture : {"textures/link.png", "textures/brick.png", "textures/near.png"}) {
    SCOPED_TRACE(texture);
    WriteFile(dir / "model/own.tsym", TexturedModel(texture));
    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");
    const Result own = Run({"export", "--no-dialog", "model/own.tsym", "out/own.wrl"});
    ASSERT_EQ(own.status, 0) << own.err;
    const bool leaves = std::string_view(texture) == "textures/link.png";
    EXPECT_EQ(own.err.find(linkRefused) != std::string::npos, leaves) << own.err;
    EXPECT_EQ(fs::exists(dir / "out/Wall.png"), !leaves);
    EXPECT_EQ(ReadFile(dir / "out/own.wrl").find("Wall.png") != std::string::npos, !leaves);
    EXPECT_TRUE(VrmlReaderAccepts(dir / "out/own.wrl"));
  }
}

// Output places that cannot take the document: refused with a reason, and
// nothing written anywhere.
TEST_F(Reliability, UnusableOutputPlacesAreRefused) {
  WriteFile(dir / "model.tsym", TexturedModel("brick.png"));
  fs::create_directories(dir / "folder.wrl");
  fs::create_directories(dir / "locked");
  fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  WriteFile(dir / "out/kept.wrl", "#VRML V2.0 utf8\n");
  fs::permissions(dir / "out/kept.wrl", fs::perms::owner_read);
  const std::string longName = "out/" + std::string(NAME_MAX + 1, 'n') + ".wrl";
  const bool permissionsHold = tsytest::PermissionsCanHold();
  const struct {
    std::string output;
    std::string message;
    bool permissions = false;  // needs permission bits to hold
  } cases[] = {
      {"missing/model.wrl", "the output folder does not exist: missing"},
      {"folder.wrl", "the output path is a folder: folder.wrl"},
      {"model.tsym/model.wrl", "the output folder does not exist: model.tsym"},
      // A read-only place even for root, who ignores permission bits.
      {"/proc/model.wrl", "cannot write /proc/model.wrl: "},
      {"/proc/self/model.wrl", "/proc/self"},
      {longName, "cannot write " + longName + ": File name too long; nothing was written"},
      {"locked/model.wrl",
       "cannot write locked/model.wrl: the output folder is not writable: locked (Permission denied); "
       "nothing was written",
       true},
      {"out/kept.wrl", "cannot write out/kept.wrl: Permission denied; the earlier file is kept", true},
      {"out/", "the output path names a folder: out/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    if (c.permissions && !permissionsHold) {
      std::printf("skipped: %s needs permission bits that hold\n", c.output.c_str());
      continue;
    }
    const Snapshot before = Take(dir);
    RunOptions o;
    o.permissionsHold = c.permissions;
    const Result r = Run({"export", "--no-dialog", "model.tsym", c.output}, o);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    bool changed = false;
    EXPECT_EQ(Added(before, Take(dir), changed), std::vector<std::string>{});
    EXPECT_FALSE(changed);
  }
}

// Names full of what VRML and the file system treat specially stay inside
// their fields, and texture files stay inside the output's folder.
TEST_F(Reliability, HostileNamesStayInsideTheirFields) {
  WriteFile(dir / "model.tsym", R"({
 "materials": [
  {"name": "../../esc\"ape\\ } ] #", "texture": {"file": "brick.png"}},
  {"name": "/tmp/abs\u0001\t\n\u007f", "texture": {"file": "brick.png"}},
  {"name": "\u202eRTL \u05e9\u05dc\u05d5\u05dd\u202c", "color": [1, 2, 3]},
  {"name": "tab\tnul\u0000", "color": [4, 5, 6]}],
 "layers": [{"name": "L \" ] }\r\n"}],
 "definitions": [{"name": "D \"} USE X \\", "entities": {"vertices": [[0,0,0],[1,0,0],[0,1,0]],
   "faces": [{"outer": [0,1,2], "front": "\u202eRTL \u05e9\u05dc\u05d5\u05dd\u202c"}]}}],
 "entities": {"vertices": [[0,0,0],[4,0,0],[4,4,0],[0,4,0],[8,0,0],[8,4,0],[12,0,0]],
  "faces": [{"outer": [0,1,2,3], "front": "../../esc\"ape\\ } ] #", "layer": "L \" ] }\r\n"},
            {"outer": [1,4,5,2], "front": "/tmp/abs\u0001\t\n\u007f", "back": "tab\tnul\u0000"}],
  "groups": [{"name": "G \"\\\" ]} #\u0000\u0001\ufffe\uffff", "entities": {"instances": [
    {"name": "I \u0000 \u0085", "definition": "D \"} USE X \\"}]}}],
  "images": [{"file": "../brick.png", "width": 2, "height": 1}]},
 "scenes": [{"name": "S \"1\" \\ }"}, {"name": "\ud83d\ude00 \u2028"},
  {"name": "nul\u0000 c0\u0001\u001b[31m\u001f del\u007f nel\u0085 \ufffe\uffff\ufdd0 \"q\" \\b\\\"",
   "camera": {"eye": [0, 0, 10], "target": [0, 0, 0], "up": [0, 0, 0]}},
  {"name": "up along the view", "camera": {"eye": [10, 0, 0], "target": [0, 0, 0], "up": [-3, 0, 0]}},
  {"name": "eye on the target", "camera": {"eye": [1, 2, 3], "target": [1, 2, 3], "up": [0, 0, 1]},
   "useCamera": true}]})");
  const Snapshot before = Take(dir);
  for (const char* orientation : {"--vrml-orientation", "--no-vrml-orientation"}) {
    SCOPED_TRACE(orientation);
    const Result r = Run({"export", "--no-dialog", orientation, "model.tsym", "out/model.wrl"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(VrmlReaderAccepts(dir / "out/model.wrl")) << ReadFile(dir / "out/model.wrl");
    bool changed = false;
    for (const std::string& added : Added(before, Take(dir), changed))
      EXPECT_EQ(added.rfind("out/", 0), 0u) << added << " is outside the output folder";
    EXPECT_FALSE(changed);
    const std::string text = ReadFile(dir / "out/model.wrl");
    EXPECT_NE(text.find("\"S \\\"1\\\" \\\\ }\""), std::string::npos) << "scene name kept, escaped";
    EXPECT_NE(text.find("description \"nul  c0  [31m  del  nel  \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD \\\"q\\\" "
                        "\\\\b\\\\\\\"\"\n"),
              std::string::npos)
        << "controls become spaces, noncharacters U+FFFD";
    for (const char c : text) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c);
    EXPECT_EQ(text.find("\xEF\xBF\xBE"), std::string::npos) << "U+FFFE";
    EXPECT_EQ(text.find("\xEF\xBF\xBF"), std::string::npos) << "U+FFFF";
    EXPECT_NE(text.find("DEF GRP_G" + std::string(13, '_') + " Group {"), std::string::npos) << "a DEF name of its own";
    EXPECT_EQ(ZeroAxes(text), std::vector<std::string>{});
    EXPECT_EQ(Count(text, "Viewpoint {"), 5u);
    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");
  }
}

// A missing or broken texture image does not stop the export; the user is
// told which texture could not be written.
// The appearance then goes without its texture: no url names a file that is
// not there, and no part of an image is written.
TEST_F(Reliability, UnreadableTexturesAreNamedInAWarning) {
  WriteFile(dir / "corrupt.png", "\x89PNG\r\n\x1a\n broken");
  const std::string brick = ReadFile(dir / "brick.png");
  WriteFile(dir / "cut.png", brick.substr(0, brick.size() - 30));
  std::string flipped = brick;
  flipped[brick.size() - 30] ^= 0x55;
  WriteFile(dir / "flipped.png", flipped);
  for (const char* image : {"gone.png", "corrupt.png", "cut.png", "flipped.png"}) {
    SCOPED_TRACE(image);
    WriteFile(dir / "model.tsym", TexturedModel(image));
    const Result r = Run({"export", "--no-dialog", "model.tsym", "out/model.wrl"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("tessary: warning: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(image), std::string::npos) << r.err;
    EXPECT_TRUE(VrmlReaderAccepts(dir / "out/model.wrl"));
    EXPECT_EQ(Urls(ReadFile(dir / "out/model.wrl")), std::vector<std::string>{});
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator()), 1);
  }
}

// On this system only "/" separates folders and any other character may be
// in a name: the document goes exactly where the path says, the texture
// beside it, and nothing anywhere else.
TEST_F(Reliability, OutputPathsAreWrittenAsGiven) {
  WriteFile(dir / "model.tsym", TexturedModel("brick.png"));
  const struct {
    std::string output;
    std::string folder;  // made first; the document and texture go here
  } cases[] = {
      {"out/sub/..\\..\\..\\x.wrl", "out/sub"},
      {"a:b/x.wrl", "a:b"},
      {"out//deep///x.wrl", "out/deep"},
      {"out/q?*<>|\"\\x.wrl", "out"},
  };
  fs::create_directories(dir / "a_b");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    fs::create_directories(dir / c.folder);
    const Snapshot before = Take(dir);
    const Result r = Run({"export", "--no-dialog", "model.tsym", c.output});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Written: " + c.output + "\n"), std::string::npos) << r.out;
    const fs::path written = dir / c.output;
    ASSERT_TRUE(fs::is_regular_file(written));
    EXPECT_TRUE(VrmlReaderAccepts(written));
    bool changed = false;
    std::vector<std::string> expected = {fs::relative(written.lexically_normal(), dir).string(), c.folder + "/Wall.png"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Added(before, Take(dir), changed), expected);
    EXPECT_FALSE(changed);
    for (const auto& added : expected) fs::remove(dir / added);
  }
}

// Texture files never take the place of a file: an input of the run (the
// image a tinted copy is made from), another export's texture of the same
// name, or a link planted there stay as they are, and this export's texture
// goes under a free name that the document uses; the user is told both
// names. A texture already there with the same bytes is kept as it is, so
// exporting again changes nothing.
TEST_F(Reliability, TextureFilesNeverReplaceAFile) {
  const std::string brick = ReadFile(dir / "brick.png");
  // Beside the model, a material named as its image and tinted.
  WriteFile(dir / "tinted.tsym", R"({"materials": [{"name": "brick", "type": "colorizedTexture", "color": [200, 10, 10],
   "texture": {"file": "brick.png"}}],
 "entities": {"vertices": [[0,0,0],[4,0,0],[4,4,0]], "faces": [{"outer": [0,1,2], "front": "brick"}]}})");
  // The document itself never takes the place of the image, under any name:
  // its own is refused for its extension, other names for what they are.
  fs::create_hard_link(dir / "brick.png", dir / "hard.wrl");
  fs::create_hard_link(dir / "brick.png", dir / "hard");
  const struct {
    const char* output;
    int status;
    std::string message;
  } cases[] = {
      {"brick.png", 2, "cannot write brick.png: this exporter writes VRML 2.0, not .png"},
      {"hard.wrl", 1, "the output path hard.wrl is the texture image brick.png"},
      {"hard", 1, "the output path hard is the texture image brick.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    const Snapshot before = Take(dir);
    const Result refused = Run({"export", "--no-dialog", "tinted.tsym", c.output});
    EXPECT_EQ(refused.status, c.status) << refused.err;
    EXPECT_NE(refused.err.find(c.message), std::string::npos) << refused.err;
    bool changed = false;
    EXPECT_EQ(Added(before, Take(dir), changed), std::vector<std::string>{});
    EXPECT_FALSE(changed);
  }
  fs::remove(dir / "hard.wrl");
  fs::remove(dir / "hard");
  Result r = Run({"export", "--no-dialog", "tinted.tsym", "tinted.wrl"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(dir / "brick.png"), brick) << "the source image is untouched";
  EXPECT_EQ(Urls(ReadFile(dir / "tinted.wrl")), std::vector<std::string>{"brick1.png"});
  EXPECT_NE(r.err.find("brick.png is there already"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("brick1.png"), std::string::npos) << r.err;
  const std::string tinted = ReadFile(dir / "brick1.png");
  ASSERT_NE(tinted, brick);
  EXPECT_TRUE(VrmlReaderAccepts(dir / "tinted.wrl"));

  // Two models whose materials share a name, into one folder: each document
  // shows its own image.
  fs::copy_file(dir / "brick1.png", dir / "red.png");
  WriteFile(dir / "a.tsym", TexturedModel("brick.png"));
  WriteFile(dir / "b.tsym", TexturedModel("red.png"));
  ASSERT_EQ(Run({"export", "--no-dialog", "a.tsym", "out/a.wrl"}).status, 0);
  r = Run({"export", "--no-dialog", "b.tsym", "out/b.wrl"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("out/Wall.png is there already"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("out/Wall1.png"), std::string::npos) << r.err;
  EXPECT_EQ(Urls(ReadFile(dir / "out/a.wrl")), std::vector<std::string>{"Wall.png"});
  EXPECT_EQ(Urls(ReadFile(dir / "out/b.wrl")), std::vector<std::string>{"Wall1.png"});
  EXPECT_EQ(ReadFile(dir / "out/Wall.png"), brick);
  EXPECT_EQ(ReadFile(dir / "out/Wall1.png"), tinted);

  // Both again: the same documents, and the textures not touched.
  const std::string a = ReadFile(dir / "out/a.wrl"), b = ReadFile(dir / "out/b.wrl");
  const Snapshot before = Take(dir / "out");
  for (const char* model : {"a", "b"}) {
    ASSERT_EQ(Run({"export", "--no-dialog", std::string(model) + ".tsym", "out/" + std::string(model) + ".wrl"}).status, 0);
  }
  EXPECT_EQ(ReadFile(dir / "out/a.wrl"), a);
  EXPECT_EQ(ReadFile(dir / "out/b.wrl"), b);
  Snapshot after = Take(dir / "out");
  EXPECT_EQ(after.size(), before.size());
  for (const char* texture : {"Wall.png", "Wall1.png"}) EXPECT_EQ(after[texture], before.at(texture)) << texture;

  // Links planted at the texture's name, to a file and to nowhere.
  for (const char* target : {"../victim", "../nowhere"}) {
    SCOPED_TRACE(target);
    fs::remove_all(dir / "links");
    fs::create_directories(dir / "links");
    WriteFile(dir / "victim", "keep me");
    fs::create_symlink(target, dir / "links/Wall.png");
    ASSERT_EQ(Run({"export", "--no-dialog", "a.tsym", "links/a.wrl"}).status, 0);
    EXPECT_EQ(ReadFile(dir / "victim"), "keep me");
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    EXPECT_TRUE(fs::is_symlink(dir / "links/Wall.png"));
    EXPECT_EQ(Urls(ReadFile(dir / "links/a.wrl")), std::vector<std::string>{"Wall1.png"});
    EXPECT_EQ(ReadFile(dir / "links/Wall1.png"), brick);
  }
}

// Every url names a file the export wrote beside the document: for an image
// file named only by an extension, a texture source without one, and a
// textured appearance that an edge meets before any face (the face keeps its
// texture).
TEST_F(Reliability, EveryUrlNamesAWrittenTexture) {
  fs::copy_file(dir / "brick.png", dir / ".png");
  fs::copy_file(dir / "brick.png", dir / "brickdata");
  WriteFile(dir / "model.tsym", R"({"renderingOptions": {"EdgeColorMode": 0},
 "materials": [{"name": "Wall", "texture": {"file": "brickdata"}}],
 "entities": {"vertices": [[0,0,0],[4,0,0],[4,4,0],[0,4,0]],
  "groups": [{"material": "Wall", "entities": {"vertices": [[0,0,1],[4,0,1]], "edges": [{"v": [0, 1]}]}}],
  "faces": [{"outer": [0,1,2,3], "front": "Wall"}],
  "images": [{"file": ".png", "width": 2, "height": 1}]}})");
  const Result r = Run({"export", "--no-dialog", "model.tsym", "out/model.wrl"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text = ReadFile(dir / "out/model.wrl");
  const std::vector<std::string> urls = Urls(text);
  EXPECT_EQ(urls, (std::vector<std::string>{"Wall.png", "Image.png"}));
  for (const std::string& url : urls) {
    EXPECT_EQ(ReadFile(dir / "out" / url), ReadFile(dir / "brick.png")) << url;
  }
  EXPECT_NE(text.find("IndexedLineSet"), std::string::npos);
  EXPECT_LT(text.find("IndexedLineSet"), text.find("url [\"Wall.png\"]")) << "the edge comes first";
  EXPECT_TRUE(VrmlReaderAccepts(dir / "out/model.wrl"));
}

// The disk fills up while the document is written: the export fails, says
// so, and leaves no partial file.
TEST_F(Reliability, FullDiskFailsTheExportAndRemovesThePartialFile) {
  WriteFile(dir / "model.tsym", GridModel(60));
  ASSERT_EQ(Run({"export", "--no-dialog", "model.tsym", "out/model.wrl"}).status, 0);
  const std::uintmax_t fullSize = fs::file_size(dir / "out/model.wrl");
  fs::remove(dir / "out/model.wrl");
  // The limit holds for the captured messages too, so it leaves them room.
  // The last one lets the first buffer of the document through.
  const rlim_t limits[] = {200, 4096, 150000};
  ASSERT_GT(fullSize, limits[2]);
  // Without an earlier document, then with one, which stays as it was.
  for (const char* outcome : {"nothing was written", "the earlier file is kept"}) {
    if (outcome[0] == 't') WriteFile(dir / "out/model.wrl", "#VRML V2.0 utf8\n");
    const Snapshot before = Take(dir);
    for (const rlim_t limit : limits) {
      SCOPED_TRACE(std::to_string(limit) + " " + outcome);
      RunOptions o;
      o.fileSizeLimit = limit;
      const Result r = Run({"export", "--no-dialog", "model.tsym", "out/model.wrl"}, o);
      EXPECT_EQ(r.status, 1) << r.err;
      // The size limit stands in for a full disk ("No space left on device").
      EXPECT_EQ(r.err, std::string("tessary: cannot write out/model.wrl: File too large; ") + outcome + "\n");
      EXPECT_EQ(r.out, "");
      bool changed = false;
      EXPECT_EQ(Added(before, Take(dir), changed), std::vector<std::string>{});
      EXPECT_FALSE(changed);
    }
  }
}

// Ctrl-C at the start, in the middle and at the end of a long export: the
// run either stops and leaves nothing, or has already finished and left the
// whole document.
TEST_F(Reliability, CtrlCLeavesNothingOrEverything) {
  WriteFile(dir / "model.tsym", GridModel(150));
  const Snapshot before = Take(dir);
  const Result full = Run({"export", "--no-dialog", "model.tsym", "out/model.wrl"});
  ASSERT_EQ(full.status, 0) << full.err;
  const std::string complete = ReadFile(dir / "out/model.wrl");
  fs::remove(dir / "out/model.wrl");

  RunOptions atStart;
  atStart.interrupted = true;
  const Result started = Run({"export", "--no-dialog", "model.tsym", "out/model.wrl"}, atStart);
  EXPECT_EQ(started.status, 130) << started.err;
  bool changed = false;
  EXPECT_EQ(Added(before, Take(dir), changed), std::vector<std::string>{});

  // Interrupted once the document has reached a share of its final size.
  for (const double share : {0.0, 0.5, 1.0}) {
    SCOPED_TRACE(share);
    const pid_t pid = Start({"export", "--no-dialog", "model.tsym", "out/model.wrl"});
    // The document has no name in the folder until it is complete: its size
    // is read through the process's open file.
    const auto target = static_cast<long long>(share * static_cast<double>(complete.size()));
    tsytest::WaitUntilWriting(pid, dir / "out", target);
    ::kill(pid, SIGINT);
    const Result r = Wait(pid);
    const std::vector<std::string> added = Added(before, Take(dir), changed);
    EXPECT_FALSE(changed);
    if (r.status == 130) {
      EXPECT_NE(r.err.find("export cancelled"), std::string::npos) << r.err;
      EXPECT_EQ(added, std::vector<std::string>{});
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(added, std::vector<std::string>{"out/model.wrl"});
      EXPECT_EQ(ReadFile(dir / "out/model.wrl"), complete);
    }
    fs::remove(dir / "out/model.wrl");
  }
}

// Ctrl-C stops an import that would go on for long (here one that never
// ends) at once: the export is cancelled and nothing is written.
TEST_F(Reliability, CtrlCStopsALongImport) {
  WriteFile(dir / "model.obj", kTriangleObj);
  const Snapshot before = Take(dir);
  RunOptions o;
  o.env = {"TESSARY_TEST_IMPORT_FAULT=hang", "TESSARY_IMPORT_SECONDS=100"};
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = Start({"export", "--no-dialog", "model.obj", "out/model.wrl"}, o);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ::kill(pid, SIGINT);
  const Result r = Wait(pid);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(50));  // not the time limit
  EXPECT_EQ(r.status, 130) << r.err;
  EXPECT_NE(r.err.find("export cancelled"), std::string::npos) << r.err;
  bool changed = false;
  EXPECT_EQ(Added(before, Take(dir), changed), std::vector<std::string>{});
  EXPECT_FALSE(changed);
}

// Preferences that cannot be read or stored never stop an export, and a
// corrupt file is kept as it was.
TEST_F(Reliability, BadPreferencesDoNotStopTheExport) {
  WriteFile(dir / "model.tsym", TexturedModel("brick.png"));
  fs::create_directories(dir / "folder-prefs/preferences.ini");
  fs::create_directories(dir / "corrupt-prefs");
  WriteFile(dir / "corrupt-prefs/preferences.ini", std::string("[VRML Exporter\n\0\xff=\n", 20));
  fs::create_directories(dir / "fifo-prefs");
  ASSERT_EQ(::mkfifo((dir / "fifo-prefs/preferences.ini").c_str(), 0600), 0);
  fs::create_directories(dir / "banana-prefs");
  WriteFile(dir / "banana-prefs/preferences.ini", "[VRML Exporter]\nExportCameras=No\nExportEdges=banana\n");
  const struct {
    const char* name;
    std::string home;
    std::string message;  // on stderr
  } cases[] = {
      {"corrupt", (dir / "corrupt-prefs").string(), "corrupt-prefs/preferences.ini is not a valid preferences file"},
      {"a folder in the file's place", (dir / "folder-prefs").string(),
       "folder-prefs/preferences.ini cannot be read (it is a folder, not a regular file)"},
      {"a FIFO in the file's place", (dir / "fifo-prefs").string(),
       "fifo-prefs/preferences.ini cannot be read (it is a FIFO (named pipe), not a regular file)"},
      {"not writable", "/proc/tsy-prefs", ""},
      {"a value that is no bool", (dir / "banana-prefs").string(),
       "tessary: warning: the preferences file " + (dir / "banana-prefs/preferences.ini").string() +
           ", line 3: ExportEdges=banana is not true or false (or yes/no, on/off, 1/0); the default (true) is used\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Snapshot before = Take(dir);
    RunOptions o;
    o.env = {"TESSARY_CONFIG_HOME=" + c.home};
    const Result r = Run({"export", "--no-dialog", "model.tsym", "out/model.wrl"}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_TRUE(VrmlReaderAccepts(dir / "out/model.wrl"));
    bool changed = false;
    Added(before, Take(dir), changed);
    EXPECT_FALSE(changed) << "nothing but the output may change";
    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");
  }
}

// One face with a very large outer loop: written, not crashed. Ten million
// vertices with TSY_BIG_FACE_VERTICES=10000000; one million by default, a
// hundred thousand under the sanitizers.
TEST_F(Reliability, FaceOfAMillionVertices) {
  const char* given = std::getenv("TSY_BIG_FACE_VERTICES");
#ifdef TSY_SANITIZED
  const std::size_t fallback = 100000;  // the sanitizers make it ten times slower
#else
  const std::size_t fallback = 1000000;
#endif
  const std::size_t n = given ? std::strtoull(given, nullptr, 10) : fallback;
  WriteFile(dir / "model.tsym", BigFaceModel(n));
  const Result r = Run({"export", "--no-dialog", "--no-edges", "model.tsym", "out/model.wrl"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text = ReadFile(dir / "out/model.wrl");
  EXPECT_EQ(text.rfind("#VRML V2.0 utf8\n", 0), 0u);
  EXPECT_NE(text.find("IndexedFaceSet"), std::string::npos);
}

// Inputs the fuzzers once broke the program with (in fuzz-found/, any model
// format), replayed through the command-line host in both forms: each loads
// and exports to a readable document, or is refused and leaves nothing.
TEST_F(Reliability, FuzzFindingsAreHandled) {
  const fs::path found = fs::path(TSY_SOURCE_DIR) / "tests/reliability/fuzz-found";
  for (const auto& e : fs::directory_iterator(found)) {
    for (const char* form : {"--no-compact", "--compact"}) {
      SCOPED_TRACE(e.path().filename().string() + " " + form);
      const std::string model = "model" + e.path().extension().string();
      fs::copy_file(e.path(), dir / model, fs::copy_options::overwrite_existing);
      const Snapshot before = Take(dir);
      const Result r = Run({"export", "--no-dialog", form, model, "out/model.wrl"});
      bool changed = false;
      const std::vector<std::string> added = Added(before, Take(dir), changed);
      if (r.status == 0) {
        EXPECT_TRUE(VrmlReaderAccepts(dir / "out/model.wrl"));
      } else {
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(added, std::vector<std::string>{});
      }
      fs::remove_all(dir / "out");
      fs::create_directories(dir / "out");
      fs::remove(dir / model);
    }
  }
}

// The bundled example under Valgrind: no memory error and no leak.
TEST_F(Reliability, BundledExampleIsCleanUnderValgrind) {
#if defined(TSY_SANITIZED) || !defined(TSY_VALGRIND)
  GTEST_SKIP() << "needs Valgrind and a build without sanitizers";
#else
  const fs::path model = fs::path(TSY_SOURCE_DIR) / "examples/house/house.tsym";
  const std::string command = std::string("cd '") + dir.string() + "' && HOME='" + (base / "home").string() +
                              "' TESSARY_CONFIG_HOME='" + (dir / "prefs").string() + "' LANG=C " +
                              TSY_VALGRIND +
                              " -q --suppressions=" TSY_SOURCE_DIR "/tests/reliability/valgrind.supp --leak-check=full --show-leak-kinds=definite,indirect,possible"
                              " --errors-for-leak-kinds=definite,indirect,possible --error-exitcode=42 "
                              TSY_BINARY_DIR "/bin/tessary export --no-dialog '" + model.string() +
                              "' out/house.wrl >'" + (base / "stdout").string() + "' 2>'" +
                              (base / "stderr").string() + "'";
  const int status = std::system(command.c_str());
  const std::string log = ReadFile(base / "stderr");
  EXPECT_EQ(status, 0) << log;
  EXPECT_EQ(log.find("=="), std::string::npos) << log;
  EXPECT_TRUE(VrmlReaderAccepts(dir / "out/house.wrl"));
#endif
}

}  // namespace
