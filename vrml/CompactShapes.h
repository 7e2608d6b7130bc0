// The geometry of the compact document, gathered for one group or
// definition body at a time: one face set per appearance and side and one
// line set per appearance, each with its own shared lists of points,
// normals and texture coordinates.
//
// Points and texture coordinates are shared when their bits are equal (so
// 0.0 and -0.0 are two values). Normals are kept as they are written, to
// three decimals, and shared when those are equal. Finding a value costs one hash probe sequence, whatever the size
// of the set; the lists and tables keep their memory from one scope to the
// next, so gathering allocates only when a set grows beyond what an earlier
// one needed.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "support/Geometry.h"

namespace vrml {

// A list of distinct three-number values with a hash table over it.
class CSharedValues {
public:
  using Value = ostra::utils::Vector3d;

  // The index of `value` in the list, appended when new.
  std::uint32_t Add(const Value& value);
  // The index of `value` in the list, or -1 when it is not there.
  std::int32_t Find(const Value& value) const;
  const std::vector<Value>& Values() const { return values; }
  // Forgets every value; keeps the memory.
  void Clear();

private:
  void Grow();

  std::vector<Value> values;
  std::vector<std::uint32_t> slots;  // index + 1; 0 is an empty slot
};

// Which sides a face set shows.
enum class FaceSides : std::uint8_t { kFront, kBack, kBoth };

struct CompactFaceSet {
  void* appearance = nullptr;  // the writer's record; null: none
  FaceSides sides = FaceSides::kFront;
  bool convex = true;
  bool textured = false;
  std::uint32_t polygons = 0;
  CSharedValues points, normals, uvs;
  // One entry per polygon corner, -1 after each polygon.
  std::vector<std::int32_t> coordIndex, normalIndex, uvIndex;
  // Per point, the normal of its corners while they all have one.
  std::vector<std::int32_t> pointNormal;
  bool normalsFollowPoints = true;
  // Every polygon has one normal at all its corners.
  bool normalsFollowPolygons = true;

  // How the normals are written: indexed per corner; one per point, in the
  // order of the points, without normalIndex; or indexed per polygon
  // (normalPerVertex FALSE). The shortest text the normals allow.
  enum class NormalLayout : std::uint8_t { kPerCorner, kPerPoint, kPerPolygon };
  NormalLayout ChosenNormalLayout() const;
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
  // (0, 0). Corners without a normal take the zero vector.
  void AddPolygon(void* appearance, FaceSides sides, bool textured, bool convex,
                  std::span<const Point> points, std::span<const Point> uvs, std::span<const Vector> normals);
  // Adds a segment to the line set of `appearance`.
  void AddSegment(void* appearance, const Point& start, const Point& end);

  // The sets gathered since the last Clear, in the order they were started.
  std::span<CompactFaceSet* const> FaceSets() const { return {faceOrder.data(), faceCount}; }
  std::span<CompactLineSet* const> LineSets() const { return {lineOrder.data(), lineCount}; }
  bool IsEmpty() const { return faceCount == 0 && lineCount == 0; }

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

  // Sets in use come first; the rest wait, cleared, for later scopes.
  std::vector<std::unique_ptr<CompactFaceSet>> facePool;
  std::vector<CompactFaceSet*> faceOrder;
  std::size_t faceCount = 0;
  std::vector<std::unique_ptr<CompactLineSet>> linePool;
  std::vector<CompactLineSet*> lineOrder;
  std::size_t lineCount = 0;
  std::unordered_map<Key, std::size_t, KeyHash> index;  // into facePool or linePool
  Key lastKey{nullptr, 0xff};
  std::size_t lastIndex = 0;
};

}  // namespace vrml
