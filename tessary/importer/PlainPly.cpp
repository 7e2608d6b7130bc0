#include "PlainPly.h"

#include <assimp/material.h>
#include <assimp/mesh.h>
#include <assimp/scene.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessary {

static_assert(sizeof(aiVector3D) == 3 * sizeof(float), "positions are read straight into the mesh");

namespace {

struct PlainHeader {
  std::uint64_t vertices = 0;
  std::uint64_t faces = 0;
  bool normals = false;
  std::uint64_t bytes = 0;  // the header's, up to its last line end
};

// The words of a header line, split at spaces and tabs.
std::size_t Words(std::string_view line, std::string_view* words, std::size_t most) {
  std::size_t n = 0;
  for (std::size_t at = 0; at < line.size();) {
    at = line.find_first_not_of(" \t", at);
    if (at == std::string_view::npos) break;
    const std::size_t stop = std::min(line.find_first_of(" \t", at), line.size());
    if (n == most) return most + 1;
    words[n++] = line.substr(at, stop - at);
    at = stop;
  }
  return n;
}

bool Count(std::string_view text, std::uint64_t& count) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), count);
  return ec == std::errc() && end == text.data() + text.size() && count > 0;
}

// Whether the header at the file's start is the plain form, and its counts.
bool ReadHeader(int fd, PlainHeader& out) {
  char head[4096];
  const ssize_t got = ::pread(fd, head, sizeof head, 0);
  if (got <= 0) return false;
  const std::string_view text(head, static_cast<std::size_t>(got));
  // The lines the plain form has, in order; comments may come between them.
  static constexpr std::string_view kForm[] = {
      "ply", "format binary_little_endian 1.0",
      "element vertex", "property float x", "property float y", "property float z",
      "property float nx", "property float ny", "property float nz",  // or none of the three
      "element face", "property list", "end_header"};
  constexpr std::size_t kNormals = 6;
  std::size_t next = 0;
  for (std::size_t at = 0; next < std::size(kForm);) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) return false;
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (line.find('\r') != std::string_view::npos) return false;
    std::string_view w[6];
    const std::size_t n = Words(line, w, 5);
    if (n >= 1 && (w[0] == "comment" || w[0] == "obj_info") && next > 0) continue;
    if (n > 5) return false;
    if (next == kNormals && n >= 1 && w[0] == "element") next += 3;
    out.normals = out.normals || next == kNormals;
    const std::string_view want = kForm[next];
    bool ok = false;
    if (want == "element vertex" || want == "element face") {
      ok = n == 3 && w[0] == "element" && w[1] == want.substr(8) &&
           Count(w[2], want == "element vertex" ? out.vertices : out.faces);
    } else if (want == "property list") {
      ok = n == 5 && w[0] == "property" && w[1] == "list" && (w[2] == "uchar" || w[2] == "uint8") &&
           (w[3] == "int" || w[3] == "uint" || w[3] == "int32" || w[3] == "uint32") &&
           (w[4] == "vertex_indices" || w[4] == "vertex_index");
    } else if (want.starts_with("property float")) {
      ok = n == 3 && w[0] == "property" && (w[1] == "float" || w[1] == "float32") && w[2] == want.substr(15);
    } else {
      std::string_view expected[3];
      const std::size_t m = Words(want, expected, 3);
      ok = n == m && std::equal(w, w + n, expected);
    }
    if (!ok) return false;
    if (++next == std::size(kForm)) out.bytes = at;
  }
  return true;
}

bool ReadAt(int fd, void* data, std::size_t size, std::uint64_t offset) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads the vertices from `offset` into the mesh: the positions straight
// into it, or, with normals, the pairs by way of a buffer.
bool ReadVertices(int fd, std::uint64_t offset, aiMesh& mesh) {
  if (mesh.mNormals == nullptr) return ReadAt(fd, mesh.mVertices, mesh.mNumVertices * sizeof(aiVector3D), offset);
  std::vector<aiVector3D> pairs(std::size_t{2} << 15);
  for (unsigned first = 0; first < mesh.mNumVertices;) {
    const unsigned count = std::min<unsigned>(mesh.mNumVertices - first, static_cast<unsigned>(pairs.size() / 2));
    if (!ReadAt(fd, pairs.data(), std::size_t{count} * 2 * sizeof(aiVector3D), offset)) return false;
    offset += std::uint64_t{count} * 2 * sizeof(aiVector3D);
    for (unsigned k = 0; k < count; ++k) {
      mesh.mVertices[first + k] = pairs[2 * k];
      mesh.mNormals[first + k] = pairs[2 * k + 1];
    }
    first += count;
  }
  return true;
}

// The most bytes one face takes: its count and 255 indices.
constexpr std::size_t kLargestFace = 1 + 255 * 4;

// Reads the faces from `offset` to the file's end into `ply`: the indices of
// all of them in one block and the corners of each. False when a face has
// fewer than 3 corners or an index beyond the vertices, or the faces do not
// end the file.
bool ReadFaces(int fd, std::uint64_t offset, std::uint64_t bytes, std::uint64_t faces, unsigned vertices,
               PlainPly& ply) {
  // Each face takes its count byte and 4 bytes per index.
  if (bytes < faces * 13 || (bytes - faces) % 4 != 0) return false;
  const std::uint64_t indices = (bytes - faces) / 4;
  ply.faces.indices.reset(new unsigned[indices]);
  ply.faces.counts.resize(faces);
  std::vector<unsigned char> buffer(std::size_t{1} << 20);
  std::size_t begin = 0, end = 0;  // the bytes read and not yet taken
  std::uint64_t left = bytes;       // in the file, not yet read
  unsigned* out = ply.faces.indices.get();
  const unsigned* const outEnd = out + indices;
  bool triangles = false, polygons = false;
  for (std::uint64_t f = 0; f < faces; ++f) {
    if (end - begin < kLargestFace && left > 0) {
      std::memmove(buffer.data(), buffer.data() + begin, end - begin);
      end -= begin;
      begin = 0;
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size() - end));
      if (!ReadAt(fd, buffer.data() + end, take, offset)) return false;
      offset += take;
      left -= take;
      end += take;
    }
    if (begin == end) return false;
    const unsigned count = buffer[begin];
    if (count < 3 || end - begin < 1 + std::size_t{count} * 4 || outEnd - out < count) return false;
    std::memcpy(out, buffer.data() + begin + 1, std::size_t{count} * 4);
    for (unsigned k = 0; k < count; ++k)
      if (out[k] >= vertices) return false;
    ply.faces.counts[f] = static_cast<std::uint8_t>(count);
    triangles = triangles || count == 3;
    polygons = polygons || count > 3;
    out += count;
    begin += 1 + std::size_t{count} * 4;
  }
  if (begin != end || left != 0 || out != outEnd) return false;
  ply.scene->mMeshes[0]->mPrimitiveTypes =
      (triangles ? aiPrimitiveType_TRIANGLE : 0) | (polygons ? aiPrimitiveType_POLYGON : 0);
  return true;
}

}  // namespace

std::unique_ptr<PlainPly> ReadPlainPly(const std::string& path) {
  if constexpr (std::endian::native != std::endian::little) return nullptr;
  // Not blocking: the file was a regular one when it was checked, but need
  // not be by now.
  const Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  struct stat info {};
  PlainHeader header;
  if (file.fd < 0 || ::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode) || !ReadHeader(file.fd, header))
    return nullptr;
  const auto size = static_cast<std::uint64_t>(info.st_size);
  const std::uint64_t body = size - std::min(size, header.bytes);
  // A vertex takes 12 bytes (24 with its normal), a face at least 13.
  const std::uint64_t vertexBytes = header.normals ? 24 : 12;
  if (header.vertices > body / vertexBytes || header.faces > (body - header.vertices * vertexBytes) / 13)
    return nullptr;

  auto ply = std::make_unique<PlainPly>();
  ply->scene = std::make_unique<aiScene>();
  aiScene* const scene = ply->scene.get();
  scene->mRootNode = new aiNode();
  scene->mRootNode->mNumMeshes = 1;
  scene->mRootNode->mMeshes = new unsigned[1]{0};
  scene->mNumMaterials = 1;
  scene->mMaterials = new aiMaterial*[1]{new aiMaterial()};
  scene->mNumMeshes = 1;
  scene->mMeshes = new aiMesh*[1]{new aiMesh()};
  aiMesh& mesh = *scene->mMeshes[0];
  mesh.mNumVertices = static_cast<unsigned>(header.vertices);
  mesh.mVertices = new aiVector3D[header.vertices];
  if (header.normals) mesh.mNormals = new aiVector3D[header.vertices];
  const std::uint64_t vertices = header.vertices * vertexBytes;
  if (!ReadVertices(file.fd, header.bytes, mesh) ||
      !ReadFaces(file.fd, header.bytes + vertices, body - vertices, header.faces, mesh.mNumVertices, *ply))
    return nullptr;
  return ply;
}

}  // namespace tessary
