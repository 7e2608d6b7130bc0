// CTsyPointLookup: a hashed grid of cells two tolerances wide.
#include "walker/PointLookup.h"

#include <algorithm>
#include <cmath>

using ostra::utils::Point3d;

namespace {

// Lists of at most this many points are searched linearly.
constexpr std::size_t kPlainLookupPoints = 32;

// With a tolerance of 0.001, a cell is 0.002 wide, so a match is never more than one cell away on
// any axis.
constexpr double kCellSize = 2.0 * ostra::utils::kLinearTolerance;
// Keeps the cell numbers well inside int64: 1e15 / 0.002 is 5e17.
constexpr double kGridLimit = 1e15;

std::uint64_t CellKey(std::int64_t x, std::int64_t y, std::int64_t z) {
  // Distinct cells may share a key; candidates are always checked exactly.
  std::uint64_t h = static_cast<std::uint64_t>(x) * 0x9E3779B97F4A7C15ull;
  // Each axis is folded into the hash in turn, so swapping coordinates gives a different key.
  h ^= static_cast<std::uint64_t>(y) * 0xC2B2AE3D27D4EB4Full + (h << 6) + (h >> 2);
  h ^= static_cast<std::uint64_t>(z) * 0x165667B19E3779F9ull + (h << 6) + (h >> 2);
  return h;
}

bool InGrid(const Point3d& p) {
  return std::fabs(p.x) < kGridLimit && std::fabs(p.y) < kGridLimit && std::fabs(p.z) < kGridLimit;
}

bool IsFinite(const Point3d& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// Uses floor, so negative values go down a cell: -0.001 / 0.002 = -0.5 gives cell -1, not 0.
std::int64_t Cell(double value) { return static_cast<std::int64_t>(std::floor(value / kCellSize)); }

// Spreads the cell key's bits before masking, so nearby keys land in scattered slots.
std::uint64_t Mix(std::uint64_t key) {
  key ^= key >> 33;
  key *= 0xFF51AFD7ED558CCDull;
  key ^= key >> 33;
  return key;
}

constexpr std::uint32_t kEmptySlot = 0xFFFFFFFFu;

}  // namespace

void CTsyPointLookup::Assign(const std::vector<Point3d>& list) {
  points = &list;
  cells.clear();
  farPoints.clear();
  slots.clear();
  // Up to 32 points are left unindexed, and FindFirst scans them in order.
  indexed = list.size() > kPlainLookupPoints;
  if (!indexed) return;
  cells.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Point3d& p = list[i];
    // A point that is not finite never equals anything within a tolerance.
    if (!IsFinite(p)) continue;
    if (!InGrid(p)) {
      farPoints.push_back(static_cast<std::uint32_t>(i));
      continue;
    }
    cells.emplace_back(CellKey(Cell(p.x), Cell(p.y), Cell(p.z)), static_cast<std::uint32_t>(i));
  }
  // Sorting by (key, index) puts each cell's points together in index order, so one slot per key
  // can name the start of its run.
  std::sort(cells.begin(), cells.end());
  // The table's size is a power of two of at least 16 and at least twice the number of cells: 40
  // points give 128 slots.
  std::size_t capacity = 16;
  while (capacity < 2 * cells.size()) capacity *= 2;
  slots.assign(capacity, {0, kEmptySlot});
  slotMask = capacity - 1;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    // Only the first position of each run of equal keys gets a slot; probing is linear.
    if (i > 0 && cells[i].first == cells[i - 1].first) continue;
    std::uint64_t slot = Mix(cells[i].first) & slotMask;
    while (slots[slot].second != kEmptySlot) slot = (slot + 1) & slotMask;
    slots[slot] = {cells[i].first, static_cast<std::uint32_t>(i)};
  }
}

std::size_t CTsyPointLookup::FindFirst(const Point3d& query) const {
  if (points == nullptr) return kNone;
  const std::vector<Point3d>& list = *points;
  if (!indexed) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (ostra::utils::EqualWithin(list[i], query)) return i;
    }
    return kNone;
  }
  // The index path rejects a query that is not finite; the plain scan leaves that to EqualWithin.
  if (!IsFinite(query)) return kNone;
  std::size_t best = kNone;
  // Far points are checked first, and their smallest matching index bounds the grid search.
  for (std::uint32_t i : farPoints) {
    if (i < best && ostra::utils::EqualWithin(list[i], query)) best = i;
  }
  // A query outside the grid can only match far points.
  if (!InGrid(query)) return best;
  // A match differs by less than the tolerance in each coordinate, so it
  // lies in one of at most two cells per axis.
  const double reach = ostra::utils::kLinearTolerance * (1.0 + 1e-9);
  // The reach is slightly above the tolerance, to allow for rounding. A query at x = 0.0015 covers
  // cells 0 and 1.
  const std::int64_t x0 = Cell(query.x - reach), x1 = Cell(query.x + reach);
  const std::int64_t y0 = Cell(query.y - reach), y1 = Cell(query.y + reach);
  const std::int64_t z0 = Cell(query.z - reach), z1 = Cell(query.z + reach);
  for (std::int64_t x = x0; x <= x1; ++x) {
    for (std::int64_t y = y0; y <= y1; ++y) {
      for (std::int64_t z = z0; z <= z1; ++z) {
        const std::uint64_t key = CellKey(x, y, z);
        std::uint64_t slot = Mix(key) & slotMask;
        while (slots[slot].second != kEmptySlot && slots[slot].first != key) slot = (slot + 1) & slotMask;
        if (slots[slot].second == kEmptySlot) continue;
        // Within a cell, indices rise, so the first match is that cell's best, and the loop stops
        // once indices reach the best so far. Keeping the least index over all cells gives the
        // plain scan's answer.
        for (std::size_t i = slots[slot].second; i < cells.size() && cells[i].first == key && cells[i].second < best;
             ++i) {
          if (ostra::utils::EqualWithin(list[cells[i].second], query)) {
            best = cells[i].second;
            break;
          }
        }
      }
    }
  }
  return best;
}
