#include "vrml/CompactShapes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "support/MixBits.h"

namespace vrml {
namespace {

std::uint64_t Bits(double d) {
  std::uint64_t u;
  std::memcpy(&u, &d, sizeof u);
  return u;
}

// A normal as written: each coordinate rounded to the decimals of `scale`
// (10^decimals; half to even), zero without a sign.
CSharedValues::Value WrittenNormal(const CSharedValues::Value& n, double scale) {
  const auto round = [scale](double v) { return std::nearbyint(v * scale) / scale + 0.0; };
  return {round(n.x), round(n.y), round(n.z)};
}

CSharedValues::Value Widened(const CompactFaceSet::FaceNormal& n) { return {n.x, n.y, n.z}; }

// Whether `written` is, to within a thousandth in each coordinate, the
// normal a reader makes from the polygon of `corners` (indices into
// `points`), by Newell's sum, the sum of the triangles' cross products for
// a plane polygon. Where that sum vanishes, a polygon whose corners all lie
// on one line shows nothing (any normal will do); one that crosses itself
// has no flat normal.
bool IsFlatNormal(const std::vector<CSharedValues::Value>& points, const std::int32_t* corners, std::size_t n,
                  const CSharedValues::Value& written) {
  CSharedValues::Value sum{};
  const CSharedValues::Value* last = &points[static_cast<std::size_t>(corners[n - 1])];
  for (std::size_t k = 0; k < n; ++k) {
    const CSharedValues::Value& p = points[static_cast<std::size_t>(corners[k])];
    sum.x += (last->y - p.y) * (last->z + p.z);
    sum.y += (last->z - p.z) * (last->x + p.x);
    sum.z += (last->x - p.x) * (last->y + p.y);
    last = &p;
  }
  const double length = std::sqrt(sum.x * sum.x + sum.y * sum.y + sum.z * sum.z);
  if (!(length > 0.0)) {
    const CSharedValues::Value& a = points[static_cast<std::size_t>(corners[0])];
    for (std::size_t k = 2; k < n; ++k) {
      const CSharedValues::Value u = points[static_cast<std::size_t>(corners[k - 1])] - a;
      const CSharedValues::Value v = points[static_cast<std::size_t>(corners[k])] - a;
      if (u.y * v.z != u.z * v.y || u.z * v.x != u.x * v.z || u.x * v.y != u.y * v.x) return false;
    }
    return true;
  }
  constexpr double kTolerance = 1e-3;
  return std::fabs(sum.x / length - written.x) <= kTolerance && std::fabs(sum.y / length - written.y) <= kTolerance &&
         std::fabs(sum.z / length - written.z) <= kTolerance;
}

bool SameBits(const CSharedValues::Value& a, const CSharedValues::Value& b) {
  return Bits(a.x) == Bits(b.x) && Bits(a.y) == Bits(b.y) && Bits(a.z) == Bits(b.z);
}

// Asks for the cache line at `p` ahead of its use, where the compiler offers
// a way to.
inline void PrefetchLine(const void* p) {
#if defined(__GNUC__)
  __builtin_prefetch(p);
#else
  (void)p;
#endif
}

// How many corners of a polygon have their point's slot asked for at once.
constexpr std::size_t kPrefetchCorners = 8;

}  // namespace

std::uint64_t CSharedValues::HashOf(const Value& value) {
  using ostra::utils::MixBits;
  return MixBits(Bits(value.x) ^ MixBits(Bits(value.y) ^ MixBits(Bits(value.z))));
}

void CSharedValues::Prefetch(std::uint64_t hash) const {
  if (!slots.empty()) PrefetchLine(&slots[hash & (slots.size() - 1)]);
}

std::uint32_t CSharedValues::Add(const Value& value, std::uint64_t hash) {
  // At most half the slots in use.
  if (2 * (values.size() + 1) > slots.size()) Grow();
  const std::size_t mask = slots.size() - 1;
  const auto tag = static_cast<std::uint32_t>(hash);
  std::size_t slot = hash & mask;
  while (slots[slot].index != 0) {
    if (slots[slot].hash == tag) {
      const std::uint32_t index = slots[slot].index - 1;
      if (SameBits(values[index], value)) return index;
    }
    slot = (slot + 1) & mask;
  }
  const auto index = static_cast<std::uint32_t>(values.size());
  values.push_back(value);
  slots[slot] = Slot{index + 1, tag};
  return index;
}

std::int32_t CSharedValues::Find(const Value& value) const {
  if (slots.empty()) return -1;
  const std::size_t mask = slots.size() - 1;
  const std::uint64_t hash = HashOf(value);
  const auto tag = static_cast<std::uint32_t>(hash);
  for (std::size_t slot = hash & mask; slots[slot].index != 0; slot = (slot + 1) & mask) {
    if (slots[slot].hash != tag) continue;
    const std::uint32_t index = slots[slot].index - 1;
    if (SameBits(values[index], value)) return static_cast<std::int32_t>(index);
  }
  return -1;
}

void CSharedValues::Reserve(std::size_t count) {
  std::size_t size = slots.empty() ? 64 : slots.size();
  while (size < 2 * count) size *= 2;
  if (size != slots.size()) Rehash(size);
  values.reserve(count);
}

void CSharedValues::Grow() { Rehash(slots.empty() ? 64 : 2 * slots.size()); }

void CSharedValues::Rehash(std::size_t size) {
  // A table of up to 2^32 slots finds a value's first slot from the hash
  // bits kept in the slot.
  std::vector<Slot> old(size, Slot{0, 0});
  old.swap(slots);
  const std::size_t mask = size - 1;
  for (const Slot& from : old) {
    if (from.index == 0) continue;
    std::size_t slot = from.hash & mask;
    while (slots[slot].index != 0) slot = (slot + 1) & mask;
    slots[slot] = from;
  }
}

void CSharedValues::Clear() {
  // Clearing costs time in proportion to the values just gathered: a table
  // much larger than they needed is replaced by a smaller one, so that many
  // small scopes after a large one do not each sweep the large table.
  std::size_t size = 64;
  while (size < 4 * values.size()) size *= 2;
  values.clear();
  if (slots.size() > 4 * size) {
    slots.assign(size, Slot{0, 0});
  } else {
    std::fill(slots.begin(), slots.end(), Slot{0, 0});
  }
}

CompactFaceSet::NormalLayout CompactFaceSet::ChosenNormalLayout() const {
  if (normalsFollowPolygons && normalsAreFlat) return NormalLayout::kNone;
  return normalsFollowPoints ? NormalLayout::kPerPoint : NormalLayout::kPerCorner;
}

std::size_t CCompactShapes::KeyHash::operator()(const Key& k) const noexcept {
  return static_cast<std::size_t>(ostra::utils::MixBits(reinterpret_cast<std::uintptr_t>(k.appearance) * 4 + k.kind));
}

CompactFaceSet& CCompactShapes::FaceSetOf(void* appearance, FaceSides sides) {
  const Key key{appearance, static_cast<std::uint8_t>(sides)};
  if (key == lastKey) return *facePool[lastIndex];
  auto [it, added] = index.try_emplace(key, faceCount);
  if (added) {
    if (faceCount == facePool.size()) {
      facePool.push_back(std::make_unique<CompactFaceSet>());
      faceOrder.push_back(facePool.back().get());
    }
    CompactFaceSet& set = *facePool[faceCount++];
    set.appearance = appearance;
    set.sides = sides;
    if (expectedFaces != 0) {
      // Three corners and the -1 per face; half a point per face.
      set.coordIndex.reserve(4 * expectedFaces);
      set.cornerFlags.reserve(4 * expectedFaces);
      set.faceNormals.reserve(expectedFaces);
      set.points.Reserve(expectedFaces / 2);
      expectedFaces = 0;
    }
  }
  lastKey = key;
  lastIndex = it->second;
  return *facePool[lastIndex];
}

CompactLineSet& CCompactShapes::LineSetOf(void* appearance) {
  const Key key{appearance, 3};
  auto [it, added] = index.try_emplace(key, lineCount);
  if (added) {
    if (lineCount == linePool.size()) {
      linePool.push_back(std::make_unique<CompactLineSet>());
      lineOrder.push_back(linePool.back().get());
    }
    linePool[lineCount++]->appearance = appearance;
  }
  return *linePool[it->second];
}

void CCompactShapes::AddPolygon(void* appearance, FaceSides sides, bool textured, bool convex,
                                std::span<const Point> points, std::span<const Point> uvs,
                                std::span<const Vector> normals, std::span<const bool> smoothSides,
                                std::uint32_t pieceNumber) {
  if (points.size() < 3) return;
  CompactFaceSet& set = FaceSetOf(appearance, sides);
  if (set.polygons == 0) set.textured = textured;
  textured = set.textured;
  set.convex = set.convex && convex;
  const bool startsFace = set.polygons == 0 || pieceNumber <= 1 || pieceNumber <= set.lastPiece;
  set.polygons += 1;
  if (startsFace) {
    const Vector normal = normals.empty() ? Vector{} : normals[0];
    set.faceNormals.push_back({static_cast<float>(normal.x), static_cast<float>(normal.y), static_cast<float>(normal.z)});
  }
  set.lastPiece = pieceNumber;
  const bool withUVs = uvs.size() >= points.size();
  // A back side comes with its corners in the opposite order to the front:
  // taken last to first, its points are met in the front's order, so that
  // the two sides of one surface gather the same list of points.
  const bool back = sides == FaceSides::kBack;
  const std::size_t n = points.size();
  // The slots of a few corners' points are asked for together, so that
  // their cache misses overlap.
  std::uint64_t hashes[kPrefetchCorners];
  for (std::size_t first = 0; first < n; first += kPrefetchCorners) {
    const std::size_t count = std::min(kPrefetchCorners, n - first);
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t i = back ? n - 1 - (first + k) : first + k;
      hashes[k] = CSharedValues::HashOf(points[i]);
      set.points.Prefetch(hashes[k]);
    }
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t i = back ? n - 1 - (first + k) : first + k;
      set.coordIndex.push_back(static_cast<std::int32_t>(set.points.Add(points[i], hashes[k])));
      if (textured) {
        const Vector uv = withUVs ? Vector{uvs[i].x, uvs[i].y, 0.0} : Vector{};
        set.uvIndex.push_back(static_cast<std::int32_t>(set.uvs.Add(uv)));
      }
    }
  }
  if (back) {
    std::reverse(set.coordIndex.end() - static_cast<std::ptrdiff_t>(n), set.coordIndex.end());
    if (textured) std::reverse(set.uvIndex.end() - static_cast<std::ptrdiff_t>(n), set.uvIndex.end());
  }
  for (std::size_t k = 0; k < n; ++k) {
    const bool smooth = k < smoothSides.size() && smoothSides[k];
    set.smoothSides += smooth ? 1 : 0;
    set.cornerFlags.push_back(static_cast<std::uint8_t>((smooth ? CompactFaceSet::kSmoothSide : 0) |
                                                        (k == 0 && startsFace ? CompactFaceSet::kFaceStart : 0)));
  }
  set.coordIndex.push_back(-1);
  set.cornerFlags.push_back(0);
  if (textured) set.uvIndex.push_back(-1);
}

std::byte* CCompactShapes::Scratch(std::size_t bytes) {
  // Never null, even for no bytes: the arrays made in it start there.
  if (scratchBytes < bytes || scratch == nullptr) {
    bytes = std::max<std::size_t>(bytes, 64);
    // Its contents are not kept: each use writes what it reads.
    scratch.reset(new std::byte[bytes]);
    scratchBytes = bytes;
  }
  return scratch.get();
}

void CCompactShapes::FinishNormals() {
  std::size_t entries = 0;
  for (std::size_t i = 0; i < faceCount; ++i) entries += facePool[i]->coordIndex.size();
  if (cornerCapacity < entries) {
    // Left unset: every entry is written before it is read.
    corners.reset(new std::int32_t[entries]);
    cornerCapacity = entries;
  }
  // Front sets and sets seen from both sides show front windings and front
  // normals; back sets the reverse. Each way is smoothed on its own.
  std::size_t used = 0;
  for (const bool back : {false, true}) {
    facing.clear();
    std::size_t wayEntries = 0;
    for (std::size_t i = 0; i < faceCount; ++i) {
      if ((facePool[i]->sides == FaceSides::kBack) == back) {
        facing.push_back(facePool[i].get());
        wayEntries += facePool[i]->coordIndex.size();
      }
    }
    if (facing.empty()) continue;
    FinishNormals(facing, corners.get() + used);
    used += wayEntries;
  }
  for (std::size_t i = 0; i < faceCount; ++i) SplitCorners(*facePool[i]);
}

void CCompactShapes::SplitCorners(CompactFaceSet& set) {
  const bool byNormal = set.ChosenNormalLayout() == CompactFaceSet::NormalLayout::kPerCorner;
  set.split = byNormal || set.textured;
  if (!set.split) return;
  const std::vector<std::int32_t>& coords = set.coordIndex;
  const std::size_t entries = coords.size();
  set.vertices.clear();
  set.vertexIndex.resize(entries);
  set.pointVertex.assign(set.points.Values().size(), -1);
  const bool back = set.sides == FaceSides::kBack;
  for (std::size_t first = 0; first < entries;) {
    std::size_t end = first;
    while (coords[end] >= 0) ++end;
    for (std::size_t k = 0; k < end - first; ++k) {
      const std::size_t c = back ? end - 1 - k : first + k;
      const std::int32_t point = coords[c];
      const std::int32_t normal = byNormal ? set.normalIndex[c] : -1;
      const std::int32_t uv = set.textured ? set.uvIndex[c] : -1;
      // The vertices at one point are few: a chain of them is searched.
      std::int32_t& head = set.pointVertex[static_cast<std::size_t>(point)];
      std::int32_t v = head;
      while (v >= 0 && (set.vertices[static_cast<std::size_t>(v)].normal != normal ||
                        set.vertices[static_cast<std::size_t>(v)].uv != uv)) {
        v = set.vertices[static_cast<std::size_t>(v)].next;
      }
      if (v < 0) {
        v = static_cast<std::int32_t>(set.vertices.size());
        set.vertices.push_back({point, normal, uv, head});
        head = v;
      }
      set.vertexIndex[c] = v;
    }
    set.vertexIndex[end] = -1;
    first = end + 1;
  }
}

void CCompactShapes::JoinAcrossSmoothSides(std::span<const std::int32_t> coords, std::uint8_t* flags,
                                           std::size_t smoothCount, std::size_t pointCount, std::int32_t* parent) {
  const std::size_t entries = coords.size();
  // Every corner starts in a class of its own; the entry after a polygon
  // leads back to its first corner.
  std::int32_t start = 0;
  for (std::size_t c = 0; c < entries; ++c) {
    if (coords[c] < 0) {
      parent[c] = ~start;
      start = static_cast<std::int32_t>(c + 1);
    } else {
      parent[c] = static_cast<std::int32_t>(c);
    }
  }
  const auto find = [parent](std::int32_t c) {
    while (parent[c] != c) {
      parent[c] = parent[parent[c]];
      c = parent[c];
    }
    return c;
  };
  const auto join = [&](std::int32_t a, std::int32_t b) {
    flags[a] |= CompactFaceSet::kJoined;
    flags[b] |= CompactFaceSet::kJoined;
    a = find(a);
    b = find(b);
    if (a < b) {
      parent[b] = a;
    } else if (b < a) {
      parent[a] = b;
    }
  };
  // The corner after `c` in its polygon.
  const auto next = [parent](std::uint32_t c) {
    const std::int32_t after = parent[c + 1];
    return after < 0 ? ~after : static_cast<std::int32_t>(c + 1);
  };
  // Joins the corners of two sides between the same two points.
  const auto joinSides = [&](const BucketSide& side, const BucketSide& first) {
    const auto c = static_cast<std::int32_t>(side.corner), f = static_cast<std::int32_t>(first.corner);
    const std::int32_t cNext = next(side.corner), fNext = next(first.corner);
    const bool cLowAtNext = (side.high & kLowAtNext) != 0, fLowAtNext = (first.high & kLowAtNext) != 0;
    join(cLowAtNext ? cNext : c, fLowAtNext ? fNext : f);
    join(cLowAtNext ? c : cNext, fLowAtNext ? f : fNext);
  };
  // Calls `use(low, high, corner, lowAtNext)` for every smooth side between
  // two points, in the order of the corners.
  const auto eachSide = [&](auto&& use) {
    std::uint32_t first = 0;
    for (std::uint32_t c = 0; c < entries; ++c) {
      if (coords[c] < 0) {
        first = c + 1;
        continue;
      }
      if (!(flags[c] & CompactFaceSet::kSmoothSide)) continue;
      const std::uint32_t after = coords[c + 1] < 0 ? first : c + 1;
      const auto a = static_cast<std::uint32_t>(coords[c]);
      const auto b = static_cast<std::uint32_t>(coords[after]);
      if (a < b) {
        use(a, b, c, false);
      } else if (b < a) {
        use(b, a, c, true);
      }
    }
  };

  // The sides are put in buckets by their lower point, the sides around one
  // point, in the order they were met: a count per point, then a fill.
  bucketStart.assign(pointCount + 1, 0);
  eachSide([&](std::uint32_t low, std::uint32_t, std::uint32_t, bool) { ++bucketStart[low + 1]; });
  for (std::size_t p = 0; p < pointCount; ++p) bucketStart[p + 1] += bucketStart[p];
  // Left unset: every entry used is written by the fill.
  BucketSide* const sides = new (Scratch(smoothCount * sizeof(BucketSide))) BucketSide[smoothCount];
  eachSide([&](std::uint32_t low, std::uint32_t high, std::uint32_t corner, bool lowAtNext) {
    sides[bucketStart[low]++] = BucketSide{high | (lowAtNext ? kLowAtNext : 0), corner};
  });
  // Each bucket now ends where the next one started. A side met again joins
  // its corners with those of the first polygon that had it.
  std::uint32_t first = 0;
  for (std::size_t p = 0; p < pointCount; ++p) {
    const std::uint32_t end = bucketStart[p];
    BucketSide* const bucket = sides + first;
    const std::uint32_t n = end - first;
    first = end;
    if (n < 2) continue;
    if (n <= kShortBucket) {
      for (std::uint32_t i = 1; i < n; ++i) {
        const std::uint32_t high = bucket[i].high & ~kLowAtNext;
        for (std::uint32_t j = 0; j < i; ++j) {
          if ((bucket[j].high & ~kLowAtNext) == high) {
            joinSides(bucket[i], bucket[j]);
            break;
          }
        }
      }
      continue;
    }
    // A long bucket (many sides around one point) marks each higher point
    // with its first side, then clears the marks: linear in the bucket.
    if (firstSideTo.size() < pointCount) firstSideTo.resize(pointCount, kNoSide);
    for (std::uint32_t i = 0; i < n; ++i) {
      std::uint32_t& mark = firstSideTo[bucket[i].high & ~kLowAtNext];
      if (mark == kNoSide) {
        mark = i;
      } else {
        joinSides(bucket[i], bucket[mark]);
      }
    }
    for (std::uint32_t i = 0; i < n; ++i) firstSideTo[bucket[i].high & ~kLowAtNext] = kNoSide;
  }
}

void CCompactShapes::FinishNormals(std::span<CompactFaceSet* const> sets, std::int32_t* parent) {
  // The corners of all `sets` are numbered one after another (a set's start
  // in `base`), and so are their faces.
  std::size_t entries = 0, smoothCount = 0;
  for (const CompactFaceSet* set : sets) {
    entries += set->coordIndex.size();
    smoothCount += set->smoothSides;
  }

  // Corners joined across smooth sides: a union-find whose root is the
  // lowest corner of its class. One set joins in its own point numbers;
  // several join in the scope's, their points found by their bits, with
  // their flags copied one after another. Null: no corner is joined (also
  // when the corners are too many to number in an entry: faceted normals).
  const std::uint8_t* joined = nullptr;
  if (smoothCount > 0 && entries <= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    if (sets.size() == 1) {
      CompactFaceSet& set = *sets[0];
      JoinAcrossSmoothSides(set.coordIndex, set.cornerFlags.data(), smoothCount, set.points.Values().size(),
                            parent);
      joined = set.cornerFlags.data();
    } else {
      std::size_t points = 0;
      for (const CompactFaceSet* set : sets) points += set->points.Values().size();
      scopePoints.Clear();
      scopePoints.Reserve(points);
      scopeCoords.clear();
      scopeCoords.reserve(entries);
      scopeFlags.clear();
      scopeFlags.reserve(entries);
      for (const CompactFaceSet* set : sets) {
        scopeFlags.insert(scopeFlags.end(), set->cornerFlags.begin(), set->cornerFlags.end());
        // The points of a set without smooth sides are never looked at,
        // only where its polygons end.
        if (set->smoothSides == 0) {
          scopeCoords.insert(scopeCoords.end(), set->coordIndex.begin(), set->coordIndex.end());
          continue;
        }
        const std::vector<Vector>& points = set->points.Values();
        scopeIds.resize(points.size());
        for (std::size_t i = 0; i < points.size(); ++i) {
          scopeIds[i] = static_cast<std::int32_t>(scopePoints.Add(points[i]));
        }
        for (const std::int32_t index : set->coordIndex) {
          scopeCoords.push_back(index < 0 ? -1 : scopeIds[static_cast<std::size_t>(index)]);
        }
      }
      JoinAcrossSmoothSides(scopeCoords, scopeFlags.data(), smoothCount, scopePoints.Values().size(), parent);
      joined = scopeFlags.data();
    }
  }
  const auto isJoined = [joined](std::size_t c) { return joined != nullptr && (joined[c] & CompactFaceSet::kJoined); };

  // Classes, numbered in the order of their lowest corner, with the sum of
  // their faces' normals. Pieces of one face come one after another, so a
  // class meets each of its faces in one run. Every parent lies below its
  // corner: by the time a corner is reached its parent holds its class.
  // A class starts at each root of the union-find: counted first, so that
  // the list is sized once.
  std::size_t roots = 0;
  if (joined != nullptr) {
    for (std::size_t c = 0; c < entries; ++c) roots += isJoined(c) && parent[c] == static_cast<std::int32_t>(c);
  }
  // The sides are done with: their room takes the classes.
  CornerClass* const classes = new (Scratch(roots * sizeof(CornerClass))) CornerClass[roots];
  std::size_t classCount = 0;
  std::size_t base = 0;
  auto face = static_cast<std::uint32_t>(-1);
  for (const CompactFaceSet* set : sets) {
    const std::uint8_t* const flags = set->cornerFlags.data();
    const std::size_t setEntries = set->coordIndex.size();
    const CompactFaceSet::FaceNormal* const normals = set->faceNormals.data();
    std::size_t begun = 0;  // the set's faces begun so far
    for (std::size_t c = 0; c < setEntries; ++c) {
      if (flags[c] & CompactFaceSet::kFaceStart) {
        ++face;
        ++begun;
      }
      if (!isJoined(base + c)) continue;
      std::int32_t& up = parent[base + c];
      if (up == static_cast<std::int32_t>(base + c)) {
        up = static_cast<std::int32_t>(classCount);
        classes[classCount++] = CornerClass{Widened(normals[begun - 1]), face, kOneFace};
      } else {
        up = parent[up];
        CornerClass& cls = classes[static_cast<std::size_t>(up)];
        if (cls.lastFace != face) {
          cls.normal += Widened(normals[begun - 1]);
          cls.lastFace = face;
          cls.written = kManyFaces;
        }
      }
    }
    base += setEntries;
  }
  // A class of one face keeps that face's normal as it is.
  for (CornerClass& cls : std::span(classes, classCount)) {
    if (cls.written == kManyFaces) ostra::utils::Normalize(cls.normal);
    cls.lastFace = kNoSet;
  }

  // The normals as written, shared within each set; a back side's corners
  // are taken last to first, as its points were. Each corner's entry turns
  // from its class into its normal.
  base = 0;
  for (std::uint32_t s = 0; s < sets.size(); ++s) {
    CompactFaceSet& set = *sets[s];
    const std::vector<std::int32_t>& coords = set.coordIndex;
    const std::uint8_t* const flags = set.cornerFlags.data();
    const std::size_t setEntries = coords.size();
    std::int32_t* const normalIndex = parent + base;
    set.normalIndex = {normalIndex, setEntries};
    set.pointNormal.assign(set.points.Values().size(), -1);
    const bool back = set.sides == FaceSides::kBack;
    const CompactFaceSet::FaceNormal* const faceNormals = set.faceNormals.data();
    std::size_t begun = 0;  // the set's faces begun so far
    std::int32_t faceWritten = -1;
    for (std::size_t first = 0; first < setEntries;) {
      std::size_t end = first;
      while (coords[end] >= 0) ++end;
      if (flags[first] & CompactFaceSet::kFaceStart) {
        ++begun;
        faceWritten = -1;
      }
      const std::size_t n = end - first;
      std::int32_t polygonNormal = -1;
      for (std::size_t k = 0; k < n; ++k) {
        const std::size_t c = back ? end - 1 - k : first + k;
        // Each class and each face looks its normal up once per set.
        std::int32_t normal;
        if (isJoined(base + c)) {
          CornerClass& cls = classes[static_cast<std::size_t>(normalIndex[c])];
          if (cls.lastFace != s) {
            cls.written = static_cast<std::int32_t>(set.normals.Add(WrittenNormal(cls.normal, normalScale)));
            cls.lastFace = s;
          }
          normal = cls.written;
        } else {
          if (faceWritten < 0) {
            faceWritten = static_cast<std::int32_t>(
                set.normals.Add(WrittenNormal(Widened(faceNormals[begun - 1]), normalScale)));
          }
          normal = faceWritten;
        }
        normalIndex[c] = normal;
        if (k == 0) {
          polygonNormal = normal;
        } else if (normal != polygonNormal) {
          set.normalsFollowPolygons = false;
        }
        std::int32_t& pointNormal = set.pointNormal[static_cast<std::size_t>(coords[c])];
        if (pointNormal < 0) {
          pointNormal = normal;
        } else if (pointNormal != normal) {
          set.normalsFollowPoints = false;
        }
      }
      normalIndex[end] = -1;
      if (set.normalsFollowPolygons && set.normalsAreFlat && n >= 3) {
        set.normalsAreFlat = IsFlatNormal(set.points.Values(), coords.data() + first, n,
                                          set.normals.Values()[static_cast<std::size_t>(polygonNormal)]);
      }
      first = end + 1;
    }
    base += setEntries;
  }
}

void CCompactShapes::SetNormalDecimals(int decimals) {
  normalScale = std::pow(10.0, std::clamp(decimals, 0, 9));
}

void CCompactShapes::AddSegment(void* appearance, const Point& start, const Point& end) {
  CompactLineSet& set = LineSetOf(appearance);
  set.segments += 1;
  set.coordIndex.push_back(static_cast<std::int32_t>(set.points.Add(start)));
  set.coordIndex.push_back(static_cast<std::int32_t>(set.points.Add(end)));
  set.coordIndex.push_back(-1);
}

void CCompactShapes::Clear() {
  for (std::size_t i = 0; i < faceCount; ++i) {
    CompactFaceSet& set = *facePool[i];
    set.appearance = nullptr;
    set.convex = true;
    set.textured = false;
    set.polygons = 0;
    set.points.Clear();
    set.normals.Clear();
    set.uvs.Clear();
    set.smoothSides = 0;
    set.coordIndex.clear();
    set.normalIndex = {};
    set.uvIndex.clear();
    set.cornerFlags.clear();
    set.faceNormals.clear();
    set.lastPiece = 0;
    set.pointNormal.clear();
    set.normalsFollowPoints = true;
    set.normalsFollowPolygons = true;
    set.normalsAreFlat = true;
    set.split = false;
    set.vertices.clear();
    set.vertexIndex.clear();
    set.pointVertex.clear();
  }
  for (std::size_t i = 0; i < lineCount; ++i) {
    CompactLineSet& set = *linePool[i];
    set.appearance = nullptr;
    set.segments = 0;
    set.points.Clear();
    set.coordIndex.clear();
  }
  faceCount = 0;
  lineCount = 0;
  index.clear();
  lastKey = Key{nullptr, 0xff};
}

void CCompactShapes::Release() {
  Clear();
  facePool.clear();
  faceOrder.clear();
  linePool.clear();
  lineOrder.clear();
  std::vector<std::uint32_t>().swap(bucketStart);
  std::vector<std::uint32_t>().swap(firstSideTo);
  scratch.reset();
  scratchBytes = 0;
  corners.reset();
  cornerCapacity = 0;
  std::vector<CompactFaceSet*>().swap(facing);
  scopePoints = CSharedValues();
  std::vector<std::int32_t>().swap(scopeIds);
  std::vector<std::int32_t>().swap(scopeCoords);
  std::vector<std::uint8_t>().swap(scopeFlags);
}

}  // namespace vrml
