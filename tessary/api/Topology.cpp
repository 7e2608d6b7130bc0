#include "Topology.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>

namespace tessary {

namespace {
constexpr std::uint64_t kEmptyKey = ~std::uint64_t(0);

std::size_t Hash(std::uint64_t key) {
  key ^= key >> 33;
  key *= 0xff51afd7ed558ccdULL;
  key ^= key >> 33;
  key *= 0xc4ceb9fe1a85ec53ULL;
  key ^= key >> 33;
  return static_cast<std::size_t>(key);
}

Vec3 Sub(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 Cross(const Vec3& a, const Vec3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
}  // namespace

void EdgeTable::Prepare(const Model& model, Index firstVertex, Index vertexCount,
                        Index firstLoop, Index endLoop) {
  firstVertex_ = firstVertex;
  vertexCount_ = vertexCount;
  // Per vertex, the sides it lower-ends that run up from it (low half) and
  // those that run down to it (high half), each count stopping at its
  // half's limit. Faces whose fronts agree run a shared edge once each way,
  // so the larger count is the number of edges of the vertex; pairs beyond
  // it (faces turned against their neighbours) go to the overflow.
  constexpr Index kHalf = 0xFFFF;
  runStart_.assign(std::size_t(vertexCount) + 1, 0);
  const Index* corners = model.loopVertices.data();
  for (Index l = firstLoop; l < endLoop; ++l) {
    const Loop loop = model.LoopAt(l);
    const Index* corner = corners + loop.first;
    Index previous = corner[loop.count - 1];
    for (Index k = 0; k < loop.count; ++k) {
      const bool up = previous < corner[k];
      const Index v = (up ? previous : corner[k]) - firstVertex;
      previous = corner[k];
      if (v >= vertexCount) continue;
      Index& sides = runStart_[v];
      const int shift = up ? 0 : 16;
      if (((sides >> shift) & kHalf) != kHalf) sides += Index(1) << shift;
    }
  }
  // Counts to offsets; a vertex over the run limit gets an empty run.
  std::size_t total = 0, overflow = 0;
  for (Index v = 0; v < vertexCount; ++v) {
    const Index up = runStart_[v] & kHalf, down = runStart_[v] >> 16;
    const Index room = std::max(up, down);
    runStart_[v] = static_cast<Index>(total);
    if (room <= kRunLimit) total += room;
    else overflow += up + down;
  }
  runStart_[vertexCount] = static_cast<Index>(total);
  runFill_.assign(vertexCount, 0);
  entries_.resize(total);
  overflow_.clear();
  overflowSize_ = 0;
  if (overflow != 0) OverflowReserve(overflow);
}

void EdgeTable::Store(Index a, Index b, Index value) {
  const Index lo = a < b ? a : b, hi = a < b ? b : a;
  const Index v = lo - firstVertex_;
  if (v < vertexCount_ && runFill_[v] < runStart_[v + 1] - runStart_[v]) {
    entries_[runStart_[v] + runFill_[v]++] = Entry{hi, value};
    return;
  }
  OverflowInsert(std::uint64_t(lo) << 32 | hi, value);
}

Index EdgeTable::OverflowFind(std::uint64_t key) const {
  for (std::size_t slot = Hash(key) & overflowMask_;; slot = (slot + 1) & overflowMask_) {
    if (overflow_[slot].key == key) return overflow_[slot].value;
    if (overflow_[slot].key == kEmptyKey) return kNone;
  }
}

void EdgeTable::OverflowReserve(std::size_t pairs) {
  // At most three quarters full: linear probing stays short.
  const std::size_t capacity = std::bit_ceil(pairs + pairs / 2 + 16);
  std::vector<Slot> old = std::move(overflow_);
  overflow_.assign(capacity, Slot{kEmptyKey, kNone});
  overflowMask_ = capacity - 1;
  for (const Slot& s : old) {
    if (s.key == kEmptyKey) continue;
    std::size_t slot = Hash(s.key) & overflowMask_;
    while (overflow_[slot].key != kEmptyKey) slot = (slot + 1) & overflowMask_;
    overflow_[slot] = s;
  }
}

void EdgeTable::OverflowInsert(std::uint64_t key, Index value) {
  if ((overflowSize_ + 1) * 4 > overflow_.size() * 3) OverflowReserve(overflow_.size());
  std::size_t slot = Hash(key) & overflowMask_;
  while (overflow_[slot].key != kEmptyKey) slot = (slot + 1) & overflowMask_;
  overflow_[slot] = Slot{key, value};
  ++overflowSize_;
}

void BuildListEdges(Model& model, Index list, EdgeTable& table) {
  EntityList& entities = model.lists[list];
  const Index firstEdge = static_cast<Index>(model.edges.size());
  entities.firstEdge = firstEdge;
  Index firstLoop = 0, endLoop = 0;
  if (entities.faceCount != 0) {
    const Face& last = model.faces[entities.firstFace + entities.faceCount - 1];
    firstLoop = model.faces[entities.firstFace].firstLoop;
    endLoop = last.firstLoop + model.LoopCount(entities.firstFace + entities.faceCount - 1);
  }
  table.Prepare(model, entities.firstVertex, entities.vertexCount, firstLoop, endLoop);
  // First pass: number the edges in order of first use and give each side
  // its edge and direction. The table's value carries the direction of the
  // edge relative to its lower vertex, so no edge record is read here.
  Index next = firstEdge;
  for (Index l = firstLoop; l < endLoop; ++l) {
    const Loop loop = model.LoopAt(l);
    const Index* corner = model.loopVertices.data() + loop.first;
    Index* side = model.loopEdges.data() + loop.first;
    for (Index k = 0; k < loop.count; ++k) {
      const Index a = corner[k];
      const Index b = corner[k + 1 == loop.count ? 0 : k + 1];
      const Index downwards = a > b ? kReversedBit : 0;
      Index value = table.Lookup(a, b);
      if (value == kNone) {
        value = next++ | downwards;
        table.Store(a, b, value);
      }
      side[k] = (value & kIndexMask) | ((value & kReversedBit) ^ downwards);
    }
  }
  // Second pass: each edge runs as the sides that use it forwards, and
  // counts the sides along it.
  model.edges.resize(next);
  Edge* edges = model.edges.data();
  for (Index l = firstLoop; l < endLoop; ++l) {
    const Loop loop = model.LoopAt(l);
    const Index* corner = model.loopVertices.data() + loop.first;
    const Index* side = model.loopEdges.data() + loop.first;
    for (Index k = 0; k < loop.count; ++k) {
      Edge& e = edges[side[k] & kIndexMask];
      if (e.uses != kManyUses) ++e.uses;
      if (side[k] & kReversedBit) continue;
      e.start = corner[k];
      e.end = corner[k + 1 == loop.count ? 0 : k + 1];
    }
  }
  entities.edgeCount = next - firstEdge;
}

std::span<const Index> Model::EdgeUses(Index edge) const {
  const Runs& runs = edgeUseRuns.Get([this] {
    // Count them, turn the counts into the end of each edge's run, then
    // place the uses from the last loop down.
    Runs r;
    r.start.assign(edges.size() + 1, 0);
    for (const Index side : loopEdges) ++r.start[side & kIndexMask];
    Index end = 0;
    for (Index& s : r.start) s = end += s;
    r.items.resize(end);
    for (Index l = static_cast<Index>(loopStarts.size()); l-- > 0;) {
      const Loop loop = LoopAt(l);
      for (Index c = loop.first + loop.count; c-- > loop.first;) {
        const Index side = loopEdges[c];
        r.items[--r.start[side & kIndexMask]] = l | (side & kReversedBit);
      }
    }
    return r;
  });
  return runs.Of(edge);
}

bool Model::UsesRunEdge(Index loop, Index edge, bool& reversed) const {
  for (const Index use : EdgeUses(edge)) {
    if ((use & kIndexMask) != loop) continue;
    reversed = (use & kReversedBit) != 0;
    return true;
  }
  return false;
}

std::span<const Index> Model::VertexEdges(Index vertex) const {
  const Runs& runs = vertexEdgeRuns.Get([this] {
    // As for the edge uses: counts, ends of runs, then the edges placed
    // from the last one down.
    Runs r;
    r.start.assign(vertices.size() + 1, 0);
    for (const Edge& e : edges) {
      ++r.start[e.start];
      ++r.start[e.end];
    }
    Index end = 0;
    for (Index& s : r.start) s = end += s;
    r.items.resize(end);
    for (Index e = static_cast<Index>(edges.size()); e-- > 0;) {
      r.items[--r.start[edges[e].end]] = e;
      r.items[--r.start[edges[e].start]] = e;
    }
    return r;
  });
  return runs.Of(vertex);
}

Index Model::CornerCount(Index face) const {
  const Face& f = faces[face];
  const Loop last = LoopAt(f.firstLoop + LoopCount(face) - 1);
  return last.first + last.count - loopStarts[f.firstLoop];
}

Index Model::FaceOfLoop(Index loop) const {
  // Every face has a loop of its own: as many loops as faces is one each.
  if (loopStarts.size() == faces.size()) return loop;
  const auto after = std::upper_bound(faces.begin(), faces.end(), loop,
                                      [](Index l, const Face& f) { return l < f.firstLoop; });
  return static_cast<Index>(after - faces.begin()) - 1;
}

std::uint64_t ModelSerial::Next() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

namespace {
ArraySpace* arraySpace = nullptr;
}  // namespace

ArraySpace* CurrentArraySpace() { return arraySpace; }
void SetArraySpace(ArraySpace* space) { arraySpace = space; }

namespace {

// Newell's normal of the loop, unit length or zero.
Vec3 ComputeLoopNormal(const Model& m, Index loop) {
  const Loop l = m.LoopAt(loop);
  const Vec3* vertices = m.vertices.data();
  const Index* corner = m.loopVertices.data() + l.first;
  Vec3 n;
  if (l.count == 0) return {};
  // Each corner's position is read once: the side's end is the next side's
  // start.
  const Vec3* a = &vertices[corner[0]];
  for (Index k = 0; k < l.count; ++k) {
    const Vec3* b = &vertices[corner[k + 1 == l.count ? 0 : k + 1]];
    n.x += (a->y - b->y) * (a->z + b->z);
    n.y += (a->z - b->z) * (a->x + b->x);
    n.z += (a->x - b->x) * (a->y + b->y);
    a = b;
  }
  double length = std::sqrt(Dot(n, n));
  if (!(length > 0) || !std::isfinite(length)) return {};
  return {n.x / length, n.y / length, n.z / length};
}

struct LastNormal {
  std::uint64_t model = 0;  // serial; 0 is no model
  Index loop = kNone;
  Vec3 normal;
};
thread_local LastNormal lastNormal;

// This thread's memo, looked up once per call: the compiler would otherwise
// repeat the thread-local look-up at each use.
[[gnu::noinline]] LastNormal& ThreadLastNormal() { return lastNormal; }

}  // namespace

Vec3 Model::LoopNormal(Index loop) const {
  LastNormal& last = ThreadLastNormal();
  if (last.loop == loop && last.model == serial.Value()) return last.normal;
  last.normal = ComputeLoopNormal(*this, loop);
  last.model = serial.Value();
  last.loop = loop;
  return last.normal;
}

Vec3 Model::FaceNormal(Index face) const { return LoopNormal(faces[face].firstLoop); }

bool Model::LoopIsConvex(Index loop) const {
  const Loop l = LoopAt(loop);
  // A triangle turns the same way at every corner: each corner's cross
  // product is the triangle's area vector, which the normal points along, so
  // no rounding error comes near the tolerance below. (A degenerate one has
  // no normal and counts as straight.)
  if (l.count <= 3) return true;
  const Vec3 normal = LoopNormal(loop);
  const Index* corner = loopVertices.data() + l.first;
  // Walks the corners with the side into each one carried over from the
  // corner before.
  const Vec3* here = &vertices[corner[0]];
  Vec3 in = Sub(*here, vertices[corner[l.count - 1]]);
  for (Index k = 0; k < l.count; ++k) {
    const Vec3* next = &vertices[corner[k + 1 == l.count ? 0 : k + 1]];
    const Vec3 out = Sub(*next, *here);
    const double turn = Dot(Cross(in, out), normal);
    if (turn < 0) {
      // Relative tolerance so that nearly collinear corners count as straight.
      const double scale = std::sqrt(Dot(in, in) * Dot(out, out));
      if (turn < -1e-9 * scale) return false;
    }
    in = out;
    here = next;
  }
  return true;
}

std::size_t Model::ArrayBytes() const {
  auto bytes = [](const auto& v) { return v.capacity() * sizeof(v[0]); };
  return bytes(scenes) + bytes(textures) + bytes(materials) + bytes(layers) + bytes(definitions) + bytes(lists) +
         bytes(groups) + bytes(instances) + bytes(images) + bytes(dictionaries) + bytes(attributes) +
         bytes(vertices) + bytes(faces) + bytes(faceLooks) + bytes(loopStarts) + bytes(loopVertices) +
         bytes(loopEdges) + bytes(uvqs) + bytes(flatUVs) + bytes(edges) + bytes(edgeLooks);
}

void FinishTopology(Model& model) {
  // Arrays in an array space keep their reserve: the pages of it that were
  // never touched cost nothing, while a smaller copy would cost its pages.
  if (CurrentArraySpace() != nullptr) return;
  model.vertices.shrink_to_fit();
  model.faces.shrink_to_fit();
  model.faceLooks.shrink_to_fit();
  model.loopStarts.shrink_to_fit();
  model.loopVertices.shrink_to_fit();
  model.loopEdges.shrink_to_fit();
  model.edges.shrink_to_fit();
  model.edgeLooks.shrink_to_fit();
  model.uvqs.shrink_to_fit();
  model.flatUVs.shrink_to_fit();
}

}  // namespace tessary
