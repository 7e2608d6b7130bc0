// Triangulation of one planar face with holes.
//
// Faces are triangulated by a constrained Delaunay triangulation (CGAL), which
// uses exact predicates and stays O(n log n) on any outline, also when loops
// share points or edges (holes that repeat or touch each other or the outer
// loop): the face is what lies inside the outer loop and inside no hole.
// Loops that cross are handed to GLU's tessellator, which splits them where
// they cross (odd winding rule).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

struct GLUtesselator;

namespace tessary::mesh {

struct Point {
  double x, y, z;
};

// The triangles of one face.
struct Triangulation {
  // The input points in input order, followed by any point the tessellator
  // had to add where boundaries touch or cross (none for a valid face).
  std::vector<Point> vertices;
  // Three indices into vertices per triangle, counter-clockwise seen from
  // the side the face normal points to.
  std::vector<std::uint32_t> indices;

  std::size_t TriangleCount() const { return indices.size() / 3; }
};

// Triangulates planar faces. One object may serve any number of faces; it
// keeps its tessellator and scratch space between calls. Not thread-safe.
class CFaceTriangulator {
 public:
  CFaceTriangulator();
  ~CFaceTriangulator();
  CFaceTriangulator(const CFaceTriangulator&) = delete;
  CFaceTriangulator& operator=(const CFaceTriangulator&) = delete;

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
  // Also false, with out emptied, when the cancel query asked to stop.
  bool Triangulate(std::span<const Point> points, std::span<const std::size_t> loopSizes,
                   const Point& normal, Triangulation& out);

  // query, when not null, is asked every few thousand steps of a
  // triangulation; a non-zero answer stops it.
  void SetCancelQuery(int (*query)(void)) { cancelQuery = query; }
  // Whether the last Triangulate stopped because the query asked it to.
  bool Cancelled() const { return cancelledLast; }

 private:
  GLUtesselator* tess;
  int (*cancelQuery)(void) = nullptr;
  bool cancelledLast = false;
};

}  // namespace tessary::mesh
