#include "ListGeometry.h"

#include <assimp/mesh.h>

#include "tessary/text/Translate.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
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

// How many positions ahead the weld table's slot is fetched.
constexpr unsigned kWeldAhead = 16;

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

double Coordinate(const Vec3& v, int axis) { return axis == 0 ? v.x : (axis == 1 ? v.y : v.z); }

// Calls fn(indices, count) for each face of the placed mesh, in order.
template <class Fn>
void ForEachFace(const MeshPlacement& p, Fn fn) {
  if (p.flat != nullptr) {
    const unsigned* at = p.flat->indices.get();
    for (std::size_t f = 0; f < p.flat->counts.size(); ++f) {
      fn(at, unsigned{p.flat->counts[f]});
      at += p.flat->counts[f];
    }
    return;
  }
  for (unsigned f = 0; f < p.mesh->mNumFaces; ++f) fn(p.mesh->mFaces[f].mIndices, p.mesh->mFaces[f].mNumIndices);
}

}  // namespace

bool ListGeometry::Build(Model& model, Index listIndex, std::span<const MeshPlacement> meshes,
                         std::string& error) {
  EntityList& list = model.lists[listIndex];
  list.firstVertex = static_cast<Index>(model.vertices.size());
  list.firstFace = static_cast<Index>(model.faces.size());

  std::size_t vertices = 0, corners = 0, polygons = 0, textured = 0;
  bool anyNormals = false, anyColours = false;
  for (const MeshPlacement& p : meshes) {
    vertices += p.mesh->mNumVertices;
    const std::size_t before = corners;
    ForEachFace(p, [&](const unsigned*, unsigned count) {
      if (count < 3) return;
      corners += count;
      ++polygons;
    });
    if (p.storeUVQ) textured += corners - before;
    anyNormals = anyNormals || (p.useNormals && p.mesh->mNormals);
    anyColours = anyColours || p.vertexColours || p.faceColours;
  }
  if (model.vertices.size() + vertices > kIndexMask ||
      model.loopVertices.size() + corners > kIndexMask) {
    error = _("the model has more vertices or faces than the stand-in holds");
    return false;
  }
  Grow(model.vertices, vertices);
  Grow(model.faces, polygons);
  Grow(model.loopStarts, polygons);
  Grow(model.loopVertices, corners);
  Grow(model.flatUVs, textured);
  if (textured != 0) Grow(model.faceLooks, model.faces.size() + polygons - model.faceLooks.size());
  // A colour per face of the model, up to the last coloured one.
  if (anyColours) Grow(colours_.colour, model.faces.size() + polygons - colours_.colour.size());

  ResetWeld(vertices);
  seen_.clear();  // grown to the list's vertices when a polygon needs it
  stamp_ = 0;
  normals_.assign(anyNormals ? vertices * 3 : 0, 0.0f);
  // The corners' mesh vertices serve only to find their normals.
  cornerSource_.clear();
  if (anyNormals) cornerSource_.reserve(corners);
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
        error = Tr("mesh \"%s\" has a vertex position that is not a finite number", mesh.mName.C_Str());
        return false;
      }
      // The table is larger than the caches: the slot of a position a few
      // ahead is fetched while this one is welded.
      if (v + kWeldAhead < mesh.mNumVertices) {
        const aiVector3D& ahead = mesh.mVertices[v + kWeldAhead];
        __builtin_prefetch(&weld_[Hash(Bits(ahead.x), Bits(ahead.y), Bits(ahead.z)) & weldMask_]);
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
    std::size_t nextFace = 0;
    ForEachFace(p, [&](const unsigned* indices, unsigned count) {
      meshFace_ = nextFace++;
      if (!indices) return;
      if (count == 2) {
        if (indices[0] >= mesh.mNumVertices || indices[1] >= mesh.mNumVertices) return;
        lines_.push_back(meshVertex_[indices[0]]);
        lines_.push_back(meshVertex_[indices[1]]);
      } else if (count >= 3) {
        AddPolygon(model, list, p, sourceBase, indices, count);
      }
    });
    // Their memory serves the edges.
    if (p.flat != nullptr) p.flat->Release();
    sourceBase += mesh.mNumVertices;
  }
  // What only welding needed is given back, for the edges to use.
  std::vector<WeldSlot>().swap(weld_);
  std::vector<Index>().swap(meshVertex_);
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
  if (model.edges.size() > kIndexMask || model.loopStarts.size() > kIndexMask) {
    error = _("the model has more edges or faces than the stand-in holds");
    return false;
  }
  return true;
}

void ListGeometry::ResetWeld(std::size_t vertices) {
  const std::size_t capacity = std::bit_ceil(vertices * 2 + 16);
  weld_.assign(capacity, WeldSlot{0, kNone});
  weldMask_ = capacity - 1;
}

Index ListGeometry::Weld(Model& model, Index firstVertex, float x, float y, float z) {
  const std::size_t hash = Hash(Bits(x), Bits(y), Bits(z));
  const auto tag = static_cast<std::uint32_t>(hash >> 32);
  // Doubles made from floats compare as the floats do, -0 equal to +0.
  const Vec3* vertices = model.vertices.data() + firstVertex;
  for (std::size_t slot = hash & weldMask_;; slot = (slot + 1) & weldMask_) {
    WeldSlot& s = weld_[slot];
    if (s.vertex == kNone) {
      s = WeldSlot{tag, static_cast<Index>(model.vertices.size()) - firstVertex};
      model.vertices.push_back(Vec3{x, y, z});
      return s.vertex;
    }
    if (s.tag == tag) {
      const Vec3& v = vertices[s.vertex];
      if (v.x == x && v.y == y && v.z == z) return s.vertex;
    }
  }
}

void ListGeometry::AddPolygon(Model& model, const EntityList& list, const MeshPlacement& placement,
                              Index sourceBase, const unsigned* indices, unsigned count) {
  // A triangle or quad of distinct corners, the common case, is a face as
  // it is: told by comparing its corners, without marking its vertices.
  if (count <= 4) {
    polygon_.clear();
    bool distinct = true;
    for (unsigned i = 0; i < count && distinct; ++i) {
      const unsigned index = indices[i];
      if (index >= placement.mesh->mNumVertices) return;
      const Index vertex = meshVertex_[index];
      for (const Corner& c : polygon_) distinct = distinct && c.vertex != vertex;
      polygon_.push_back(Corner{vertex, sourceBase + index});
    }
    if (distinct) {
      AddFace(model, list, placement, sourceBase, polygon_);
      return;
    }
  }
  if (const std::size_t vertices = model.vertices.size() - list.firstVertex; seen_.size() < vertices)
    seen_.resize(vertices, Seen{0, 0});
  if (++stamp_ == 0) {
    for (Seen& s : seen_) s.stamp = 0;
    stamp_ = 1;
  }
  polygon_.clear();
  pieceCorners_.clear();
  pieces_.clear();
  // A loop that comes back to a vertex it passed closes a loop of its own
  // there: that part is cut out, and the rest goes on.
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
    KeepPiece(start);
    for (std::size_t k = start + 1; k < polygon_.size(); ++k) seen_[polygon_[k].vertex].stamp = 0;
    polygon_.resize(start + 1);
  }
  if (pieces_.empty()) {
    if (polygon_.size() >= 3) AddFace(model, list, placement, sourceBase, polygon_);
    return;
  }
  KeepPiece(0);
  AddPieces(model, list, placement, sourceBase);
}

void ListGeometry::KeepPiece(std::size_t start) {
  if (polygon_.size() - start < 3) return;
  Piece piece;
  piece.first = pieceCorners_.size();
  piece.count = polygon_.size() - start;
  pieceCorners_.insert(pieceCorners_.end(), polygon_.begin() + static_cast<std::ptrdiff_t>(start),
                       polygon_.end());
  pieces_.push_back(piece);
}

// Past this many pieces in one polygon, each is a face of its own: telling
// which lies in which takes time that grows with their number squared.
constexpr std::size_t kMaxPieces = 32;

void ListGeometry::AddPieces(Model& model, const EntityList& list, const MeshPlacement& placement,
                             Index sourceBase) {
  const auto corners = [&](const Piece& p) {
    return std::span<const Corner>(pieceCorners_).subspan(p.first, p.count);
  };
  if (pieces_.size() == 1 || pieces_.size() > kMaxPieces) {
    for (const Piece& p : pieces_) AddFace(model, list, placement, sourceBase, corners(p));
    return;
  }
  const auto position = [&](const Corner& c) -> const Vec3& {
    return model.vertices[list.firstVertex + c.vertex];
  };
  // Newell's normal of each piece; they are compared in the plane of the
  // largest.
  std::size_t largest = 0;
  double largestLength = -1;
  for (std::size_t i = 0; i < pieces_.size(); ++i) {
    Piece& p = pieces_[i];
    const std::span<const Corner> loop = corners(p);
    for (std::size_t k = 0; k < loop.size(); ++k) {
      const Vec3& a = position(loop[k]);
      const Vec3& b = position(loop[k + 1 == loop.size() ? 0 : k + 1]);
      p.normal[0] += (a.y - b.y) * (a.z + b.z);
      p.normal[1] += (a.z - b.z) * (a.x + b.x);
      p.normal[2] += (a.x - b.x) * (a.y + b.y);
    }
    const double length = std::hypot(p.normal[0], p.normal[1], p.normal[2]);
    if (length > largestLength) largestLength = length, largest = i;
    p.parent = i;
  }
  const double* n = pieces_[largest].normal;
  const int drop = std::abs(n[0]) >= std::abs(n[1]) && std::abs(n[0]) >= std::abs(n[2])
                       ? 0
                       : (std::abs(n[1]) >= std::abs(n[2]) ? 1 : 2);
  axisU_ = drop == 0 ? 1 : 0;
  axisV_ = drop == 2 ? 1 : 2;
  for (Piece& p : pieces_) {
    p.low[0] = p.low[1] = std::numeric_limits<double>::infinity();
    p.high[0] = p.high[1] = -std::numeric_limits<double>::infinity();
    for (const Corner& c : corners(p)) {
      const double u = Coordinate(position(c), axisU_), v = Coordinate(position(c), axisV_);
      p.low[0] = std::min(p.low[0], u), p.high[0] = std::max(p.high[0], u);
      p.low[1] = std::min(p.low[1], v), p.high[1] = std::max(p.high[1], v);
    }
  }
  // Largest first: a piece lies in the smallest larger one that holds it,
  // and is a hole when that one is not a hole itself.
  const auto area = [&](std::size_t i) {
    const double* v = pieces_[i].normal;
    return std::abs(v[drop]);
  };
  // By insertion, as there are few: no working memory to ask for.
  pieceOrder_.clear();
  for (std::size_t i = 0; i < pieces_.size(); ++i) {
    std::size_t at = pieceOrder_.size();
    pieceOrder_.push_back(i);
    for (; at > 0 && area(pieceOrder_[at - 1]) < area(i); --at) pieceOrder_[at] = pieceOrder_[at - 1];
    pieceOrder_[at] = i;
  }
  for (std::size_t k = 1; k < pieceOrder_.size(); ++k) {
    Piece& inner = pieces_[pieceOrder_[k]];
    if (!(area(pieceOrder_[k]) > 0)) continue;  // no area: left out as a face
    for (std::size_t j = k; j-- > 0;) {
      const std::size_t outer = pieceOrder_[j];
      if (!Contains(model, list, outer, pieceOrder_[k])) continue;
      if (!pieces_[outer].hole) {
        inner.hole = true;
        inner.parent = outer;
      }
      break;
    }
  }
  for (std::size_t i = 0; i < pieces_.size(); ++i) {
    const Piece& outer = pieces_[i];
    if (outer.hole) continue;
    faceLoops_.clear();
    faceLoops_.push_back(corners(outer));
    for (Piece& hole : pieces_) {
      if (!hole.hole || hole.parent != i) continue;
      // A hole runs against its face.
      const double* h = hole.normal;
      if (h[0] * outer.normal[0] + h[1] * outer.normal[1] + h[2] * outer.normal[2] > 0)
        std::reverse(pieceCorners_.begin() + static_cast<std::ptrdiff_t>(hole.first),
                     pieceCorners_.begin() + static_cast<std::ptrdiff_t>(hole.first + hole.count));
      faceLoops_.push_back(corners(hole));
    }
    AddFace(model, list, placement, sourceBase, faceLoops_);
  }
}

// Whether the piece `inner` lies in the piece `outer`, in the plane they
// are compared in: the first few corners of inner that are not corners of
// outer all lie inside it.
bool ListGeometry::Contains(const Model& model, const EntityList& list, std::size_t outerIndex,
                            std::size_t innerIndex) const {
  const Piece& outer = pieces_[outerIndex];
  const Piece& inner = pieces_[innerIndex];
  if (inner.low[0] < outer.low[0] || inner.high[0] > outer.high[0] || inner.low[1] < outer.low[1] ||
      inner.high[1] > outer.high[1])
    return false;
  const auto uv = [&](const Corner& c, double& u, double& v) {
    const Vec3& q = model.vertices[list.firstVertex + c.vertex];
    u = Coordinate(q, axisU_), v = Coordinate(q, axisV_);
  };
  constexpr int kTries = 8, kNeeded = 3;
  int tried = 0, inside = 0;
  for (std::size_t k = 0; k < inner.count && tried < kTries && inside < kNeeded; ++k, ++tried) {
    double u = 0, v = 0;
    uv(pieceCorners_[inner.first + k], u, v);
    bool in = false, onCorner = false;
    for (std::size_t e = 0; e < outer.count && !onCorner; ++e) {
      double au = 0, av = 0, bu = 0, bv = 0;
      uv(pieceCorners_[outer.first + e], au, av);
      uv(pieceCorners_[outer.first + (e + 1 == outer.count ? 0 : e + 1)], bu, bv);
      onCorner = au == u && av == v;
      if ((av > v) != (bv > v) && u < au + (v - av) * (bu - au) / (bv - av)) in = !in;
    }
    if (onCorner) continue;
    if (!in) return false;
    ++inside;
  }
  return inside > 0;
}

void ListGeometry::AddFace(Model& model, const EntityList& list, const MeshPlacement& placement,
                           Index sourceBase, std::span<const std::span<const Corner>> loops) {
  // Newell's normal of the outer loop; a face without area has none and is
  // left out.
  const std::span<const Corner> corners = loops[0];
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
  face.firstLoop = static_cast<Index>(model.loopStarts.size());
  // A file gives a face one look, seen from either side.
  face.frontMaterial = placement.material;
  face.backMaterial = placement.material;
  if (placement.storeUVQ) {
    FaceLook& look = model.FaceLookToSet(faceIndex);
    look.flatUV = true;
    look.frontUVQ = static_cast<Index>(model.flatUVs.size());
    look.backUVQ = look.frontUVQ;
    const aiVector3D* uv = placement.mesh->mTextureCoords[0];
    for (const std::span<const Corner> loop : loops) {
      for (const Corner& c : loop) {
        const aiVector3D& t = uv[c.source - sourceBase];
        model.flatUVs.push_back(FlatUV{std::isfinite(t.x) ? t.x : 0.0f, std::isfinite(t.y) ? t.y : 0.0f});
      }
    }
  }
  for (const std::span<const Corner> loop : loops) {
    model.loopStarts.push_back(static_cast<Index>(model.loopVertices.size()));
    for (const Corner& c : loop) {
      model.loopVertices.push_back(list.firstVertex + c.vertex);
      if (!normals_.empty()) cornerSource_.push_back(c.source);
    }
  }
  model.faces.push_back(face);
  if (placement.vertexColours || placement.faceColours) ColourFace(model, placement, sourceBase, loops, faceIndex);
  faceNormals_.push_back(static_cast<float>(nx / length));
  faceNormals_.push_back(static_cast<float>(ny / length));
  faceNormals_.push_back(static_cast<float>(nz / length));
}

void ListGeometry::ColourFace(const Model& model, const MeshPlacement& placement, Index sourceBase,
                              std::span<const std::span<const Corner>> loops, Index faceIndex) {
  const Material* base = placement.material == kNone ? nullptr : &model.materials[placement.material];
  if (base != nullptr && base->texture != kNone) {
    ++colours_.textured;
    return;
  }
  const auto unit = [](float v) { return v > 0 ? (v < 1 ? double(v) : 1.0) : 0.0; };  // NaN as 0
  double rgba[4] = {0, 0, 0, 0};
  bool differ = false;
  if (placement.faceColours) {
    const std::uint8_t* c = placement.faceColours + meshFace_ * 4;
    for (int k = 0; k < 4; ++k) rgba[k] = c[k] / 255.0;
  } else {
    const aiColor4D* colours = placement.mesh->mColors[0];
    const aiColor4D& first = colours[loops[0][0].source - sourceBase];
    std::size_t corners = 0;
    for (const std::span<const Corner> loop : loops) {
      for (const Corner& corner : loop) {
        const aiColor4D& c = colours[corner.source - sourceBase];
        differ = differ || c.r != first.r || c.g != first.g || c.b != first.b || c.a != first.a;
        rgba[0] += unit(c.r), rgba[1] += unit(c.g), rgba[2] += unit(c.b), rgba[3] += unit(c.a);
        ++corners;
      }
    }
    for (double& v : rgba) v /= double(corners);
  }
  // A viewer multiplies the material's colour by the vertex colour.
  if (base != nullptr) {
    rgba[0] *= base->color.red / 255.0, rgba[1] *= base->color.green / 255.0, rgba[2] *= base->color.blue / 255.0;
  }
  const auto byte = [](double v) { return static_cast<std::uint32_t>(std::lround(v * 255)); };
  const std::uint32_t rgb = byte(rgba[0]) << 16 | byte(rgba[1]) << 8 | byte(rgba[2]);
  if (byte(rgba[3]) < 255) ++colours_.translucent;
  // White leaves the material as it is.
  if (base != nullptr && rgb == (std::uint32_t{base->color.red} << 16 | base->color.green << 8 | base->color.blue))
    return;
  ++(placement.faceColours ? colours_.fromFaces : colours_.fromVertices);
  colours_.averaged += differ;
  if (colours_.colour.size() <= faceIndex) colours_.colour.resize(std::size_t{faceIndex} + 1, 0);
  colours_.colour[faceIndex] = FaceColourRecord::kColoured | rgb;
}

void ListGeometry::MarkSmoothEdges(Model& model, const EntityList& list) {
  const Index firstEdge = list.firstEdge;
  edgeUses_.assign(list.edgeCount, 0);
  edgeFace_.resize(list.edgeCount);
  // The first corner along each edge serves only to find its normals.
  edgeCorner_.resize(normals_.empty() ? 0 : list.edgeCount);
  for (Index f = list.firstFace; f < list.firstFace + list.faceCount; ++f) {
    const Loop first = model.LoopAt(model.faces[f].firstLoop);
    const Loop last = model.LoopAt(model.faces[f].firstLoop + model.LoopCount(f) - 1);
    for (Index c = first.first; c < last.first + last.count; ++c) {
      const Index e = (model.loopEdges[c] & kIndexMask) - firstEdge;
      Edge& edge = model.edges[firstEdge + e];
      std::uint8_t& uses = edgeUses_[e];
      if (uses == 0) {
        edgeFace_[e] = f;
        if (!edgeCorner_.empty()) edgeCorner_[e] = c;
        uses = 1;
      } else if (uses == 1) {
        if (Smooth(model, edgeFace_[e], edgeCorner_.empty() ? kNone : edgeCorner_[e], f, c))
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
  const auto next = [&](Index face, Index c) { return NextCorner(model, face, c); };
  // Faces whose fronts agree run their shared edge in opposite directions;
  // where they do not, shading cannot join them. The first face along an
  // edge runs it forwards.
  if (!(model.loopEdges[cornerB] & kReversedBit)) return false;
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

Index ListGeometry::NextCorner(const Model& model, Index face, Index corner) {
  const Face& f = model.faces[face];
  for (Index l = f.firstLoop, end = f.firstLoop + model.LoopCount(face); l < end; ++l) {
    const Loop loop = model.LoopAt(l);
    if (corner >= loop.first && corner < loop.first + loop.count)
      return corner + 1 == loop.first + loop.count ? loop.first : corner + 1;
  }
  return corner;
}

}  // namespace tessary
