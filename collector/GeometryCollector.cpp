/*
 * Keeps face pieces and edge segments in buckets by key, copying each item and its lists into a
 * bump arena, or, with a direct writer and an empty key, hands the item straight to the writer
 * instead of keeping it. WriteAll takes the buckets out of the collector and writes them one by
 * one. With merge, each bucket is split into faces and edges, each list is registered into a
 * reused connection graph, and items are written set by set. The arena, interned names, graphs and
 * scratch lists outlive a write and are reused, until Clear gives them back.
 */
#include "collector/GeometryCollector.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "collector/ConnectionGraph.h"
#include "support/Progress.h"
#include "vrml/TsyFile.h"

using ostra::utils::IProgressCallback;

namespace {

// Block sizes start at 64 KiB and double with each new block up to 8 MiB: 64K, 128K, ..., 8M, 8M,
// ...; one larger request gets a block of its own size.
constexpr std::size_t kFirstBlock = std::size_t{64} << 10;
constexpr std::size_t kLargestBlock = std::size_t{8} << 20;
// How many items ahead of the one being written to fetch from memory.
constexpr std::size_t kLookAhead = 16;
// Asks for the cache line at `p` ahead of its use, where the compiler offers
// a way to.
inline void Prefetch(const void* p) {
#if defined(__GNUC__)
  __builtin_prefetch(p);
#else
  (void)p;
#endif
}

}  // namespace

// Storage.

void* CTsyGeometryCollector::CArena::Allocate(std::size_t size, std::size_t alignment) {
  // Alignments are powers of two: the padding is a mask, not a division.
  const auto padding = [&] { return (0 - reinterpret_cast<std::uintptr_t>(next)) & (alignment - 1); };
  // Padding to the next multiple of `alignment`: with `next` ending in 0x5 and alignment 8, (0 -
  // 5) & 7 = 3, so the result starts at 0x8.
  std::size_t pad = padding();
  // Runs when there is no block yet or the request does not fit in what is left; the rest of the
  // abandoned block goes unused until the next Reset.
  while (next == nullptr || pad + size > left) {
    // After Reset, the blocks of earlier rounds are reused in order before any new block is made.
    if (next != nullptr && current + 1 < blocks.size()) {
      ++current;  // a block kept from an earlier round
    } else {
      // The size doubles from the last block in the list, not from the current one.
      std::size_t blockSize = blocks.empty() ? kFirstBlock : std::min(blocks.back().size * 2, kLargestBlock);
      // Padding is always below `alignment`, so size + alignment is enough and the loop ends after
      // this block.
      if (blockSize < size + alignment) blockSize = size + alignment;
      // The bytes start uninitialized; placement new and the copies in AddFace fill them.
      blocks.push_back(Block{std::make_unique_for_overwrite<std::byte[]>(blockSize), blockSize});
      current = blocks.size() - 1;
    }
    // A new block has a different base address, so the padding is worked out again.
    next = blocks[current].data.get();
    left = blocks[current].size;
    pad = padding();
  }
  void* result = next + pad;
  next += pad + size;
  left -= pad + size;
  return result;
}

// Pointers handed out before Reset are stale: later allocations reuse the same bytes from the
// first block on.
void CTsyGeometryCollector::CArena::Reset() noexcept {
  current = 0;
  next = blocks.empty() ? nullptr : blocks[0].data.get();
  left = blocks.empty() ? 0 : blocks[0].size;
}

void CTsyGeometryCollector::CArena::Release() noexcept {
  blocks.clear();
  // With no blocks left, Reset sets `next` to null, so the next Allocate starts again with a 64
  // KiB block.
  Reset();
}

// Items.

void CTsyGeometryCollector::CTsyFace::Sort(std::vector<CTsyGeometry*>& faces, std::vector<CTsyGeometry*>&) {
  faces.push_back(this);
}

void CTsyGeometryCollector::CTsyFace::AddToGraph(std::uint32_t item, CTsyConnectionGraph& graph) const {
  // Passes all of the polygon's points; the graph decides whether they become point nodes or side
  // nodes.
  graph.AddPolygon(item, Points());
}

void CTsyGeometryCollector::CTsyFace::Write(CTsyFile& writer, IProgressCallback* progress) const {
  if (bothSides) {
    writer.WriteFaceBothSides(convex, Points(), Uvs(), Normals(), EdgeSmooth(), *appearanceName, pieceCount,
                              pieceNumber);
  } else {
    writer.WriteFace(front, convex, Points(), Uvs(), Normals(), EdgeOnOutline(), EdgeSmooth(), visible,
                     *appearanceName, pieceCount, pieceNumber);
  }
  // One step per face: back pieces and pieces after the first do not step.
  if (progress != nullptr && front && pieceNumber == 1) progress->Step();
}

void CTsyGeometryCollector::CTsyEdge::Sort(std::vector<CTsyGeometry*>&, std::vector<CTsyGeometry*>& edges) {
  edges.push_back(this);
}

void CTsyGeometryCollector::CTsyEdge::AddToGraph(std::uint32_t item, CTsyConnectionGraph& graph) const {
  graph.AddSegment(item, start, end);
}

void CTsyGeometryCollector::CTsyEdge::Write(CTsyFile& writer, IProgressCallback* progress) const {
  writer.WriteEdge(start, end, visible, *appearanceName);
  if (progress != nullptr) progress->Step();
}

// Collector.

CTsyGeometryCollector::CTsyGeometryCollector() = default;

CTsyGeometryCollector::~CTsyGeometryCollector() = default;

// Map nodes keep their address when other keys are inserted, so the cached key and bucket pointers
// stay valid until the map is cleared or swapped.
CTsyGeometryCollector::Bucket& CTsyGeometryCollector::BucketOf(const ostra_ustring& key) {
  // Items of one bucket come in runs.
  if (lastBucket == nullptr || !ostra::utils::SameText(*lastBucketKey, key)) {
    // try_emplace leaves an existing bucket as it is and creates an empty one only for a new key.
    const auto it = buckets.try_emplace(key).first;
    lastBucketKey = &it->first;
    lastBucket = &it->second;
  }
  return *lastBucket;
}

// Elements of an unordered_set keep their address across rehashing, so the returned pointer stays
// valid until `names` is cleared.
const ostra_ustring* CTsyGeometryCollector::Intern(const ostra_ustring& name) {
  // Pieces of one face, and faces of one material, come in runs.
  if (lastName == nullptr || !ostra::utils::SameText(*lastName, name)) lastName = &*names.insert(name).first;
  return lastName;
}

void CTsyGeometryCollector::AddFace(const ostra_ustring& key, bool front, bool convex, const PointList& points,
                                    const PointList& uvs, const VectorList& normals, const FlagList& edgeOnOutline,
                                    const FlagList& edgeSmooth, bool visible, const ostra_ustring& appearanceName,
                                    std::uint32_t pieceCount, std::uint32_t pieceNumber, bool bothSides) {
  if (directWriter != nullptr && key.empty()) {
    if (IsCancelled()) return;
    // The buffer grows to at least twice its room: with room 10 and 12 flags it becomes 20. Its
    // old contents are not kept, which is fine because it is refilled for each face.
    const std::size_t count = edgeOnOutline.size() + edgeSmooth.size();
    if (count > directFlagRoom) {
      directFlagRoom = std::max(count, 2 * directFlagRoom);
      directFlags = std::make_unique<bool[]>(directFlagRoom);
    }
    // A piece standing for both sides is written without its outline flags.
    bool* flag = directFlags.get();
    // For a both-sides piece the smooth flags start at the buffer's first entry; otherwise they
    // follow the outline flags (3 outline flags put smooth at index 3).
    if (!bothSides) {
      for (const std::uint8_t f : edgeOnOutline) *flag++ = f != 0;
    }
    const std::span<const bool> smooth{flag, edgeSmooth.size()};
    for (const std::uint8_t f : edgeSmooth) *flag++ = f != 0;
    const bool* flags = directFlags.get();
    if (bothSides) {
      directWriter->WriteFaceBothSides(convex, points, uvs, normals, smooth, appearanceName, pieceCount, pieceNumber);
    } else {
      directWriter->WriteFace(front, convex, points, uvs, normals, {flags, edgeOnOutline.size()}, smooth, visible,
                              appearanceName, pieceCount, pieceNumber);
    }
    if (progress != nullptr && front && pieceNumber == 1) progress->Step();
    return;
  }
  Bucket& bucket = BucketOf(key);
  // The face is built in arena storage, so it and its lists go away together when the arena is
  // reset or released.
  auto* face = new (arena.Allocate(sizeof(CTsyFace), alignof(CTsyFace))) CTsyFace();
  face->front = front;
  face->bothSides = bothSides;
  face->convex = convex;
  face->visible = visible;
  face->pieceCount = pieceCount;
  face->pieceNumber = pieceNumber;
  face->appearanceName = Intern(appearanceName);
  const auto count = [](std::size_t n) { return static_cast<std::uint32_t>(n); };
  face->pointCount = count(points.size());
  face->uvCount = count(uvs.size());
  face->normalCount = count(normals.size());
  face->onOutlineCount = count(edgeOnOutline.size());
  face->smoothCount = count(edgeSmooth.size());
  // Points, uvs and normals are copied first, then the flags as one bool each. This is the layout
  // that CTsyFace's Points, Uvs, Normals and Flags read back.
  const std::size_t vectors = points.size() + uvs.size() + normals.size();
  const std::size_t flags = edgeOnOutline.size() + edgeSmooth.size();
  // With nothing to copy, `data` stays null and every count is zero, so every span is empty.
  if (vectors + flags != 0) {
    auto* block = static_cast<Point*>(arena.Allocate(vectors * sizeof(Point) + flags, alignof(Point)));
    Point* at = block;
    for (const VectorList* list : {&points, &uvs, &normals}) {
      // memcpy is skipped for empty lists, whose data() may be null.
      if (!list->empty()) std::memcpy(static_cast<void*>(at), list->data(), list->size() * sizeof(Point));
      at += list->size();
    }
    bool* flag = reinterpret_cast<bool*>(at);
    for (const std::uint8_t f : edgeOnOutline) *flag++ = f != 0;
    for (const std::uint8_t f : edgeSmooth) *flag++ = f != 0;
    face->data = block;
  }
  bucket.push_back(face);
}

void CTsyGeometryCollector::AddEdge(const ostra_ustring& key, const Point& start, const Point& end, bool visible,
                                    const ostra_ustring& appearanceName) {
  if (directWriter != nullptr && key.empty()) {
    if (IsCancelled()) return;
    directWriter->WriteEdge(start, end, visible, appearanceName);
    if (progress != nullptr) progress->Step();
    return;
  }
  Bucket& bucket = BucketOf(key);
  auto* edge = new (arena.Allocate(sizeof(CTsyEdge), alignof(CTsyEdge))) CTsyEdge();
  edge->start = start;
  edge->end = end;
  edge->visible = visible;
  edge->appearanceName = Intern(appearanceName);
  bucket.push_back(edge);
}

// Dropping the buckets only drops pointers; the items stay in the arena until Reset or Release.
void CTsyGeometryCollector::Empty(bool keepMemory) noexcept {
  buckets.clear();
  lastBucket = nullptr;
  if (keepMemory) {
    // Keeping `names` keeps `lastName` valid as well.
    arena.Reset();  // the names stay: the next items mostly use them again
  } else {
    names.clear();
    lastName = nullptr;
    arena.Release();
    faceGraph.reset();
    edgeGraph.reset();
    std::vector<CTsyGeometry*>().swap(faceList);
    std::vector<CTsyGeometry*>().swap(edgeList);
    std::vector<std::uint32_t>().swap(set);
  }
}

void CTsyGeometryCollector::Clear() noexcept { Empty(false); }

bool CTsyGeometryCollector::IsCancelled() const { return progress != nullptr && progress->IsCancelled(); }

void CTsyGeometryCollector::WriteAll(CTsyFile& writer, bool merge) {
  // The buckets leave the collector before they are written, and the storage
  // is released however the writing ends, so a writer or callback that throws
  // leaves an empty collector behind.
  struct Release {
    CTsyGeometryCollector& collector;
    // Runs on a normal return and when writing throws, resetting the arena and dropping the
    // buckets.
    ~Release() { collector.Empty(true); }
  } release{*this};
  std::map<ostra_ustring, Bucket> pending;
  pending.swap(buckets);
  lastBucket = nullptr;
  // Connected sets are built only when the caller asks for them and the writer wants them.
  merge = merge && writer.WantsConnectedSets();
  for (auto& [key, items] : pending) WriteBucket(writer, key, items, merge);
}

void CTsyGeometryCollector::WriteBucket(CTsyFile& writer, const ostra_ustring& key, Bucket& items, bool merge) {
  if (items.empty()) return;
  // EndGroup is called only when BeginGroup reported that a group was opened.
  const bool grouped = !key.empty() && writer.BeginGroup(key, nullptr, true);
  if (!merge) {
    for (CTsyGeometry* item : items) {
      // After cancellation the loop still runs to its end but writes nothing more.
      if (!IsCancelled()) item->Write(writer, progress);
    }
  } else {
    faceList.clear();
    edgeList.clear();
    for (CTsyGeometry* item : items) item->Sort(faceList, edgeList);
    // The names are crossed on purpose: faces connect through shared sides, so they use the edge
    // graph, and edge segments connect through shared end points, so they use the vertex graph.
    if (!faceGraph) faceGraph = std::make_unique<CTsyEdgeConnectionGraph>();
    if (!edgeGraph) edgeGraph = std::make_unique<CTsyVertexConnectionGraph>();
    // Room for 3 side registrations per face and 2 end-point registrations per segment.
    PrepareConnectedSets(faceList, *faceGraph, 3 * faceList.size());  // most pieces are triangles
    WriteConnectedSets(writer, faceList, *faceGraph);
    PrepareConnectedSets(edgeList, *edgeGraph, 2 * edgeList.size());
    WriteConnectedSets(writer, edgeList, *edgeGraph);
  }
  // Empties the bucket in `pending`, and EndGroup comes after every item of the bucket has been
  // written.
  items.clear();
  if (grouped) writer.EndGroup();
}

void CTsyGeometryCollector::PrepareConnectedSets(const std::vector<CTsyGeometry*>& items, CTsyConnectionGraph& graph,
                                                 std::size_t registrations) {
  graph.Start(static_cast<std::uint32_t>(items.size()), registrations);
  for (std::uint32_t i = 0; i < items.size(); ++i) items[i]->AddToGraph(i, graph);
  graph.Finish();
}

void CTsyGeometryCollector::WriteConnectedSets(CTsyFile& writer, const std::vector<CTsyGeometry*>& items,
                                               CTsyConnectionGraph& graph) {
  // `set` is refilled on each call, so its memory is reused from set to set.
  while (graph.NextConnectedSet(set)) {
    writer.BeginGeometryGroup();
    for (std::size_t k = 0; k < set.size(); ++k) {
      // A set jumps about the storage: ask for an item a little ahead of
      // writing it. A face piece's lists follow it in the storage.
      if (k + kLookAhead < set.size()) {
        // A face's data block is usually allocated right after the face, so prefetching the object
        // and the next two 64-byte lines covers the start of its lists.
        const auto* ahead = reinterpret_cast<const char*>(items[set[k + kLookAhead]]);
        Prefetch(ahead);
        Prefetch(ahead + 64);
        Prefetch(ahead + 128);
      }
      // When cancelled, the remaining items are skipped but BeginGeometryGroup and
      // EndGeometryGroup still pair up.
      if (!IsCancelled()) items[set[k]]->Write(writer, progress);
    }
    writer.EndGeometryGroup();
  }
}
