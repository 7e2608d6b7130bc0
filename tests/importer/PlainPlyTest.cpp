// The importer's own reader of plain binary PLY files: a file it takes
// becomes the scene the import library makes of it (as far as the importer
// reads it), and every other file is left to the import library.
#include <gtest/gtest.h>

#include <assimp/Importer.hpp>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include "../common/TempFolder.h"
#include "PlainPly.h"
#include "PlyFaceColours.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using tessary::PlainPly;
using tessary::ReadPlainPly;

namespace {

// Pieces that Bytes joins into one file. Positions are packed per vertex as three floats, or six
// when normals follow them, and each face is written as a one-byte count and then its int32
// indices.
struct PlyFile {
  std::string header;  // up to and with end_header's line
  std::vector<float> positions;  // with their normals, if the header says so
  std::vector<std::vector<std::int32_t>> faces;
  std::string tail;  // bytes after the faces
  // Bytes after each vertex's and each face's numbers.
  std::vector<std::string> vertexColours, faceColours;
};

// Builds a little-endian binary header. The extra lines in `lines` go straight after the format
// line, and `list` is the face element's list property line. The header always declares x, y and
// z, and adds nx, ny and nz only when `normals` is set.
std::string Header(const std::string& lines, std::size_t vertices, std::size_t faces,
                   const std::string& list, bool normals) {
  return "ply\nformat binary_little_endian 1.0\n" + lines + "element vertex " + std::to_string(vertices) +
         "\nproperty float x\nproperty float y\nproperty float z\n" +
         (normals ? "property float nx\nproperty float ny\nproperty float nz\n" : "") + "element face " +
         std::to_string(faces) + "\n" + list + "\nend_header\n";
}

// Writes the header, then every vertex, then every face, then the tail. Each number is copied
// straight from memory, so no byte order is applied.
std::string Bytes(const PlyFile& ply) {
  std::string out = ply.header;
  if (ply.vertexColours.empty()) {
    out.append(reinterpret_cast<const char*>(ply.positions.data()), ply.positions.size() * sizeof(float));
  } else {
    // The floats per vertex follow from the counts. With normals, Mixed gives 42 / 7 = 6; without
    // them it gives 21 / 7 = 3. That vertex's colour bytes are written after its floats.
    const std::size_t floats = ply.positions.size() / ply.vertexColours.size();
    for (std::size_t v = 0; v < ply.vertexColours.size(); ++v) {
      out.append(reinterpret_cast<const char*>(&ply.positions[v * floats]), floats * sizeof(float));
      out += ply.vertexColours[v];
    }
  }
  for (std::size_t f = 0; f < ply.faces.size(); ++f) {
    const auto& face = ply.faces[f];
    // The count takes one byte, which matches a uchar list count.
    out.push_back(static_cast<char>(face.size()));
    out.append(reinterpret_cast<const char*>(face.data()), face.size() * sizeof(std::int32_t));
    // When face colours are present, there must be one entry per face, and it goes right after
    // that face's indices.
    if (!ply.faceColours.empty()) out += ply.faceColours[f];
  }
  return out + ply.tail;
}


// Two squares side by side (one split into triangles), a bent quad and a
// vertex no face uses; one position with -0.
PlyFile Mixed(const std::string& lines = "", const std::string& list = "property list uchar int vertex_indices",
              bool normals = false) {
  PlyFile ply;
  // The -0.0f is the z of vertex 4. The taken test compares positions with memcmp, so a reader
  // that turned it into +0 would fail.
  const std::vector<float> positions = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 2, 0, -0.0f, 2, 1, 0.5f, 7, 7, 7};
  // `v` steps through the floats three at a time. So `v < 12` covers vertices 0 to 3, which get
  // the normal (0, 0, 1), while vertices 4 to 6 get (-0.45, 0, 0.9).
  for (std::size_t v = 0; v < positions.size(); v += 3) {
    ply.positions.insert(ply.positions.end(), positions.begin() + v, positions.begin() + v + 3);
    // Bent along the middle square's right side.
    if (normals) ply.positions.insert(ply.positions.end(), {v < 12 ? 0.0f : -0.45f, 0.0f, v < 12 ? 1.0f : 0.9f});
  }
  // Two triangles split the first square. The quad 1, 4, 5, 2 is the bent one, because vertex 5
  // sits at z 0.5. Vertex 6 is used by no face.
  ply.faces = {{0, 1, 2}, {0, 2, 3}, {1, 4, 5, 2}};
  // 21 floats / 3 gives the 7 vertices the header declares.
  ply.header = Header(lines, positions.size() / 3, ply.faces.size(), list, normals);
  return ply;
}

// Colour property lines, each a single uchar, to splice into a header.
const char* const kRgb = "property uchar red\nproperty uchar green\nproperty uchar blue\n";
const char* const kRgba = "property uchar red\nproperty uchar green\nproperty uchar blue\nproperty uchar alpha\n";

// Mixed, with a colour of its own for each vertex or face (and alpha).
PlyFile Coloured(bool faces, bool alpha, bool normals = false) {
  PlyFile ply = Mixed("", "property list uchar int vertex_indices", normals);
  const std::string property = alpha ? kRgba : kRgb;
  // Vertex colours go before "element face", so they follow each vertex's floats. Face colours go
  // before "end_header", so they follow the face's index list. This matches the order Bytes
  // writes.
  const std::string at = faces ? "end_header" : "element face";
  ply.header.insert(ply.header.find(at), property);
  std::vector<std::string>& colours = faces ? ply.faceColours : ply.vertexColours;
  // There are three entries for the faces or seven for the vertices.
  colours.resize(faces ? ply.faces.size() : 7);
  for (std::size_t k = 0; k < colours.size(); ++k) {
    // Each entry gets distinct bytes; for example, k = 2 gives 80, 195, 28 and 248. None of the
    // values wraps for k up to 6.
    const char bytes[4] = {char(40 * k), char(255 - 30 * k), char(7 * k * k), char(250 - k)};
    // With alpha the entry keeps all four bytes; without it, only the first three.
    colours[k].assign(bytes, alpha ? 4 : 3);
  }
  return ply;
}

// Every call overwrites the same model.ply in the folder. The temporary stream is flushed and
// closed at the end of the statement, so the file is complete before the path is returned.
fs::path Write(const fs::path& folder, const std::string& bytes) {
  const fs::path path = folder / "model.ply";
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// A strip of triangles over more vertices, with normals, than the reader
// takes in one go.
PlyFile Strip() {
  PlyFile ply;
  const int vertices = 70000;
  for (int v = 0; v < vertices; ++v)
    ply.positions.insert(ply.positions.end(), {float(v / 2), float(v % 2), float(v % 7) / 8, 0, 0, 1});
  // The winding alternates. An even v gives (v, v+1, v+2) and an odd v gives (v, v+2, v+1), which
  // makes 69998 triangles.
  for (int v = 0; v + 2 < vertices; ++v) ply.faces.push_back({v, v + 1 + v % 2, v + 2 - v % 2});
  ply.header = Header("", vertices, ply.faces.size(), "property list uchar int vertex_indices", true);
  return ply;
}

// `normals` and `colours` say whether both scenes must carry normals and first-set vertex colours.
struct TakenCase {
  const char* name;
  std::string bytes;
  bool normals = false;
  bool colours = false;
};

// Lets gtest print a case by its name rather than by its bytes.
void PrintTo(const TakenCase& c, std::ostream* out) { *out << c.name; }

class PlainPlyTaken : public ::testing::TestWithParam<TakenCase> {};

TEST_P(PlainPlyTaken, GivesTheSceneTheImportLibraryGives) {
  const tsy_test::TempFolder folder;
  const fs::path path = Write(folder.path(), GetParam().bytes);
  const std::unique_ptr<PlainPly> read = ReadPlainPly(path.string());
  ASSERT_NE(read, nullptr);
  const aiScene* plain = read->scene.get();
  Assimp::Importer importer;
  // Only validation is requested, so the library's mesh stays in file order. That allows its
  // vertices to be compared one for one.
  const aiScene* library = importer.ReadFile(path.string(), aiProcess_ValidateDataStructure);
  ASSERT_NE(library, nullptr) << importer.GetErrorString();
  const aiMesh& ours = *plain->mMeshes[0];
  const aiMesh& theirs = *library->mMeshes[0];
  ASSERT_EQ(ours.mNumVertices, theirs.mNumVertices);
  // memcmp compares bits, so -0 and +0, or any other rounding, count as different.
  EXPECT_EQ(std::memcmp(ours.mVertices, theirs.mVertices, ours.mNumVertices * sizeof(aiVector3D)), 0);
  ASSERT_EQ(ours.mNormals != nullptr, GetParam().normals);
  ASSERT_EQ(theirs.mNormals != nullptr, GetParam().normals);
  if (ours.mNormals) {
    EXPECT_EQ(std::memcmp(ours.mNormals, theirs.mNormals, ours.mNumVertices * sizeof(aiVector3D)), 0);
  }
  ASSERT_EQ(ours.mColors[0] != nullptr, GetParam().colours);
  ASSERT_EQ(theirs.mColors[0] != nullptr, GetParam().colours);
  for (unsigned v = 0; ours.mColors[0] && v < ours.mNumVertices; ++v) {
    const aiColor4D &a = ours.mColors[0][v], &b = theirs.mColors[0][v];
    // Colours must match exactly, component by component, with no tolerance.
    EXPECT_TRUE(a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a) << "vertex " << v;
  }
  EXPECT_EQ(ours.mPrimitiveTypes, theirs.mPrimitiveTypes);
  // The faces are kept beside the mesh, in the geometry builder's form.
  EXPECT_EQ(ours.mNumFaces, 0u);
  // `counts` holds each face's corner count, and `indices` holds all corners back to back. `at`
  // moves forward by each count to reach the next face.
  const tessary::FlatFaces& faces = read->faces;
  ASSERT_EQ(faces.counts.size(), theirs.mNumFaces);
  const unsigned* at = faces.indices.get();
  for (unsigned f = 0; f < theirs.mNumFaces; ++f) {
    const aiFace& b = theirs.mFaces[f];
    ASSERT_EQ(std::vector<unsigned>(at, at + faces.counts[f]),
              std::vector<unsigned>(b.mIndices, b.mIndices + b.mNumIndices))
        << "face " << f;
    at += faces.counts[f];
  }
  // One mesh in the root, nothing else the converter reads: no texture
  // coordinates, further colours or a material of a name, colour or texture
  // that it would keep.
  for (const aiScene* scene : {plain, library}) {
    EXPECT_EQ(scene->mNumMeshes, 1u);
    EXPECT_TRUE(scene->mRootNode->mTransformation.IsIdentity());
    EXPECT_EQ(scene->mRootNode->mNumMeshes, 1u);
    EXPECT_EQ(scene->mRootNode->mNumChildren, 0u);
    EXPECT_EQ(scene->mNumCameras, 0u);
    const aiMesh& mesh = *scene->mMeshes[0];
    EXPECT_FALSE(mesh.HasTextureCoords(0));
    EXPECT_FALSE(mesh.HasVertexColors(1));
    ASSERT_EQ(scene->mNumMaterials, 1u);
    const aiMaterial& material = *scene->mMaterials[mesh.mMaterialIndex];
    aiString name;
    material.Get(AI_MATKEY_NAME, name);
    // Starting from white means a material with no diffuse colour passes. If no name is stored,
    // `name` stays empty.
    aiColor4D diffuse(1, 1, 1, 1);
    material.Get(AI_MATKEY_COLOR_DIFFUSE, diffuse);
    EXPECT_EQ(name.length, 0u);
    EXPECT_EQ(material.GetTextureCount(aiTextureType_DIFFUSE), 0u);
    EXPECT_TRUE(diffuse.r >= 1 && diffuse.g >= 1 && diffuse.b >= 1);
  }
}

std::string Bunny() {
  // Reads the whole file. If it can't be opened, the result is an empty string.
  std::ifstream in(fs::path(TSY_SOURCE_DIR) / "tests/importer/data/bunny.ply", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each case supplies the file bytes and whether normals and vertex colours are expected. The
// lambda turns each case's name into its test name.
INSTANTIATE_TEST_SUITE_P(
    Files, PlainPlyTaken,
    ::testing::Values(TakenCase{"Mixed", Bytes(Mixed())},
                      TakenCase{"CommentsAndOtherTypeNames",
                                Bytes(Mixed("comment made by hand\nobj_info none\n",
                                            "property list uint8 uint32 vertex_index"))},
                      TakenCase{"WithNormals", Bytes(Mixed("", "property list uchar int vertex_indices", true)), true},
                      TakenCase{"LongStripWithNormals", Bytes(Strip()), true},
                      TakenCase{"Bunny", Bunny()},
                      TakenCase{"VertexColours", Bytes(Coloured(false, false)), false, true},
                      TakenCase{"VertexColoursWithAlphaAndNormals", Bytes(Coloured(false, true, true)), true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Files of any other form are the import library's to read and judge.
TEST(PlainPly, LeavesEveryOtherFileToTheImportLibrary) {
  const tsy_test::TempFolder folder;
  // The accepted baseline; every case below differs from it in one way.
  const std::string plain = Bytes(Mixed());
  // Replaces only the first occurrence of `from`, which must be present in the baseline.
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string bytes = plain;
    bytes.replace(bytes.find(from), from.size(), to);
    return bytes;
  };
  PlyFile twoCorners = Mixed(), outside = Mixed(), negative = Mixed(), trailing = Mixed();
  twoCorners.faces[1] = {0, 2};
  // 7 equals the vertex count, so this index is one past the last vertex.
  outside.faces[2][3] = 7;
  negative.faces[0][1] = -1;
  trailing.tail = "\n";
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"ascii", replaced("binary_little_endian", "ascii")},
      {"big endian", replaced("binary_little_endian", "binary_big_endian")},
      {"another vertex property", replaced("property float z\n", "property float z\nproperty float w\n")},
      {"a normal in part", replaced("property float z\n", "property float z\nproperty float nx\n")},
      {"double positions", replaced("property float y", "property double y")},
      {"positions out of order", replaced("property float x\nproperty float y", "property float y\nproperty float x")},
      {"short indices", replaced("uchar int", "uchar short")},
      {"another element", replaced("end_header", "element edge 0\nproperty int vertex1\nend_header")},
      {"lines ending in CR LF", replaced("ply\n", "ply\r\n")},
      {"no vertices", replaced("element vertex 7", "element vertex 0")},
      {"fewer faces than the file holds", replaced("element face 3", "element face 2")},
      {"more faces than the file holds", replaced("element face 3", "element face 4")},
      {"cut short", plain.substr(0, plain.size() - 2)},
      {"a face of two corners", Bytes(twoCorners)},
      {"an index past the vertices", Bytes(outside)},
      {"a negative index", Bytes(negative)},
      {"bytes after the faces", Bytes(trailing)},
      {"a colour without blue", replaced("element face", "property uchar red\nproperty uchar green\nelement face")},
      {"a colour of floats", replaced("element face", "property float red\nproperty float green\n"
                                                      "property float blue\nelement face")},
      {"alpha alone", replaced("element face", "property uchar alpha\nelement face")},
  };
  // Checking that the baseline is taken shows that each rejection below comes from that case's own
  // change.
  ASSERT_NE(ReadPlainPly(Write(folder.path(), plain).string()), nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Guards against a replacement that left the bytes unchanged.
    ASSERT_NE(c.bytes, plain);
    EXPECT_EQ(ReadPlainPly(Write(folder.path(), c.bytes).string()), nullptr);
  }
  EXPECT_EQ(ReadPlainPly((folder.path() / "missing.ply").string()), nullptr);
  // A folder, not a file, must also give null.
  EXPECT_EQ(ReadPlainPly(folder.path().string()), nullptr);
}

// A file's face colours as this reader and the one for every PLY file
// (beside the import library's reader) read them, in binary and in text.
TEST(PlainPly, ReadsFaceColoursAsTheyAreWritten) {
  const tsy_test::TempFolder folder;
  for (const bool alpha : {false, true}) {
    SCOPED_TRACE(alpha ? "with alpha" : "without alpha");
    const PlyFile ply = Coloured(true, alpha);
    // The expected colours are four bytes per face, in RGBA order, with 255 standing in for alpha
    // when the file has none.
    std::vector<std::uint8_t> written;
    std::string text = ply.header;
    // 20 is the length of "binary_little_endian".
    text.replace(text.find("binary_little_endian"), 20, "ascii");
    // The text form writes three positions per line; Coloured was called without normals, so each
    // vertex has just three floats.
    for (std::size_t v = 0; v < ply.positions.size(); v += 3)
      text += std::to_string(ply.positions[v]) + " " + std::to_string(ply.positions[v + 1]) + " " +
              std::to_string(ply.positions[v + 2]) + "\n";
    for (std::size_t f = 0; f < ply.faces.size(); ++f) {
      text += std::to_string(ply.faces[f].size());
      for (std::int32_t index : ply.faces[f]) text += " " + std::to_string(index);
      for (int c = 0; c < 4; ++c) {
        // The colour bytes are stored as char, so they are cast to uint8 to keep values above 127
        // correct.
        const auto byte = static_cast<std::uint8_t>(c < 3 || alpha ? ply.faceColours[f][c] : 255);
        written.push_back(byte);
        if (c < 3 || alpha) text += " " + std::to_string(byte);
      }
      text += "\n";
    }
    const std::string binary = Bytes(ply);
    const std::unique_ptr<PlainPly> read = ReadPlainPly(Write(folder.path(), binary).string());
    ASSERT_NE(read, nullptr);
    // The plain reader must give the same four bytes per face as the file holds, with alpha filled
    // in.
    EXPECT_EQ(read->faceColours, written);
    for (const std::string& bytes : {binary, text}) {
      std::vector<std::uint8_t> general;
      std::string problem;
      // The general reader must give the same colours from both the binary file and the text file.
      ASSERT_TRUE(tessary::ReadPlyFaceColours(Write(folder.path(), bytes).string(), general, problem)) << problem;
      EXPECT_EQ(general, written);
    }
  }
}

}  // namespace
