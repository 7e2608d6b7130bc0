// A lookup of points within the linear tolerance, for the face export's
// mesh path: it answers in time close to linear in the number of points, with
// the answers a plain scan would give.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "support/Geometry.h"

// Finds, among a list of points, the first one that equals a query point
// within the linear tolerance (ostra::utils::EqualWithin: every coordinate
// and the distance below 0.001).
class CTsyPointLookup {
public:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // Indexes `points`, which must outlive the lookup and stay unchanged.
  void Assign(const std::vector<ostra::utils::Point3d>& points);
  // Index of the first matching point, or kNone.
  std::size_t FindFirst(const ostra::utils::Point3d& query) const;

private:
  const std::vector<ostra::utils::Point3d>* points = nullptr;
  bool indexed = false;
  // (cell key, point index), sorted; cells are 2 tolerances wide.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> cells;
  // Open-addressing table: cell key -> first position in `cells`.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> slots;
  std::uint64_t slotMask = 0;
  // Finite points too far out for the grid; scanned for every query.
  std::vector<std::uint32_t> farPoints;
};
