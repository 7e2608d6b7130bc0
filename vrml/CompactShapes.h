// The geometry of the compact document, gathered for one group or
// definition body at a time: one face set per appearance and side and one
// line set per appearance, each with its own shared lists of points,
// normals and texture coordinates.
//
// Points and texture coordinates are shared when their bits are equal (so
// 0.0 and -0.0 are two values). Normals are kept as they are written, to
// the decimals SetNormalDecimals gives, and shared when those are equal. Finding a value costs one
// hash probe sequence, whatever the size of the set; the lists and tables
// keep their memory from one scope to the next, so gathering allocates only
// when a set grows beyond what an earlier one needed.
//
// Normals are smoothed once a scope is complete, across every face set that
// faces one way (the front sets with the sets seen from both sides; the
// back sets), so that a smooth surface painted in several appearances
// shades smooth: the corners at one point whose polygons meet there across
// a smooth side form a class, and a corner's normal is the normalised sum of
// the face normals in its class, each face counted once. A side is known by
// its two point indices and matched among the sides at its lower point;
// where several sets face one way, their points are first numbered across
// the scope by their bits. The work is linear in the corners.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "support/Geometry.h"

namespace vrml {

// A list of distinct three-number values with a hash table over it. A slot
// holds a value's index and its hash, so that a probe reads a value only
// when the hashes agree, and the table grows without reading the values.
class CSharedValues {
public:
  using Value = ostra::utils::Vector3d;

  static std::uint64_t HashOf(const Value& value);
  // The index of `value` in the list, appended when new. `hash`:
  // HashOf(value).
  std::uint32_t Add(const Value& value) { return Add(value, HashOf(value)); }
  std::uint32_t Add(const Value& value, std::uint64_t hash);
  // Asks for the slot of a value of `hash` ahead of the Add.
  void Prefetch(std::uint64_t hash) const;
  // The index of `value` in the list, or -1 when it is not there.
  std::int32_t Find(const Value& value) const;
  // Makes room for `count` values in all, so that adding them does not grow
  // the table.
  void Reserve(std::size_t count);
  const std::vector<Value>& Values() const { return values; }
  // Forgets every value; keeps the memory.
  void Clear();

private:
  struct Slot {
    std::uint32_t index;  // index + 1; 0 is an empty slot
    std::uint32_t hash;   // the low bits of the value's hash
  };
  void Grow();
  void Rehash(std::size_t size);

  std::vector<Value> values;
  std::vector<Slot> slots;
};

// Which sides a face set shows.
enum class FaceSides : std::uint8_t { kFront, kBack, kBoth };

struct CompactFaceSet {
  void* appearance = nullptr;  // the writer's record; null: none
  FaceSides sides = FaceSides::kFront;
  bool convex = true;
  bool textured = false;
  std::uint32_t polygons = 0;
  // The sides flagged smooth.
  std::uint32_t smoothSides = 0;
  CSharedValues points, normals, uvs;
  // One entry per polygon corner, -1 after each polygon.
  std::vector<std::int32_t> coordIndex, uvIndex;
  // The normal of each entry of coordIndex (-1 where it is -1), set by
  // CCompactShapes::FinishNormals; held by the CCompactShapes until its
  // next FinishNormals or Clear.
  std::span<const std::int32_t> normalIndex;
  // Per entry of coordIndex, kSmoothSide when the side from this corner to
  // the next one is smooth, kFaceStart on the first corner of a face (its
  // pieces come one after another); FinishNormals adds kJoined.
  static constexpr std::uint8_t kSmoothSide = 1, kFaceStart = 2, kJoined = 4;
  std::vector<std::uint8_t> cornerFlags;
  // Per face, its normal (that of its first corner), in single precision:
  // its direction within 1e-7 radians, finer than the decimals written.
  struct FaceNormal {
    float x, y, z;
  };
  std::vector<FaceNormal> faceNormals;
  std::uint32_t lastPiece = 0;
  // Per point, the normal of its corners while they all have one.
  std::vector<std::int32_t> pointNormal;
  bool normalsFollowPoints = true;
  // Every polygon has one normal at all its corners.
  bool normalsFollowPolygons = true;
  // While normalsFollowPolygons: every polygon's normal, as written, is the
  // one a reader makes from its corners (to within a thousandth in each
  // coordinate), or the polygon has no area.
  bool normalsAreFlat = true;

  // How the normals are written: none, where each polygon's normal is the
  // flat one that readers make for a face set without normals (its crease
  // angle 0); one per point, where every point has one normal at all its
  // corners; or one per corner, the points split so that each has one.
  // Either way without normalIndex.
  enum class NormalLayout : std::uint8_t { kNone, kPerPoint, kPerCorner };
  NormalLayout ChosenNormalLayout() const;

  // The set is written with no index list but coordIndex: some lenient
  // readers carry a normalIndex or texCoordIndex over to the sets after the
  // one that has it, bind normals to points whatever normalPerVertex says,
  // and turn the points of a set with such a list into one per corner in a
  // Coordinate that other sets use. Where the normals go per corner or the
  // set is textured, the points written are split: one per distinct (point,
  // normal, texture coordinate) of the corners, each with its normal and
  // texture coordinate, made in the order the corners are met (a back
  // set's polygons last corner first, so that the two sides of a surface
  // make one list where they can). Set by CCompactShapes::FinishNormals.
  struct Vertex {
    std::int32_t point, normal, uv;  // normal, uv: -1 when not split by it
    std::int32_t next;               // the vertex made before it at its point, or -1
  };
  bool split = false;
  std::vector<Vertex> vertices;
  // While split: coordIndex in vertices, and per point its last vertex.
  std::vector<std::int32_t> vertexIndex, pointVertex;
  // The points as written.
  std::size_t WrittenPointCount() const { return split ? vertices.size() : points.Values().size(); }
  const ostra::utils::Vector3d& WrittenPoint(std::size_t i) const {
    return points.Values()[split ? static_cast<std::size_t>(vertices[i].point) : i];
  }
  // A written point at `point`, an index into `points`.
  std::int32_t WrittenIndexOf(std::int32_t point) const {
    return split ? pointVertex[static_cast<std::size_t>(point)] : point;
  }
};

struct CompactLineSet {
  void* appearance = nullptr;
  std::uint32_t segments = 0;
  CSharedValues points;
  std::vector<std::int32_t> coordIndex;  // "a b -1" per segment
};

class CCompactShapes {
public:
  using Point = ostra::utils::Point3d;
  using Vector = ostra::utils::Vector3d;

  // Adds a polygon to the set of (`appearance`, `sides`). `textured`: the
  // appearance has a texture; corners without a texture coordinate then take
  // (0, 0). `normals[0]` is the face's normal (zero when missing);
  // `smoothSides[k]` tells whether the side from corner k to corner k+1 is
  // smooth (missing: hard). `pieceNumber`: pieces of one face come one after
  // another numbered from 1; a piece numbered 1, or not above the one
  // before, starts a face.
  void AddPolygon(void* appearance, FaceSides sides, bool textured, bool convex, std::span<const Point> points,
                  std::span<const Point> uvs, std::span<const Vector> normals, std::span<const bool> smoothSides,
                  std::uint32_t pieceNumber);
  // About `faces` faces follow (a hint): the next face set made sizes its
  // lists for them, each a triangle, with a point shared by about six
  // corners, as in a closed mesh. A set outgrowing that grows as any does.
  void ExpectFaces(std::size_t faces) { expectedFaces = faces; }
  // Normals are written, and shared, with `decimals` decimals (default 3,
  // 0..9). Set before a scope is finished.
  void SetNormalDecimals(int decimals);
  // Adds a segment to the line set of `appearance`.
  void AddSegment(void* appearance, const Point& start, const Point& end);

  // The sets gathered since the last Clear, in the order they were started.
  std::span<CompactFaceSet* const> FaceSets() const { return {faceOrder.data(), faceCount}; }
  std::span<CompactLineSet* const> LineSets() const { return {lineOrder.data(), lineCount}; }
  bool IsEmpty() const { return faceCount == 0 && lineCount == 0; }

  // Works out the normals of every face set gathered since the last Clear
  // (normalIndex, pointNormal and the layout flags) and splits the points
  // of the sets that need it. Call once, before the sets are written.
  void FinishNormals();

  // Forgets every set; keeps the memory.
  void Clear();
  // Forgets every set and gives the memory back.
  void Release();

private:
  struct Key {
    void* appearance;
    std::uint8_t kind;  // FaceSides, or 3 for a line set
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept;
  };

  CompactFaceSet& FaceSetOf(void* appearance, FaceSides sides);
  CompactLineSet& LineSetOf(void* appearance);
  // Makes `set`'s vertices, when it is to be split.
  static void SplitCorners(CompactFaceSet& set);
  // Works out the normals of `sets`, which face one way, smoothing across
  // all of them; `corners` holds an entry for each of their corners, which
  // becomes their normalIndex.
  void FinishNormals(std::span<CompactFaceSet* const> sets, std::int32_t* corners);
  // Joins the corners of `coords` (one point index per corner, below
  // `pointCount`, -1 after each polygon; `smoothCount` of `flags` with
  // kSmoothSide) at both ends of every smooth side with those of the first
  // polygon that had it, in the union-find `parent` (an entry per corner):
  // sets kJoined in `flags`.
  void JoinAcrossSmoothSides(std::span<const std::int32_t> coords, std::uint8_t* flags, std::size_t smoothCount,
                             std::size_t pointCount, std::int32_t* parent);

  // Smoothing scratch, kept from set to set. The smooth sides in buckets by
  // their lower point (bucketStart: where each bucket starts, by point). A
  // side's entry holds its higher point and the corner it starts from; the
  // top bit of `high` tells that the lower point is at the side's other
  // end, the next corner of the polygon.
  struct BucketSide {
    std::uint32_t high, corner;
  };
  static constexpr std::uint32_t kLowAtNext = 0x80000000u;
  // Buckets up to this long are searched side by side; in longer ones each
  // higher point is marked with its first side in `firstSideTo` (kNoSide
  // when unmarked; kept unmarked between buckets).
  static constexpr std::uint32_t kShortBucket = 16;
  static constexpr std::uint32_t kNoSide = 0xFFFFFFFFu;
  std::vector<std::uint32_t> firstSideTo;
  std::vector<std::uint32_t> bucketStart;
  // An entry per corner of the scope, the front sets' first: while smoothing,
  // the union-find of corners (a corner's parent, never above it; at the -1
  // after a polygon, the complement of the polygon's first corner), then
  // the class of each joined corner, then the normalIndex of the sets.
  std::unique_ptr<std::int32_t[]> corners;
  std::size_t cornerCapacity = 0;
  struct CornerClass {
    Vector normal;  // the sum, then the normal
    // While summing: the last face summed, and kOneFace or kManyFaces. Then:
    // the set (kNoSet before) in whose normals `written` is the index of
    // the class's normal.
    std::uint32_t lastFace;
    std::int32_t written;
  };
  static constexpr std::int32_t kOneFace = -2, kManyFaces = -3;
  static constexpr std::uint32_t kNoSet = 0xFFFFFFFFu;
  // Room for the bucketed sides while joining, then for the classes; kept
  // from scope to scope, grown only when either needs more.
  std::unique_ptr<std::byte[]> scratch;
  std::size_t scratchBytes = 0;
  // The start of `scratch`, with room for `bytes`.
  std::byte* Scratch(std::size_t bytes);
  // The sets facing one way, and where several do: their points numbered
  // across the scope, and their corners and flags one after another in
  // those numbers.
  std::vector<CompactFaceSet*> facing;
  CSharedValues scopePoints;
  std::vector<std::int32_t> scopeIds, scopeCoords;
  std::vector<std::uint8_t> scopeFlags;

  // Sets in use come first; the rest wait, cleared, for later scopes.
  std::vector<std::unique_ptr<CompactFaceSet>> facePool;
  std::vector<CompactFaceSet*> faceOrder;
  std::size_t faceCount = 0;
  std::vector<std::unique_ptr<CompactLineSet>> linePool;
  std::vector<CompactLineSet*> lineOrder;
  std::size_t lineCount = 0;
  std::unordered_map<Key, std::size_t, KeyHash> index;  // into facePool or linePool
  Key lastKey{nullptr, 0xff};
  std::size_t expectedFaces = 0;
  std::size_t lastIndex = 0;
  double normalScale = 1000.0;  // 10^decimals of the written normals
};

}  // namespace vrml
