#include "ListGeometry.h"

#include <assimp/mesh.h>

#include <bit>
#include <cmath>
#include <numbers>

namespace tessary {

static_assert(sizeof(ai_real) == sizeof(float), "positions are welded by their float bits");

namespace {

const double kCosCrease = std::cos(kCreaseAngleDegrees * std::numbers::pi / 180.0);
const double kCosNormalTolerance = std::cos(kNormalToleranceDegrees * std::numbers::pi / 180.0);

// Grows a vector geometrically, so that reserving list by list stays linear.
template <class V>
void Grow(V& v, std::size_t extra) {
  const std::size_t need = v.size() + extra;
  if (need > v.capacity()) v.reserve(std::max(need, v.capacity() * 2));
}

std::uint32_t Bits(float f) { return std::bit_cast<std::uint32_t>(f + 0.0f); }  // -0 as +0

std::size_t Hash(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  std::uint64_t h = (std::uint64_t(x) * 0x9E3779B97F4A7C15ULL) ^ (std::uint64_t(y) << 21) ^
                    (std::uint64_t(z) * 0xC2B2AE3D27D4EB4FULL);
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return static_cast<std::size_t>(h);
}

bool Finite(const aiVector3D& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Whether the angle between two vectors (neither zero) is below the one
// whose cosine is given.
bool Within(const float* a, const float* b, double cosine) {
  const double dot = double(a[0]) * b[0] + double(a[1]) * b[1] + double(a[2]) * b[2];
  const double aa = double(a[0]) * a[0] + double(a[1]) * a[1] + double(a[2]) * a[2];
  const double bb = double(b[0]) * b[0] + double(b[1]) * b[1] + double(b[2]) * b[2];
  return dot >= cosine * std::sqrt(aa * bb);
}

bool IsZero(const float* n) { return n[0] == 0 && n[1] == 0 && n[2] == 0; }

}  // namespace

bool ListGeometry::Build(Model& model, Index listIndex, std::span<const MeshPlacement> meshes,
                         std::string& error) {
  EntityList& list = model.lists[listIndex];
  list.firstVertex = static_cast<Index>(model.vertices.size());
  list.firstFace = static_cast<Index>(model.faces.size());

  std::size_t vertices = 0, corners = 0, polygons = 0;
  bool anyNormals = false;
  for (const MeshPlacement& p : meshes) {
    vertices += p.mesh->mNumVertices;
    for (unsigned f = 0; f < p.mesh->mNumFaces; ++f) {
      if (p.mesh->mFaces[f].mNumIndices < 3) continue;
      corners += p.mesh->mFaces[f].mNumIndices;
      ++polygons;
    }
    anyNormals = anyNormals || (p.useNormals && p.mesh->mNormals);
  }
  if (model.vertices.size() + vertices > kIndexMask ||
      model.loopVertices.size() + corners > kIndexMask) {
    error = "the model has more vertices or faces than the stand-in holds";
    return false;
  }
  Grow(model.vertices, vertices);
  Grow(model.faces, polygons);
  Grow(model.loops, polygons);
  Grow(model.loopVertices, corners);

  ResetWeld(vertices);
  seen_.assign(vertices, Seen{0, 0});
  stamp_ = 0;
  normals_.assign(anyNormals ? vertices * 3 : 0, 0.0f);
  cornerSource_.clear();
  cornerSource_.reserve(corners);
  faceNormals_.clear();
  faceNormals_.reserve(polygons * 3);
  lines_.clear();
  firstCorner_ = static_cast<Index>(model.loopVertices.size());
  firstFace_ = list.firstFace;

  Index sourceBase = 0;
  for (const MeshPlacement& p : meshes) {
    const aiMesh& mesh = *p.mesh;
    meshVertex_.resize(mesh.mNumVertices);
    for (unsigned v = 0; v < mesh.mNumVertices; ++v) {
      const aiVector3D& q = mesh.mVertices[v];
      if (!Finite(q)) {
        error = "mesh \"" + std::string(mesh.mName.C_Str()) +
                "\" has a vertex position that is not a finite number";
        return false;
      }
      meshVertex_[v] = Weld(model, list.firstVertex, q.x, q.y, q.z);
    }
    if (anyNormals && p.useNormals && mesh.mNormals) {
      for (unsigned v = 0; v < mesh.mNumVertices; ++v) {
        const aiVector3D& n = mesh.mNormals[v];
        if (!Finite(n)) continue;
        float* out = &normals_[(std::size_t(sourceBase) + v) * 3];
        out[0] = n.x, out[1] = n.y, out[2] = n.z;
      }
    }
    for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
      const aiFace& face = mesh.mFaces[f];
      if (!face.mIndices) continue;
      if (face.mNumIndices == 2) {
        if (face.mIndices[0] >= mesh.mNumVertices || face.mIndices[1] >= mesh.mNumVertices)
          continue;
        lines_.push_back(meshVertex_[face.mIndices[0]]);
        lines_.push_back(meshVertex_[face.mIndices[1]]);
      } else if (face.mNumIndices >= 3) {
        AddPolygon(model, list, p, sourceBase, face.mIndices, face.mNumIndices);
      }
    }
    sourceBase += mesh.mNumVertices;
  }
  list.vertexCount = static_cast<Index>(model.vertices.size()) - list.firstVertex;
  list.faceCount = static_cast<Index>(model.faces.size()) - list.firstFace;

  model.loopEdges.resize(model.loopVertices.size());
  BuildListEdges(model, listIndex, edgeTable_);
  MarkSmoothEdges(model, list);
  for (std::size_t i = 0; i < lines_.size(); i += 2) {
    const Index a = list.firstVertex + lines_[i], b = list.firstVertex + lines_[i + 1];
    if (a == b || edgeTable_.Find(a, b) != kNone) continue;
    Edge loose;
    loose.start = a;
    loose.end = b;
    edgeTable_.Insert(a, b, static_cast<Index>(model.edges.size()));
    model.edges.push_back(loose);
    ++list.looseEdgeCount;
    ++list.edgeCount;
  }
  if (model.edges.size() > kIndexMask || model.loops.size() > kIndexMask) {
    error = "the model has more edges or faces than the stand-in holds";
    return false;
  }
  return true;
}

void ListGeometry::ResetWeld(std::size_t vertices) {
  const std::size_t capacity = std::bit_ceil(vertices * 2 + 16);
  weld_.assign(capacity, WeldSlot{0, 0, 0, kNone});
  weldMask_ = capacity - 1;
}

Index ListGeometry::Weld(Model& model, Index firstVertex, float x, float y, float z) {
  const std::uint32_t kx = Bits(x), ky = Bits(y), kz = Bits(z);
  for (std::size_t slot = Hash(kx, ky, kz) & weldMask_;; slot = (slot + 1) & weldMask_) {
    WeldSlot& s = weld_[slot];
    if (s.vertex == kNone) {
      s = WeldSlot{kx, ky, kz, static_cast<Index>(model.vertices.size()) - firstVertex};
      model.vertices.push_back(Vec3{x, y, z});
      return s.vertex;
    }
    if (s.x == kx && s.y == ky && s.z == kz) return s.vertex;
  }
}

void ListGeometry::AddPolygon(Model& model, const EntityList& list, const MeshPlacement& placement,
                              Index sourceBase, const unsigned* indices, unsigned count) {
  if (++stamp_ == 0) {
    for (Seen& s : seen_) s.stamp = 0;
    stamp_ = 1;
  }
  polygon_.clear();
  // A loop that comes back to a vertex it passed closes a loop of its own
  // there: that part is cut out as a face, and the rest goes on.
  for (unsigned i = 0; i < count; ++i) {
    const unsigned index = indices[i];
    if (index >= placement.mesh->mNumVertices) return;
    const Index vertex = meshVertex_[index];
    Seen& seen = seen_[vertex];
    if (seen.stamp != stamp_) {
      seen = Seen{stamp_, static_cast<Index>(polygon_.size())};
      polygon_.push_back(Corner{vertex, sourceBase + index});
      continue;
    }
    const std::size_t start = seen.position;
    if (polygon_.size() - start >= 3)
      AddFace(model, list, placement, sourceBase, std::span(polygon_).subspan(start));
    for (std::size_t k = start + 1; k < polygon_.size(); ++k) seen_[polygon_[k].vertex].stamp = 0;
    polygon_.resize(start + 1);
  }
  if (polygon_.size() >= 3) AddFace(model, list, placement, sourceBase, polygon_);
}

void ListGeometry::AddFace(Model& model, const EntityList& list, const MeshPlacement& placement,
                           Index sourceBase, std::span<const Corner> corners) {
  // Newell's normal; a face without area has none and is left out.
  double nx = 0, ny = 0, nz = 0;
  for (std::size_t k = 0; k < corners.size(); ++k) {
    const Vec3& a = model.vertices[list.firstVertex + corners[k].vertex];
    const Vec3& b =
        model.vertices[list.firstVertex + corners[k + 1 == corners.size() ? 0 : k + 1].vertex];
    nx += (a.y - b.y) * (a.z + b.z);
    ny += (a.z - b.z) * (a.x + b.x);
    nz += (a.x - b.x) * (a.y + b.y);
  }
  const double length = std::sqrt(nx * nx + ny * ny + nz * nz);
  if (!(length > 0) || !std::isfinite(length)) return;

  const Index faceIndex = static_cast<Index>(model.faces.size());
  Face face;
  face.firstLoop = static_cast<Index>(model.loops.size());
  face.loopCount = 1;
  face.frontMaterial = placement.material;
  if (placement.storeUVQ) {
    face.frontUVQ = static_cast<Index>(model.uvqs.size());
    const aiVector3D* uv = placement.mesh->mTextureCoords[0];
    for (const Corner& c : corners) {
      const aiVector3D& t = uv[c.source - sourceBase];
      model.uvqs.push_back(
          TSUVQ{std::isfinite(t.x) ? t.x : 0.0, std::isfinite(t.y) ? t.y : 0.0, 1.0});
    }
  }
  model.loops.push_back(Loop{faceIndex, static_cast<Index>(model.loopVertices.size()),
                             static_cast<Index>(corners.size())});
  for (const Corner& c : corners) {
    model.loopVertices.push_back(list.firstVertex + c.vertex);
    cornerSource_.push_back(c.source);
  }
  model.faces.push_back(face);
  faceNormals_.push_back(static_cast<float>(nx / length));
  faceNormals_.push_back(static_cast<float>(ny / length));
  faceNormals_.push_back(static_cast<float>(nz / length));
}

void ListGeometry::MarkSmoothEdges(Model& model, const EntityList& list) {
  const Index firstEdge = list.firstEdge;
  edgeUses_.assign(list.edgeCount, 0);
  edgeFace_.resize(list.edgeCount);
  edgeCorner_.resize(list.edgeCount);
  for (Index f = list.firstFace; f < list.firstFace + list.faceCount; ++f) {
    const Loop& loop = model.loops[model.faces[f].firstLoop];
    for (Index c = loop.first; c < loop.first + loop.count; ++c) {
      const Index e = (model.loopEdges[c] & kIndexMask) - firstEdge;
      Edge& edge = model.edges[firstEdge + e];
      std::uint8_t& uses = edgeUses_[e];
      if (uses == 0) {
        edgeFace_[e] = f;
        edgeCorner_[e] = c;
        uses = 1;
      } else if (uses == 1) {
        if (Smooth(model, edgeFace_[e], edgeCorner_[e], f, c))
          edge.flags |= kEdgeSoft | kEdgeSmooth;
        uses = 2;
      } else {
        // Three or more faces on one edge: a crease whatever their normals.
        edge.flags &= static_cast<std::uint8_t>(~(kEdgeSoft | kEdgeSmooth));
      }
    }
  }
}

bool ListGeometry::Smooth(const Model& model, Index faceA, Index cornerA, Index faceB,
                          Index cornerB) const {
  auto next = [&](Index face, Index c) {
    const Loop& loop = model.loops[model.faces[face].firstLoop];
    return c + 1 == loop.first + loop.count ? loop.first : c + 1;
  };
  // Faces whose fronts agree run their shared edge in opposite directions;
  // where they do not, shading cannot join them.
  if (model.loopVertices[cornerA] == model.loopVertices[cornerB]) return false;
  if (!normals_.empty()) {
    // Corners at the edge's start and end, in face A and face B.
    auto normal = [&](Index c) {
      return &normals_[std::size_t(cornerSource_[c - firstCorner_]) * 3];
    };
    const float* startA = normal(cornerA);
    const float* endA = normal(next(faceA, cornerA));
    const float* startB = normal(next(faceB, cornerB));
    const float* endB = normal(cornerB);
    if (!IsZero(startA) && !IsZero(endA) && !IsZero(startB) && !IsZero(endB))
      return Within(startA, startB, kCosNormalTolerance) && Within(endA, endB, kCosNormalTolerance);
  }
  return Within(&faceNormals_[std::size_t(faceA - firstFace_) * 3],
                &faceNormals_[std::size_t(faceB - firstFace_) * 3], kCosCrease);
}

}  // namespace tessary
