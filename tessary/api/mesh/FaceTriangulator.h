// Triangulation of one planar face with holes.
//
// Faces are triangulated by a constrained Delaunay triangulation (CGAL), which
// uses exact predicates and stays O(n log n) on any outline, also when loops
// share points or edges (holes that repeat or touch each other or the outer
// loop): the face is what lies inside the outer loop and inside no hole.
// Loops that cross are split where they cross, with a point added there,
// and the face is then what the odd winding rule makes of them; the number
// of such points is capped (see SetMaxCrossingPoints).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tessary::mesh {

struct Point {
  double x, y, z;
};

// The triangles of one face.
struct Triangulation {
  // The input points in input order, followed by any point added where
  // loops cross (none for a valid face).
  std::vector<Point> vertices;
  // Three indices into vertices per triangle, counter-clockwise seen from
  // the side the face normal points to.
  std::vector<std::uint32_t> indices;

  std::size_t TriangleCount() const { return indices.size() / 3; }
};

// Triangulates planar faces. One object may serve any number of faces. Not
// thread-safe.
class CFaceTriangulator {
 public:
  // Points a face whose loops cross may add by default. The work and the
  // memory grow with them (about a second and a hundred megabytes at the
  // cap, with the export), and with the square of the loop edges: about
  // 300 squares that all cross one another reach it.
  static constexpr std::size_t kDefaultMaxCrossingPoints = 100'000;

  // Triangulates the face whose boundary loops are stored one after another
  // in points, loopSizes[i] points for loop i. Loop 0 is the outer boundary,
  // every further loop a hole; the loops may run either way round and the
  // outer loop need not be convex. normal is the face normal (any length).
  //
  // A simple face of n points in all with h holes gives n + 2h - 2
  // triangles that cover it exactly, with no new points. Points all on one
  // line give no triangle.
  //
  // Returns false, with out emptied, when the input cannot be a face: an
  // outer loop of fewer than 3 points, loop sizes that do not add up to
  // points.size(), a loop of fewer than 3 points, a non-finite coordinate,
  // a zero normal, or more points than 32-bit indices can address.
  //
  // Also false, with out emptied, when the cancel query asked to stop, or
  // when its loops cross at more points than the cap allows.
  bool Triangulate(std::span<const Point> points, std::span<const std::size_t> loopSizes,
                   const Point& normal, Triangulation& out);

  // query, when not null, is asked every few thousand steps of a
  // triangulation; a non-zero answer stops it.
  void SetCancelQuery(int (*query)(void)) { cancelQuery = query; }
  // Whether the last Triangulate stopped because the query asked it to.
  bool Cancelled() const { return cancelledLast; }

  // The most points a face may add where its loops cross.
  void SetMaxCrossingPoints(std::size_t count) { maxCrossingPoints = count; }
  std::size_t MaxCrossingPoints() const { return maxCrossingPoints; }
  // Whether the last Triangulate refused a face whose loops cross at more
  // points than that.
  bool TooManyCrossings() const { return tooManyCrossingsLast; }

 private:
  int (*cancelQuery)(void) = nullptr;
  std::size_t maxCrossingPoints = kDefaultMaxCrossingPoints;
  bool cancelledLast = false;
  bool tooManyCrossingsLast = false;
};

}  // namespace tessary::mesh
