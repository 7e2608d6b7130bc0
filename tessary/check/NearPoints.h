// Points looked up by position: whether any of a set lies within a distance
// of a given point. A grid of cells four times that distance wide keeps each
// question to a few cells, whatever the number of points.
#pragma once

#include <array>
#include <cstdint>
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
  // A cell by its three indices, mixed into one number. Two cells may get
  // the same number: their points then share a bucket, which costs a few
  // more distances and nothing else.
  std::uint64_t Code(std::int64_t x, std::int64_t y, std::int64_t z) const;
  std::int64_t Index(double value) const;
  // The bucket of a cell's code: points[first, end); empty when none.
  struct Bucket {
    std::uint64_t code = 0;
    std::uint32_t first = 0, end = 0;
  };
  const Bucket* Find(std::uint64_t code) const;

  double radius;
  double size;                 // of a cell
  std::vector<Point> points;   // by bucket, each once
  std::vector<Bucket> table;   // open addressing, a power of two long
};

}  // namespace tessary::check
