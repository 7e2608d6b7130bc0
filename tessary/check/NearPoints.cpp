/*
 * Answers whether any point of a set lies within a radius of a query point, using a hashed grid.
 * The constructor sorts the points by the code of their cell, drops exact duplicates within each
 * cell, and stores each cell's points as one contiguous run in `points`. It records each run in
 * the open-addressed `table`, keyed by that code. Near walks every cell that the query's radius
 * box touches, finds each one's run with Find, and compares squared distances.
 */
#include "NearPoints.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

#include "support/MixBits.h"

namespace tessary::check {

// Each index is multiplied by its own constant and the three are XORed before MixBits. The casts
// to unsigned make negative indices wrap instead of overflowing.
std::uint64_t NearPoints::Code(std::int64_t x, std::int64_t y, std::int64_t z) const {
  return ostra::utils::MixBits(static_cast<std::uint64_t>(x) * 0x9E3779B97F4A7C15ull ^
                               static_cast<std::uint64_t>(y) * 0xC2B2AE3D27D4EB4Full ^
                               static_cast<std::uint64_t>(z) * 0x165667B19E3779F9ull);
}

std::int64_t NearPoints::Index(double value) const {
  // For example, with size 4 the value -0.5 falls in cell -1 and 3.9 falls in cell 0.
  const double cell = std::floor(value / size);
  constexpr double kMost = 4.0e18;
  // A non-finite cell, from a NaN or infinite coordinate, becomes cell 0. Finite cells are clamped
  // to ±4e18 so the cast stays in range and Near's ++x cannot overflow.
  return static_cast<std::int64_t>(std::clamp(std::isfinite(cell) ? cell : 0.0, -kMost, kMost));
}

// With cells 4·radius wide, a query box 2·radius wide touches at most two cells per axis, so eight
// cells in all. A radius of 0 or less gives cells 1 wide.
NearPoints::NearPoints(std::vector<Point> given, double r) : radius(r), size(r > 0 ? 4 * r : 1) {
  // By bucket, and by position inside one, so that the same point comes
  // together and is kept once.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> order(given.size());
  for (std::size_t i = 0; i < given.size(); ++i) {
    const Point& p = given[i];
    // Sorting these pairs orders by code first, then by original index.
    order[i] = {Code(Index(p[0]), Index(p[1]), Index(p[2])), static_cast<std::uint32_t>(i)};
  }
  std::sort(order.begin(), order.end());
  std::size_t buckets = 0;
  // Counts the distinct codes; after the sort, equal codes sit next to each other.
  for (std::size_t i = 0; i < order.size(); ++i) buckets += i == 0 || order[i].first != order[i - 1].first;
  // Twice the bucket count, at least 16, rounded up to a power of two. For example, 20 buckets
  // give 64 slots. The table is therefore at most half full, and the mask in the probes works.
  table.assign(std::bit_ceil(std::max<std::size_t>(2 * buckets, 16)), Bucket{});
  points.reserve(given.size());
  std::vector<Point> cell;
  for (std::size_t i = 0; i < order.size();) {
    const std::uint64_t code = order[i].first;
    cell.clear();
    for (; i < order.size() && order[i].first == code; ++i) cell.push_back(given[order[i].second]);
    // Sorting puts identical points next to each other, so std::unique keeps one of each.
    std::sort(cell.begin(), cell.end());
    const auto first = static_cast<std::uint32_t>(points.size());
    points.insert(points.end(), cell.begin(), std::unique(cell.begin(), cell.end()));
    // Linear probing from the code's home slot. A stored bucket always has end ≥ 1, so end == 0
    // marks a free slot, and each code is inserted once.
    std::size_t slot = code & (table.size() - 1);
    while (table[slot].end != 0) slot = (slot + 1) & (table.size() - 1);
    table[slot] = Bucket{code, first, static_cast<std::uint32_t>(points.size())};
  }
}

const NearPoints::Bucket* NearPoints::Find(std::uint64_t code) const {
  // The loop always ends, because at least half the slots are free and an empty one returns
  // nullptr.
  for (std::size_t slot = code & (table.size() - 1);; slot = (slot + 1) & (table.size() - 1)) {
    const Bucket& bucket = table[slot];
    if (bucket.end == 0) return nullptr;
    if (bucket.code == code) return &bucket;
  }
}

bool NearPoints::Near(const Point& p) const {
  const double r2 = radius * radius;
  for (std::int64_t x = Index(p[0] - radius); x <= Index(p[0] + radius); ++x)
    for (std::int64_t y = Index(p[1] - radius); y <= Index(p[1] + radius); ++y)
      for (std::int64_t z = Index(p[2] - radius); z <= Index(p[2] + radius); ++z) {
        const Bucket* bucket = Find(Code(x, y, z));
        // A shared code may bring in points of another cell; the distance test below still decides
        // correctly.
        if (bucket == nullptr) continue;
        for (std::uint32_t i = bucket->first; i < bucket->end; ++i) {
          const Point& q = points[i];
          const double d[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]};
          // The test is inclusive: a point exactly at the radius counts as near.
          if (d[0] * d[0] + d[1] * d[1] + d[2] * d[2] <= r2) return true;
        }
      }
  return false;
}

}  // namespace tessary::check
