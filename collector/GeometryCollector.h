// Holds the walker's face pieces and edge segments in buckets under a grouping
// key and writes them through a CTsyFile, bucket by bucket, optionally ordered
// by connected sets (faces that share a side, edges that share an end point).
//
// Points are the same when every coordinate prints alike with "%.16g" (so
// 1.0 and the next larger double are one point, 0.0 and -0.0 are not), each
// coordinate compared on its own.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <unordered_set>
#include <vector>

#include "support/Geometry.h"
#include "support/UString.h"

class CTsyFile;
class CTsyEdgeConnectionGraph;
class CTsyVertexConnectionGraph;

namespace ostra::utils {
class IProgressCallback;
}

class CTsyGeometryCollector {
public:
  using Point = ostra::utils::Point3d;
  using Vector = ostra::utils::Vector3d;
  using PointList = std::vector<Point>;
  using VectorList = std::vector<Vector>;
  // One flag per side, 0 or 1 (bytes: std::vector<bool> is slow to fill and
  // to read one flag at a time).
  using FlagList = std::vector<std::uint8_t>;

  class CTsyConnectionGraph;

  // One collected item. Items and the arrays they point to live in the
  // collector's storage until their bucket is written or cleared; they own
  // nothing themselves.
  class CTsyGeometry {
  public:
    virtual ~CTsyGeometry() = default;
    // Appends this item to `faces` or to `edges`, by its kind.
    virtual void Sort(std::vector<CTsyGeometry*>& faces, std::vector<CTsyGeometry*>& edges) = 0;
    // Registers this item's points (face) or end points (edge) as item
    // number `item` of `graph`.
    virtual void AddToGraph(std::uint32_t item, CTsyConnectionGraph& graph) const = 0;
    // Hands the item to the writer, then steps `progress` (may be null) when
    // the item counts as one unit of progress.
    virtual void Write(CTsyFile& writer, ostra::utils::IProgressCallback* progress) const = 0;
  };

  // One face piece: a polygon or a triangle of one side of a host face.
  // Points, uvs and normals have one entry per vertex; the two flag lists one
  // entry per side (side k runs from vertex k to vertex k+1, the last one
  // closing to vertex 0). Each list keeps the length it was given. The lists
  // lie one after another in one block of the collector's storage.
  class CTsyFace final : public CTsyGeometry {
  public:
    const ostra_ustring* appearanceName = nullptr;
    const Point* data = nullptr;  // points, uvs, normals, then the flags as bools
    std::uint32_t pieceCount = 1;
    std::uint32_t pieceNumber = 1;  // 1-based
    std::uint32_t pointCount = 0, uvCount = 0, normalCount = 0;
    std::uint32_t onOutlineCount = 0, smoothCount = 0;
    bool front = true;
    bool convex = true;
    bool visible = true;
    bool bothSides = false;  // stands for both sides of its face

    std::span<const Point> Points() const noexcept { return {data, pointCount}; }
    std::span<const Point> Uvs() const noexcept { return {data + pointCount, uvCount}; }  // (u, v, 1.0)
    std::span<const Vector> Normals() const noexcept { return {data + pointCount + uvCount, normalCount}; }
    std::span<const bool> EdgeOnOutline() const noexcept { return {Flags(), onOutlineCount}; }
    std::span<const bool> EdgeSmooth() const noexcept { return {Flags() + onOutlineCount, smoothCount}; }

    void Sort(std::vector<CTsyGeometry*>& faces, std::vector<CTsyGeometry*>& edges) override;
    void AddToGraph(std::uint32_t item, CTsyConnectionGraph& graph) const override;
    // WriteFace with every field in the order of AddFace's arguments (or,
    // for a piece of both sides, WriteFaceBothSides); steps `progress` once
    // for the first piece of a front side.
    void Write(CTsyFile& writer, ostra::utils::IProgressCallback* progress) const override;

  private:
    const bool* Flags() const noexcept {
      return reinterpret_cast<const bool*>(data + pointCount + uvCount + normalCount);
    }
  };

  // One edge segment.
  class CTsyEdge final : public CTsyGeometry {
  public:
    Point start;
    Point end;
    bool visible = true;
    const ostra_ustring* appearanceName = nullptr;

    void Sort(std::vector<CTsyGeometry*>& faces, std::vector<CTsyGeometry*>& edges) override;
    void AddToGraph(std::uint32_t item, CTsyConnectionGraph& graph) const override;
    // WriteEdge, then one step of `progress`.
    void Write(CTsyFile& writer, ostra::utils::IProgressCallback* progress) const override;
  };


  // Items of one bucket in the order added; they are not owned by the list.
  using Bucket = std::vector<CTsyGeometry*>;

  CTsyGeometryCollector();
  virtual ~CTsyGeometryCollector();
  CTsyGeometryCollector(const CTsyGeometryCollector&) = delete;
  CTsyGeometryCollector& operator=(const CTsyGeometryCollector&) = delete;

  // The callback asked for cancellation and stepped per written item; not
  // owned, may be null (then nothing is ever cancelled).
  void SetProgress(ostra::utils::IProgressCallback* progress) noexcept { this->progress = progress; }
  ostra::utils::IProgressCallback* GetProgress() const noexcept { return progress; }
  // With a writer set, items of the empty key are not kept: each goes to
  // the writer as it is added, as WriteAll without connected sets would
  // hand it over (stepping the progress callback, and dropped once it
  // reports cancellation). For callers whose writer takes the items in the
  // order added and whom nothing else writes to between adding them and
  // WriteAll. Not owned; null (the default) keeps every item.
  void SetDirectWriter(CTsyFile* writer) noexcept { directWriter = writer; }
  bool HasDirectWriter() const noexcept { return directWriter != nullptr; }

  // Appends a copy of a face piece to the bucket of `key`, creating the
  // bucket when new. The caller keeps its lists and may reuse them.
  // `bothSides`: a front piece that stands for the back side too.
  void AddFace(const ostra_ustring& key, bool front, bool convex, const PointList& points, const PointList& uvs,
               const VectorList& normals, const FlagList& edgeOnOutline, const FlagList& edgeSmooth, bool visible,
               const ostra_ustring& appearanceName, std::uint32_t pieceCount, std::uint32_t pieceNumber,
               bool bothSides = false);
  // Appends an edge segment to the bucket of `key`, creating the bucket when new.
  void AddEdge(const ostra_ustring& key, const Point& start, const Point& end, bool visible,
               const ostra_ustring& appearanceName);

  // Writes every bucket in key order (ordinal UTF-16 order, so the empty key
  // comes first), then leaves the collector empty. A non-empty key is wrapped
  // in writer.BeginGroup(key, no transformation, true) / EndGroup (EndGroup
  // only when BeginGroup returned true). With `merge`, a bucket's faces are
  // written by connected sets (sharing a side, either direction), then its
  // edges by connected sets (sharing an end point), each set bracketed by
  // BeginGeometryGroup / EndGeometryGroup and listed in depth-first pre-order;
  // without, or when the writer wants no connected sets, items go in the
  // order added. Once the progress callback reports
  // cancellation, remaining items are dropped unwritten (brackets are still
  // closed).
  void WriteAll(CTsyFile& writer, bool merge);

  // Drops every item without writing it and gives back the memory kept for
  // later writes.
  void Clear() noexcept;

  // True when no bucket holds an item.
  bool IsEmpty() const noexcept { return buckets.empty(); }
  // Read access for callers that inspect what was collected.
  const std::map<ostra_ustring, Bucket>& GetBuckets() const noexcept { return buckets; }

private:
  // Bump storage for items and their arrays, released all at once.
  class CArena {
  public:
    void* Allocate(std::size_t size, std::size_t alignment);  // alignment: a power of two

    // Forgets everything allocated; keeps the memory for reuse.
    void Reset() noexcept;
    // Forgets everything allocated and gives the memory back.
    void Release() noexcept;

  private:
    struct Block {
      std::unique_ptr<std::byte[]> data;
      std::size_t size;
    };
    std::vector<Block> blocks;
    std::size_t current = 0;  // the block `next` points into
    std::byte* next = nullptr;
    std::size_t left = 0;
  };

  const ostra_ustring* Intern(const ostra_ustring& name);
  // The bucket of `key`, created when new.
  Bucket& BucketOf(const ostra_ustring& key);
  // Drops every item, keeping memory for reuse when `keepMemory`.
  void Empty(bool keepMemory) noexcept;
  void WriteBucket(CTsyFile& writer, const ostra_ustring& key, Bucket& items, bool merge);
  // Builds `graph` over `items`, with room for about `registrations` nodes.
  static void PrepareConnectedSets(const std::vector<CTsyGeometry*>& items, CTsyConnectionGraph& graph,
                                   std::size_t registrations);
  // Writes `items` by the connected sets of their prepared `graph`.
  void WriteConnectedSets(CTsyFile& writer, const std::vector<CTsyGeometry*>& items, CTsyConnectionGraph& graph);
  bool IsCancelled() const;

  ostra::utils::IProgressCallback* progress = nullptr;
  CTsyFile* directWriter = nullptr;
  // The flags of a face handed straight to the writer, as bools.
  std::unique_ptr<bool[]> directFlags;
  std::size_t directFlagRoom = 0;
  std::map<ostra_ustring, Bucket> buckets;
  // The bucket used last and its key (an entry of `buckets`), or null.
  const ostra_ustring* lastBucketKey = nullptr;
  Bucket* lastBucket = nullptr;
  CArena arena;
  std::unordered_set<ostra_ustring> names;  // appearance names met since the last Clear
  const ostra_ustring* lastName = nullptr;
  // Reused from bucket to bucket and from write to write, so that writing
  // many small buckets does not allocate for each; they keep the size of the
  // largest bucket written until the collector goes.
  std::unique_ptr<CTsyEdgeConnectionGraph> faceGraph;
  std::unique_ptr<CTsyVertexConnectionGraph> edgeGraph;
  std::vector<CTsyGeometry*> faceList, edgeList;
  std::vector<std::uint32_t> set;
};
