#include "Topology.h"

#include <bit>
#include <cmath>

namespace tessary {

namespace {
constexpr std::uint64_t kEmptyKey = ~std::uint64_t(0);

std::size_t Hash(std::uint64_t key) {
  key ^= key >> 33;
  key *= 0xff51afd7ed558ccdULL;
  key ^= key >> 33;
  return static_cast<std::size_t>(key);
}

Vec3 Sub(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 Cross(const Vec3& a, const Vec3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
}  // namespace

void EdgeTable::Reserve(std::size_t edges) {
  // At most three quarters full: linear probing stays short.
  std::size_t capacity = std::bit_ceil(edges + edges / 2 + 16);
  slots_.assign(capacity, Slot{kEmptyKey, kNone});
  mask_ = capacity - 1;
  size_ = 0;
}

Index EdgeTable::Find(Index a, Index b) const {
  if (slots_.empty()) return kNone;
  std::uint64_t key = Key(a, b);
  for (std::size_t slot = Hash(key) & mask_;; slot = (slot + 1) & mask_) {
    if (slots_[slot].key == key) return slots_[slot].value;
    if (slots_[slot].key == kEmptyKey) return kNone;
  }
}

void EdgeTable::Insert(Index a, Index b, Index edge) {
  if ((size_ + 1) * 4 > slots_.size() * 3) {
    std::vector<Slot> old = std::move(slots_);
    Reserve(old.size());
    for (const Slot& s : old) {
      if (s.key == kEmptyKey) continue;
      std::size_t slot = Hash(s.key) & mask_;
      while (slots_[slot].key != kEmptyKey) slot = (slot + 1) & mask_;
      slots_[slot] = s;
      ++size_;
    }
  }
  std::uint64_t key = Key(a, b);
  std::size_t slot = Hash(key) & mask_;
  while (slots_[slot].key != kEmptyKey) slot = (slot + 1) & mask_;
  slots_[slot] = Slot{key, edge};
  ++size_;
}

void BuildListEdges(Model& model, Index list, EdgeTable& table) {
  EntityList& entities = model.lists[list];
  entities.firstEdge = static_cast<Index>(model.edges.size());
  if (entities.faceCount != 0) {
    Index firstCorner = model.FirstCorner(entities.firstFace);
    Index lastFace = entities.firstFace + entities.faceCount - 1;
    Index endCorner = model.FirstCorner(lastFace) + model.CornerCount(lastFace);
    // A closed surface has half as many edges as corners; the table grows
    // when there are more.
    table.Reserve((endCorner - firstCorner) / 2);
    for (Index f = entities.firstFace; f <= lastFace; ++f) {
      const Face& face = model.faces[f];
      for (Index l = face.firstLoop; l < face.firstLoop + face.loopCount; ++l) {
        const Loop& loop = model.loops[l];
        for (Index k = 0; k < loop.count; ++k) {
          Index corner = loop.first + k;
          Index a = model.loopVertices[corner];
          Index b = model.loopVertices[loop.first + (k + 1 == loop.count ? 0 : k + 1)];
          Index edge = table.Find(a, b);
          if (edge == kNone) {
            edge = static_cast<Index>(model.edges.size());
            Edge e;
            e.start = a;
            e.end = b;
            e.layer = 0;
            model.edges.push_back(e);
            table.Insert(a, b, edge);
          }
          model.loopEdges[corner] = model.edges[edge].start == a ? edge : (edge | kReversedBit);
        }
      }
    }
  } else {
    table.Reserve(0);
  }
  entities.edgeCount = static_cast<Index>(model.edges.size()) - entities.firstEdge;
}

void BuildEdgeUsesAndVertexEdges(Model& model) {
  const std::size_t edgeCount = model.edges.size();
  for (Edge& e : model.edges) e.useCount = 0;
  for (Index entry : model.loopEdges) ++model.edges[entry & kIndexMask].useCount;
  Index offset = 0;
  for (Edge& e : model.edges) {
    e.firstUse = offset;
    offset += e.useCount;
    e.useCount = 0;
  }
  model.edgeUses.assign(offset, 0);
  for (Index l = 0; l < model.loops.size(); ++l) {
    const Loop& loop = model.loops[l];
    for (Index c = loop.first; c < loop.first + loop.count; ++c) {
      Index entry = model.loopEdges[c];
      Edge& e = model.edges[entry & kIndexMask];
      model.edgeUses[e.firstUse + e.useCount++] = l | (entry & kReversedBit);
    }
  }

  model.vertexEdgeStart.assign(model.vertices.size() + 1, 0);
  for (const Edge& e : model.edges) {
    ++model.vertexEdgeStart[e.start + 1];
    ++model.vertexEdgeStart[e.end + 1];
  }
  for (std::size_t v = 1; v < model.vertexEdgeStart.size(); ++v)
    model.vertexEdgeStart[v] += model.vertexEdgeStart[v - 1];
  model.vertexEdges.assign(edgeCount * 2, 0);
  std::vector<Index> fill(model.vertexEdgeStart.begin(), model.vertexEdgeStart.end() - 1);
  for (Index e = 0; e < edgeCount; ++e) {
    model.vertexEdges[fill[model.edges[e].start]++] = e;
    model.vertexEdges[fill[model.edges[e].end]++] = e;
  }
}

Index Model::CornerCount(Index face) const {
  const Face& f = faces[face];
  const Loop& last = loops[f.firstLoop + f.loopCount - 1];
  return last.first + last.count - loops[f.firstLoop].first;
}

Vec3 Model::LoopNormal(Index loop) const {
  const Loop& l = loops[loop];
  Vec3 n;
  for (Index k = 0; k < l.count; ++k) {
    const Vec3& a = vertices[loopVertices[l.first + k]];
    const Vec3& b = vertices[loopVertices[l.first + (k + 1 == l.count ? 0 : k + 1)]];
    n.x += (a.y - b.y) * (a.z + b.z);
    n.y += (a.z - b.z) * (a.x + b.x);
    n.z += (a.x - b.x) * (a.y + b.y);
  }
  double length = std::sqrt(Dot(n, n));
  if (!(length > 0) || !std::isfinite(length)) return {};
  return {n.x / length, n.y / length, n.z / length};
}

Vec3 Model::FaceNormal(Index face) const { return LoopNormal(faces[face].firstLoop); }

bool Model::LoopIsConvex(Index loop) const {
  const Loop& l = loops[loop];
  Vec3 normal = LoopNormal(loop);
  for (Index k = 0; k < l.count; ++k) {
    const Vec3& prev = vertices[loopVertices[l.first + (k == 0 ? l.count - 1 : k - 1)]];
    const Vec3& here = vertices[loopVertices[l.first + k]];
    const Vec3& next = vertices[loopVertices[l.first + (k + 1 == l.count ? 0 : k + 1)]];
    Vec3 in = Sub(here, prev);
    Vec3 out = Sub(next, here);
    double turn = Dot(Cross(in, out), normal);
    // Relative tolerance so that nearly collinear corners count as straight.
    double scale = std::sqrt(Dot(in, in) * Dot(out, out));
    if (turn < -1e-9 * scale) return false;
  }
  return true;
}

std::size_t Model::ArrayBytes() const {
  auto bytes = [](const auto& v) { return v.capacity() * sizeof(v[0]); };
  return bytes(scenes) + bytes(textures) + bytes(materials) + bytes(layers) +
         bytes(definitions) + bytes(lists) + bytes(groups) + bytes(instances) + bytes(images) +
         bytes(dictionaries) + bytes(attributes) + bytes(vertices) + bytes(faces) + bytes(loops) +
         bytes(loopVertices) + bytes(loopEdges) + bytes(uvqs) + bytes(edges) + bytes(edgeUses) +
         bytes(vertexEdgeStart) + bytes(vertexEdges);
}

void FinishTopology(Model& model) {
  BuildEdgeUsesAndVertexEdges(model);
  model.vertices.shrink_to_fit();
  model.faces.shrink_to_fit();
  model.loops.shrink_to_fit();
  model.loopVertices.shrink_to_fit();
  model.loopEdges.shrink_to_fit();
  model.edges.shrink_to_fit();
  model.uvqs.shrink_to_fit();
}

}  // namespace tessary
