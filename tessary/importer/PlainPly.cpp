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
  unsigned vertexColour = 0;  // bytes of colour after each vertex: 0, 3 or 4
  unsigned faceColour = 0;    // bytes of colour after each face's indices: 0, 3 or 4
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

// The header's lines but comments, as words.
struct HeaderLine {
  std::string_view w[5];
  std::size_t n = 0;
  bool Is(std::string_view a, std::string_view b = {}, std::string_view c = {}) const {
    const std::string_view want[3] = {a, b, c};
    const std::size_t m = c.empty() ? (b.empty() ? 1 : 2) : 3;
    return n == m && std::equal(w, w + n, want);
  }
  bool Property(std::string_view name, bool byte) const {
    return n == 3 && w[0] == "property" && w[2] == name &&
           (byte ? (w[1] == "uchar" || w[1] == "uint8") : (w[1] == "float" || w[1] == "float32"));
  }
};

// Whether the header at the file's start is the plain form, and its counts.
bool ReadHeader(int fd, PlainHeader& out) {
  char head[4096];
  const ssize_t got = ::pread(fd, head, sizeof head, 0);
  if (got <= 0) return false;
  const std::string_view text(head, static_cast<std::size_t>(got));
  std::vector<HeaderLine> lines;
  for (std::size_t at = 0;;) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) return false;
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (line.find('\r') != std::string_view::npos) return false;
    HeaderLine words;
    words.n = Words(line, words.w, 5);
    if (words.n >= 1 && (words.w[0] == "comment" || words.w[0] == "obj_info") && !lines.empty()) continue;
    if (words.n > 5) return false;
    lines.push_back(words);
    if (words.Is("end_header")) {
      out.bytes = at;
      break;
    }
  }
  // The lines the plain form has, in order: the normals and the colours may
  // be left out.
  std::size_t next = 0;
  const auto take = [&](auto test) {
    if (next < lines.size() && test(lines[next])) return ++next, true;
    return false;
  };
  const auto property = [&](std::string_view name, bool byte) {
    return take([&](const HeaderLine& l) { return l.Property(name, byte); });
  };
  // red, green, blue and perhaps alpha, one byte each: the bytes, or 0.
  const auto colour = [&]() -> unsigned {
    if (!property("red", true)) return 0;
    if (!property("green", true) || !property("blue", true)) return 99;
    return property("alpha", true) ? 4 : 3;
  };
  if (!take([](const HeaderLine& l) { return l.Is("ply"); }) ||
      !take([](const HeaderLine& l) { return l.Is("format", "binary_little_endian", "1.0"); }) ||
      !take([&](const HeaderLine& l) {
        return l.n == 3 && l.w[0] == "element" && l.w[1] == "vertex" && Count(l.w[2], out.vertices);
      }) ||
      !property("x", false) || !property("y", false) || !property("z", false))
    return false;
  if (property("nx", false)) {
    if (!property("ny", false) || !property("nz", false)) return false;
    out.normals = true;
  }
  out.vertexColour = colour();
  if (!take([&](const HeaderLine& l) {
        return l.n == 3 && l.w[0] == "element" && l.w[1] == "face" && Count(l.w[2], out.faces);
      }) ||
      !take([](const HeaderLine& l) {
        return l.n == 5 && l.w[0] == "property" && l.w[1] == "list" && (l.w[2] == "uchar" || l.w[2] == "uint8") &&
               (l.w[3] == "int" || l.w[3] == "uint" || l.w[3] == "int32" || l.w[3] == "uint32") &&
               (l.w[4] == "vertex_indices" || l.w[4] == "vertex_index");
      }))
    return false;
  out.faceColour = colour();
  return out.vertexColour != 99 && out.faceColour != 99 && next + 1 == lines.size();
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
// into it, or, with normals or colours, the records by way of a buffer.
bool ReadVertices(int fd, std::uint64_t offset, const PlainHeader& header, aiMesh& mesh) {
  if (mesh.mNormals == nullptr && mesh.mColors[0] == nullptr)
    return ReadAt(fd, mesh.mVertices, mesh.mNumVertices * sizeof(aiVector3D), offset);
  const std::size_t record = (header.normals ? 24 : 12) + header.vertexColour;
  std::vector<unsigned char> records(record << 15);
  for (unsigned first = 0; first < mesh.mNumVertices;) {
    const unsigned count = std::min<unsigned>(mesh.mNumVertices - first, 1u << 15);
    if (!ReadAt(fd, records.data(), std::size_t{count} * record, offset)) return false;
    offset += std::uint64_t{count} * record;
    const unsigned char* at = records.data();
    for (unsigned k = 0; k < count; ++k, at += record) {
      std::memcpy(&mesh.mVertices[first + k], at, 12);
      if (mesh.mNormals) std::memcpy(&mesh.mNormals[first + k], at + 12, 12);
      if (mesh.mColors[0]) {
        const unsigned char* c = at + (header.normals ? 24 : 12);
        // As the import library reads them: a byte over 255.
        mesh.mColors[0][first + k] =
            aiColor4D(c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, header.vertexColour == 4 ? c[3] / 255.0f : 1.0f);
      }
    }
    first += count;
  }
  return true;
}

// The most bytes one face takes: its count, 255 indices and a colour.
constexpr std::size_t kLargestFace = 1 + 255 * 4 + 4;

// Reads the faces from `offset` to the file's end into `ply`: the indices of
// all of them in one block and the corners of each, and their colours when
// the file gives them. False when a face has fewer than 3 corners or an
// index beyond the vertices, or the faces do not end the file.
bool ReadFaces(int fd, std::uint64_t offset, std::uint64_t bytes, const PlainHeader& header, unsigned vertices,
               PlainPly& ply) {
  const std::uint64_t faces = header.faces;
  const unsigned colour = header.faceColour;
  // Each face takes its count byte, 4 bytes per index and its colour.
  if (bytes < faces * (13 + colour) || (bytes - faces * (1 + colour)) % 4 != 0) return false;
  const std::uint64_t indices = (bytes - faces * (1 + colour)) / 4;
  ply.faces.indices.reset(new unsigned[indices]);
  ply.faces.counts.resize(faces);
  if (colour != 0) ply.faceColours.resize(faces * 4);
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
    if (count < 3 || end - begin < 1 + std::size_t{count} * 4 + colour || outEnd - out < count) return false;
    std::memcpy(out, buffer.data() + begin + 1, std::size_t{count} * 4);
    for (unsigned k = 0; k < count; ++k)
      if (out[k] >= vertices) return false;
    ply.faces.counts[f] = static_cast<std::uint8_t>(count);
    if (colour != 0) {
      unsigned char* rgba = &ply.faceColours[f * 4];
      std::memcpy(rgba, buffer.data() + begin + 1 + std::size_t{count} * 4, colour);
      if (colour == 3) rgba[3] = 255;
    }
    triangles = triangles || count == 3;
    polygons = polygons || count > 3;
    out += count;
    begin += 1 + std::size_t{count} * 4 + colour;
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
  // A vertex takes 12 bytes (24 with its normal) and its colour, a face at
  // least 13 and its colour.
  const std::uint64_t vertexBytes = (header.normals ? 24 : 12) + header.vertexColour;
  if (header.vertices > body / vertexBytes ||
      header.faces > (body - header.vertices * vertexBytes) / (13 + header.faceColour))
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
  if (header.vertexColour != 0) mesh.mColors[0] = new aiColor4D[header.vertices];
  const std::uint64_t vertices = header.vertices * vertexBytes;
  if (!ReadVertices(file.fd, header.bytes, header, mesh) ||
      !ReadFaces(file.fd, header.bytes + vertices, body - vertices, header, mesh.mNumVertices, *ply))
    return nullptr;
  return ply;
}

}  // namespace tessary
