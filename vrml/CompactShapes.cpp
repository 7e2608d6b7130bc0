#include "vrml/CompactShapes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "support/MixBits.h"

namespace vrml {
namespace {

std::uint64_t Bits(double d) {
  std::uint64_t u;
  std::memcpy(&u, &d, sizeof u);
  return u;
}

std::uint64_t HashOf(const CSharedValues::Value& v) {
  using ostra::utils::MixBits;
  return MixBits(Bits(v.x) ^ MixBits(Bits(v.y) ^ MixBits(Bits(v.z))));
}

// A normal as written: each coordinate rounded to three decimals (half to
// even), zero without a sign.
CSharedValues::Value WrittenNormal(const CSharedValues::Value& n) {
  const auto round = [](double v) { return std::nearbyint(v * 1000.0) / 1000.0 + 0.0; };
  return {round(n.x), round(n.y), round(n.z)};
}

bool SameBits(const CSharedValues::Value& a, const CSharedValues::Value& b) {
  return Bits(a.x) == Bits(b.x) && Bits(a.y) == Bits(b.y) && Bits(a.z) == Bits(b.z);
}

}  // namespace

std::uint32_t CSharedValues::Add(const Value& value) {
  // At most half the slots in use.
  if (2 * (values.size() + 1) > slots.size()) Grow();
  const std::size_t mask = slots.size() - 1;
  std::size_t slot = HashOf(value) & mask;
  while (slots[slot] != 0) {
    const std::uint32_t index = slots[slot] - 1;
    if (SameBits(values[index], value)) return index;
    slot = (slot + 1) & mask;
  }
  const auto index = static_cast<std::uint32_t>(values.size());
  values.push_back(value);
  slots[slot] = index + 1;
  return index;
}

std::int32_t CSharedValues::Find(const Value& value) const {
  if (slots.empty()) return -1;
  const std::size_t mask = slots.size() - 1;
  for (std::size_t slot = HashOf(value) & mask; slots[slot] != 0; slot = (slot + 1) & mask) {
    const std::uint32_t index = slots[slot] - 1;
    if (SameBits(values[index], value)) return static_cast<std::int32_t>(index);
  }
  return -1;
}

void CSharedValues::Grow() {
  const std::size_t size = slots.empty() ? 64 : 2 * slots.size();
  slots.assign(size, 0);
  const std::size_t mask = size - 1;
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::size_t slot = HashOf(values[i]) & mask;
    while (slots[slot] != 0) slot = (slot + 1) & mask;
    slots[slot] = static_cast<std::uint32_t>(i + 1);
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
    slots.assign(size, 0u);
  } else {
    std::fill(slots.begin(), slots.end(), 0u);
  }
}

CompactFaceSet::NormalLayout CompactFaceSet::ChosenNormalLayout() const {
  // A normal takes about 16 characters; an index its digits and a space.
  std::size_t digits = 1;
  for (std::size_t n = normals.Values().size(); n >= 10; n /= 10) ++digits;
  const std::size_t listed = 16 * normals.Values().size();
  const std::size_t corners = normalIndex.size() - polygons;
  NormalLayout layout = NormalLayout::kPerCorner;
  std::size_t size = listed + (digits + 1) * corners + 4 * polygons;
  if (normalsFollowPoints && 16 * points.Values().size() <= size) {
    layout = NormalLayout::kPerPoint;
    size = 16 * points.Values().size();
  }
  if (normalsFollowPolygons && listed + (digits + 1) * polygons < size) layout = NormalLayout::kPerPolygon;
  return layout;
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
                                std::span<const Vector> normals) {
  if (points.size() < 3) return;
  CompactFaceSet& set = FaceSetOf(appearance, sides);
  if (set.polygons == 0) set.textured = textured;
  textured = set.textured;
  set.convex = set.convex && convex;
  set.polygons += 1;
  const bool withUVs = uvs.size() >= points.size();
  const bool withNormals = normals.size() >= points.size();
  // A back side comes with its corners in the opposite order to the front:
  // taken last to first, its points are met in the front's order, so that
  // the two sides of one surface gather the same list of points.
  const bool back = sides == FaceSides::kBack;
  const std::size_t n = points.size();
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t i = back ? n - 1 - k : k;
    const auto point = static_cast<std::int32_t>(set.points.Add(points[i]));
    set.coordIndex.push_back(point);
    const auto normal = static_cast<std::int32_t>(set.normals.Add(withNormals ? WrittenNormal(normals[i]) : Vector{}));
    set.normalIndex.push_back(normal);
    if (normal != set.normalIndex[set.normalIndex.size() - 1 - k]) set.normalsFollowPolygons = false;
    if (static_cast<std::size_t>(point) == set.pointNormal.size()) {
      set.pointNormal.push_back(normal);
    } else if (set.pointNormal[static_cast<std::size_t>(point)] != normal) {
      set.normalsFollowPoints = false;
    }
    if (textured) {
      const Vector uv = withUVs ? Vector{uvs[i].x, uvs[i].y, 0.0} : Vector{};
      set.uvIndex.push_back(static_cast<std::int32_t>(set.uvs.Add(uv)));
    }
  }
  if (back) {
    std::reverse(set.coordIndex.end() - static_cast<std::ptrdiff_t>(n), set.coordIndex.end());
    std::reverse(set.normalIndex.end() - static_cast<std::ptrdiff_t>(n), set.normalIndex.end());
    if (textured) std::reverse(set.uvIndex.end() - static_cast<std::ptrdiff_t>(n), set.uvIndex.end());
  }
  set.coordIndex.push_back(-1);
  set.normalIndex.push_back(-1);
  if (textured) set.uvIndex.push_back(-1);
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
    set.coordIndex.clear();
    set.normalIndex.clear();
    set.uvIndex.clear();
    set.pointNormal.clear();
    set.normalsFollowPoints = true;
    set.normalsFollowPolygons = true;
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
}

}  // namespace vrml
