// Points looked up by position: whether any of a set lies within a distance
// of a given point. A grid of cells four times that distance wide keeps each
// question to a few cells, whatever the number of points.
#pragma once

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace tessary::check {

using Point = std::array<double, 3>;

class NearPoints {
public:
  // Takes the points (duplicates are fine); `radius` is the distance Near
  // looks within.
  NearPoints(std::vector<Point> points, double radius);

  // Whether a point of the set lies within the radius of `p`.
  bool Near(const Point& p) const;

  // The points, each once, in an order of the set's own.
  const std::vector<Point>& Points() const { return points; }

private:
  struct Cell {
    std::int64_t x, y, z;
    bool operator==(const Cell&) const = default;
  };
  struct CellHash {
    std::size_t operator()(const Cell& c) const noexcept;
  };
  Cell CellOf(const Point& p) const;
  std::int64_t Index(double value) const;

  double radius;
  double size;  // of a cell
  std::vector<Point> points;  // by cell
  std::unordered_map<Cell, std::pair<std::uint32_t, std::uint32_t>, CellHash> cells;  // first and end in points
};

}  // namespace tessary::check
