#include "NearPoints.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace tessary::check {

NearPoints::NearPoints(std::vector<Point> given, double r)
    : radius(r), size(r > 0 ? 4 * r : 1), points(std::move(given)) {
  std::vector<std::pair<Cell, std::uint32_t>> order(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) order[i] = {CellOf(points[i]), static_cast<std::uint32_t>(i)};
  // By cell, and by position inside one, so that the same point comes
  // together.
  std::sort(order.begin(), order.end(), [this](const auto& a, const auto& b) {
    return std::tie(a.first.x, a.first.y, a.first.z, points[a.second]) <
           std::tie(b.first.x, b.first.y, b.first.z, points[b.second]);
  });
  std::vector<Point> sorted;
  sorted.reserve(points.size());
  cells.reserve(points.size() / 4 + 1);
  for (std::size_t i = 0; i < order.size();) {
    const Cell cell = order[i].first;
    const auto first = static_cast<std::uint32_t>(sorted.size());
    for (; i < order.size() && order[i].first == cell; ++i) {
      const Point& p = points[order[i].second];
      // The same point many times over (the corners faces share) once.
      if (sorted.size() == first || sorted.back() != p) sorted.push_back(p);
    }
    cells.emplace(cell, std::make_pair(first, static_cast<std::uint32_t>(sorted.size())));
  }
  points = std::move(sorted);
}

std::size_t NearPoints::CellHash::operator()(const Cell& c) const noexcept {
  std::uint64_t h = static_cast<std::uint64_t>(c.x) * 0x9E3779B97F4A7C15ull;
  h ^= static_cast<std::uint64_t>(c.y) + 0x7F4A7C159E3779B9ull + (h << 6) + (h >> 2);
  h ^= static_cast<std::uint64_t>(c.z) + 0x94D049BB133111EBull + (h << 6) + (h >> 2);
  return static_cast<std::size_t>(h);
}

std::int64_t NearPoints::Index(double value) const {
  const double cell = std::floor(value / size);
  constexpr double kMost = 4.0e18;
  return static_cast<std::int64_t>(std::clamp(std::isfinite(cell) ? cell : 0.0, -kMost, kMost));
}

NearPoints::Cell NearPoints::CellOf(const Point& p) const { return {Index(p[0]), Index(p[1]), Index(p[2])}; }

bool NearPoints::Near(const Point& p) const {
  const double r2 = radius * radius;
  for (std::int64_t x = Index(p[0] - radius); x <= Index(p[0] + radius); ++x)
    for (std::int64_t y = Index(p[1] - radius); y <= Index(p[1] + radius); ++y)
      for (std::int64_t z = Index(p[2] - radius); z <= Index(p[2] + radius); ++z) {
        const auto found = cells.find(Cell{x, y, z});
        if (found == cells.end()) continue;
        for (std::uint32_t i = found->second.first; i < found->second.second; ++i) {
          const Point& q = points[i];
          const double d[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]};
          if (d[0] * d[0] + d[1] * d[1] + d[2] * d[2] <= r2) return true;
        }
      }
  return false;
}

}  // namespace tessary::check
