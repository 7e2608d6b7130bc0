#include "FaceTriangulator.h"

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Constrained_triangulation_face_base_2.h>
#include <CGAL/Constrained_triangulation_plus_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Spatial_sort_traits_adapter_2.h>
#include <CGAL/Triangulation_face_base_with_info_2.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>
#include <CGAL/property_map.h>
#include <CGAL/spatial_sort.h>

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstdint>
#include <deque>
#include <exception>
#include <limits>
#include <new>

namespace tessary::mesh {

namespace {

// The owner's cancel query, if any.
struct CancelQuery {
  int (*query)(void);
  bool operator()() const { return query != nullptr && query() != 0; }
};

// ---- Constrained Delaunay triangulation --------------------------------
//
// The loops become constraints of a 2-D triangulation of the face projected
// along its dominant normal axis (the coordinates stay exact). Triangles are
// inside the face when an odd number of constraints separate them from the
// outside. Points at one place become one vertex, so loops may share points
// and edges: holes that repeat, touch each other or touch the outer loop.
// Such a face is what lies inside the outer loop and in no hole: a triangle
// is inside when its winding number is positive, the outer loop counting +1
// around what it encloses and every hole -1 whichever way it runs. This
// needs no new points and is O(n log n) on any such face; loops that cross
// take the path further below.

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
constexpr int kUnreached = INT_MIN;
struct RegionInfo {
  // Constraints crossed from the outside, or the winding number where
  // points repeat.
  int level = kUnreached;
  // Where points repeat: loop edges along side i running from vertex(ccw(i))
  // to vertex(cw(i)), less those running the other way, each weighted by its
  // loop's sign.
  int crossing[3] = {0, 0, 0};
};
using VertexBase = CGAL::Triangulation_vertex_base_with_info_2<std::uint32_t, Kernel>;
using FaceBase = CGAL::Constrained_triangulation_face_base_2<
    Kernel, CGAL::Triangulation_face_base_with_info_2<RegionInfo, Kernel>>;
using Tds = CGAL::Triangulation_data_structure_2<VertexBase, FaceBase>;
using Cdt = CGAL::Constrained_Delaunay_triangulation_2<Kernel, Tds, CGAL::Exact_predicates_tag>;
using VertexHandle = Cdt::Vertex_handle;

// Thrown where a constraint crosses another, before the triangulation is
// changed: such a face takes the path for loops that cross, and the
// crossings are not worth working out here.
struct LoopsCross : std::exception {};
class NonCrossingCdt : public Cdt {
 public:
  Vertex_handle intersect(Face_handle, int, Vertex_handle, Vertex_handle) override { throw LoopsCross(); }
};

// Steps between two looks at the cancel query.
constexpr std::size_t kCancelInterval = 4096;

enum class CdtResult { kDone, kCrossing, kCancelled };

// Records a loop edge from a to b of weight sign on the triangulation's
// edges that make up that segment (more than one when it passes through
// other points). False if they cannot be found.
bool AddLoopEdge(const Cdt& cdt, VertexHandle a, VertexHandle b, int sign) {
  while (a != b) {
    VertexHandle next;
    Cdt::Face_handle f;
    int i = 0;
    if (!cdt.includes_edge(a, b, next, f, i)) return false;
    const int s = f->vertex(Cdt::ccw(i)) == a ? sign : -sign;
    f->info().crossing[i] += s;
    f->neighbor(i)->info().crossing[cdt.mirror_index(f, i)] -= s;
    a = next;
  }
  return true;
}

// Sets every face's nesting by a breadth-first walk from the infinite face.
bool MarkNesting(Cdt& cdt, const CancelQuery& cancelled) {
  std::deque<std::pair<Cdt::Face_handle, int>> pending{{cdt.infinite_face(), 0}};
  std::deque<Cdt::Face_handle> next;
  std::size_t steps = 0;
  while (!pending.empty()) {
    auto [start, level] = pending.front();
    pending.pop_front();
    if (start->info().level != kUnreached) continue;
    start->info().level = level;
    next.assign(1, start);
    while (!next.empty()) {
      if (++steps % kCancelInterval == 0 && cancelled()) return false;
      Cdt::Face_handle f = next.front();
      next.pop_front();
      for (int i = 0; i < 3; ++i) {
        Cdt::Face_handle n = f->neighbor(i);
        if (n->info().level != kUnreached) continue;
        if (cdt.is_constrained(Cdt::Edge(f, i))) {
          pending.push_back({n, level + 1});
        } else {
          n->info().level = level;
          next.push_back(n);
        }
      }
    }
  }
  return true;
}

// Sets every face's winding number by a walk from the infinite face; the
// number changes only across loop edges.
bool MarkWinding(Cdt& cdt, const CancelQuery& cancelled) {
  std::vector<Cdt::Face_handle> pending{cdt.infinite_face()};
  cdt.infinite_face()->info().level = 0;
  std::size_t steps = 0;
  while (!pending.empty()) {
    if (++steps % kCancelInterval == 0 && cancelled()) return false;
    Cdt::Face_handle f = pending.back();
    pending.pop_back();
    for (int i = 0; i < 3; ++i) {
      Cdt::Face_handle n = f->neighbor(i);
      if (n->info().level != kUnreached) continue;
      n->info().level = f->info().level - f->info().crossing[i];
      pending.push_back(n);
    }
  }
  return true;
}

// Twice the area of the projected loop, positive when counter-clockwise.
double LoopArea2(std::span<const Kernel::Point_2> loop) {
  double sum = 0.0;
  for (std::size_t k = 0; k < loop.size(); ++k) {
    const Kernel::Point_2& p = loop[k];
    const Kernel::Point_2& q = loop[(k + 1) % loop.size()];
    sum += (p.x() - q.x()) * (p.y() + q.y());
  }
  return sum;
}

// kCrossing (or an exception) when the loops cross; out is then unspecified.
CdtResult TriangulateByCdt(std::span<const Point> points, std::span<const std::size_t> loopSizes,
                           const Point& normal, const CancelQuery& cancelled, Triangulation& out) {
  const double ax = std::fabs(normal.x), ay = std::fabs(normal.y), az = std::fabs(normal.z);
  const int drop = az >= ax && az >= ay ? 2 : (ay >= ax ? 1 : 0);
  auto project = [drop](const Point& p) {
    return drop == 2 ? Kernel::Point_2(p.x, p.y)
                     : drop == 1 ? Kernel::Point_2(p.z, p.x) : Kernel::Point_2(p.y, p.z);
  };

  std::vector<Kernel::Point_2> projected;
  projected.reserve(points.size());
  for (const Point& p : points) projected.push_back(project(p));

  // The points go in as a range insertion would put them (in spatial order,
  // each located from the last), but a point at the place of an earlier one
  // is not inserted again: it is given that vertex. Inserting it would cost a
  // turn around the vertex, and many holes may meet at one point.
  NonCrossingCdt cdt;
  std::vector<std::uint32_t> same(points.size());  // the point whose vertex stands for point i
  {
    std::vector<std::size_t> order(points.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    using Places = CGAL::Pointer_property_map<Kernel::Point_2>::type;
    using SortTraits = CGAL::Spatial_sort_traits_adapter_2<Kernel, Places>;
    CGAL::spatial_sort(order.begin(), order.end(), SortTraits(CGAL::make_property_map(projected), cdt.geom_traits()));
    Cdt::Face_handle hint;
    for (const std::size_t i : order) {
      Cdt::Locate_type lt;
      int li = 0;
      const Cdt::Face_handle loc = cdt.locate(projected[i], lt, li, hint);
      if (lt == Cdt::VERTEX) {
        // With one vertex so far there is no face to name it.
        same[i] = (cdt.dimension() == 0 ? cdt.finite_vertex() : loc->vertex(li))->info();
        continue;
      }
      const VertexHandle v = cdt.insert(projected[i], lt, loc, li);
      v->info() = same[i] = static_cast<std::uint32_t>(i);
      hint = v->face();
    }
  }
  if (cancelled()) return CdtResult::kCancelled;
  // Points all on one line: no triangle.
  if (cdt.dimension() < 2) return CdtResult::kDone;
  const std::size_t distinct = cdt.number_of_vertices();
  std::vector<VertexHandle> handles(points.size());
  for (auto v = cdt.finite_vertices_begin(); v != cdt.finite_vertices_end(); ++v) {
    handles[v->info()] = v;
  }
  for (std::size_t i = 0; i < points.size(); ++i) handles[i] = handles[same[i]];

  std::size_t steps = 0;
  if (distinct == points.size()) {
    for (std::size_t first = 0; std::size_t size : loopSizes) {
      for (std::size_t k = 0; k < size; ++k) {
        if (++steps % kCancelInterval == 0 && cancelled()) return CdtResult::kCancelled;
        cdt.insert_constraint(handles[first + k], handles[first + (k + 1) % size]);
        // Crossing constraints add a point where they cross; the triangles
        // below index the input points only.
        if (cdt.number_of_vertices() != distinct) return CdtResult::kCrossing;
      }
      first += size;
    }
    if (!MarkNesting(cdt, cancelled)) return CdtResult::kCancelled;
    for (auto f = cdt.finite_faces_begin(); f != cdt.finite_faces_end(); ++f) {
      if (f->info().level % 2 != 1) continue;
      for (int i = 0; i < 3; ++i) out.indices.push_back(f->vertex(i)->info());
    }
    return CdtResult::kDone;
  }

  // A constraint is inserted from its end with fewer loop edges, since
  // finding it costs a turn around that end.
  std::vector<std::uint32_t> ends(points.size(), 0);
  for (std::size_t first = 0; std::size_t size : loopSizes) {
    for (std::size_t k = 0; k < size; ++k) {
      const VertexHandle a = handles[first + k], b = handles[first + (k + 1) % size];
      if (a == b) continue;
      ++ends[a->info()];
      ++ends[b->info()];
    }
    first += size;
  }
  for (std::size_t first = 0; std::size_t size : loopSizes) {
    for (std::size_t k = 0; k < size; ++k) {
      if (++steps % kCancelInterval == 0 && cancelled()) return CdtResult::kCancelled;
      VertexHandle a = handles[first + k], b = handles[first + (k + 1) % size];
      if (a == b) continue;
      if (ends[b->info()] < ends[a->info()]) std::swap(a, b);
      cdt.insert_constraint(a, b);
      if (cdt.number_of_vertices() != distinct) return CdtResult::kCrossing;
    }
    first += size;
  }

  // Outer loop counter-clockwise, holes clockwise.
  for (std::size_t first = 0, loop = 0; std::size_t size : loopSizes) {
    const double area = LoopArea2(std::span(projected).subspan(first, size));
    const int sign = (area >= 0.0) == (loop == 0) ? 1 : -1;
    for (std::size_t k = 0; k < size; ++k) {
      if (++steps % kCancelInterval == 0 && cancelled()) return CdtResult::kCancelled;
      VertexHandle a = handles[first + k], b = handles[first + (k + 1) % size];
      const bool swap = ends[b->info()] < ends[a->info()];
      if (!AddLoopEdge(cdt, swap ? b : a, swap ? a : b, swap ? -sign : sign)) {
        return CdtResult::kCrossing;
      }
    }
    first += size;
    ++loop;
  }

  if (!MarkWinding(cdt, cancelled)) return CdtResult::kCancelled;
  for (auto f = cdt.finite_faces_begin(); f != cdt.finite_faces_end(); ++f) {
    if (f->info().level <= 0) continue;
    for (int i = 0; i < 3; ++i) out.indices.push_back(f->vertex(i)->info());
  }
  return CdtResult::kDone;
}

// ---- Loops that cross ---------------------------------------------------
//
// Every loop edge is a constraint of its own in a triangulation that keeps
// them apart where they overlap and adds a point where two cross. The face
// is then what the odd rule makes of the loops: a triangle is inside when an
// odd number of loop edges separate it from the outside, counting each loop
// edge along a side (loops that run along one another count twice). The
// points added where loops cross go after the input points; a crossing's
// position is taken along the first loop edge through it, in the 3-D space
// of the face. The number of such points grows with the square of the loop
// edges, so a face that would need more than a limit of them is refused.

struct CrossingVertexInfo {
  std::uint32_t index = std::numeric_limits<std::uint32_t>::max();
};
constexpr std::uint32_t kNoIndex = std::numeric_limits<std::uint32_t>::max();
struct CrossingFaceInfo {
  // Whether the face lies inside; kUnreached before the walk.
  int level = kUnreached;
  // The parity of the loop edges along side i.
  bool odd[3] = {false, false, false};
};
using CrossingVertexBase = CGAL::Triangulation_vertex_base_with_info_2<CrossingVertexInfo, Kernel>;
using CrossingFaceBase = CGAL::Constrained_triangulation_face_base_2<
    Kernel, CGAL::Triangulation_face_base_with_info_2<CrossingFaceInfo, Kernel>>;
using CrossingTds = CGAL::Triangulation_data_structure_2<CrossingVertexBase, CrossingFaceBase>;
using CrossingCdtBase = CGAL::Constrained_triangulation_plus_2<
    CGAL::Constrained_Delaunay_triangulation_2<Kernel, CrossingTds, CGAL::Exact_predicates_tag>>;

// Where a loop edge crosses a constrained edge, the point goes in as the
// library puts it, but the two halves of the crossed edge are then found
// from the new point rather than from the crossed edge's ends: an end may be
// a point that very many loops share, and a turn around it for every
// crossing would make the face quadratic.
class CrossingCdt : public CrossingCdtBase {
 public:
  Vertex_handle intersect(Face_handle f, int i, Vertex_handle vaa, Vertex_handle vbb) override {
    const Vertex_handle vcc = f->vertex(cw(i)), vdd = f->vertex(ccw(i));
    const Vertex_handle vi =
        this->insert_intersection(f, i, vaa, vbb, vcc, vdd, vaa->point(), vbb->point(), vcc->point(),
                                  vdd->point(), CGAL::Exact_predicates_tag());
    if (vi != vcc && vi != vdd) {
      this->hierarchy.split_constraint(vcc, vdd, vi);
      this->insert_subconstraint(vi, vcc);
      this->insert_subconstraint(vi, vdd);
    } else {
      this->insert_subconstraint(vcc, vdd);
    }
    return vi;
  }
};

enum class CrossingResult { kDone, kTooManyCrossings, kCancelled, kFailed };

CrossingResult TriangulateCrossing(std::span<const Point> points,
                                   std::span<const std::size_t> loopSizes, const Point& normal,
                                   std::size_t maxAdded, bool fromFewerEnds,
                                   const CancelQuery& cancelled, Triangulation& out) {
  const double ax = std::fabs(normal.x), ay = std::fabs(normal.y), az = std::fabs(normal.z);
  const int drop = az >= ax && az >= ay ? 2 : (ay >= ax ? 1 : 0);
  auto project = [drop](const Point& p) {
    return drop == 2 ? Kernel::Point_2(p.x, p.y)
                     : drop == 1 ? Kernel::Point_2(p.z, p.x) : Kernel::Point_2(p.y, p.z);
  };

  CrossingCdt cdt;
  std::vector<CrossingCdt::Vertex_handle> handles(points.size());
  {
    std::vector<std::pair<Kernel::Point_2, std::size_t>> projected;
    projected.reserve(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) projected.emplace_back(project(points[i]), i);
    using Places = CGAL::First_of_pair_property_map<std::pair<Kernel::Point_2, std::size_t>>;
    using SortTraits = CGAL::Spatial_sort_traits_adapter_2<Kernel, Places>;
    CGAL::spatial_sort(projected.begin(), projected.end(), SortTraits(Places(), cdt.geom_traits()));
    // As above, a point at the place of an earlier one is given its vertex.
    CrossingCdt::Face_handle hint;
    for (const auto& [place, i] : projected) {
      CrossingCdt::Locate_type lt;
      int li = 0;
      const CrossingCdt::Face_handle loc = cdt.locate(place, lt, li, hint);
      if (lt == CrossingCdt::VERTEX) {
        handles[i] = cdt.dimension() == 0 ? cdt.finite_vertices_begin() : loc->vertex(li);
        continue;
      }
      const CrossingCdt::Vertex_handle v = cdt.insert(place, lt, loc, li);
      v->info().index = static_cast<std::uint32_t>(i);
      handles[i] = v;
      hint = v->face();
    }
  }
  if (cancelled()) return CrossingResult::kCancelled;
  if (cdt.dimension() < 2) return CrossingResult::kDone;
  const std::size_t distinct = cdt.number_of_vertices();

  std::vector<CrossingCdt::Constraint_id> edges;
  edges.reserve(points.size());
  // The input points each constraint runs between.
  std::vector<std::pair<std::size_t, std::size_t>> edgeEnds;
  edgeEnds.reserve(points.size());
  // A constraint is inserted from its end with fewer loop edges, since
  // finding its way costs a turn around that end (if fromFewerEnds: the
  // library keeps its record of overlapping constraints straight in more
  // cases when they go in as the loops run).
  std::vector<std::uint32_t> ends(points.size(), 0);
  for (std::size_t first = 0; std::size_t size : loopSizes) {
    for (std::size_t k = 0; k < size; ++k) {
      const std::size_t a = first + k, b = first + (k + 1) % size;
      if (handles[a] == handles[b]) continue;
      ++ends[handles[a]->info().index];
      ++ends[handles[b]->info().index];
    }
    first += size;
  }
  // A loop edge that crosses many others is as much work as many edges:
  // every point added counts as a step too.
  std::size_t steps = 0, nextLook = kCancelInterval;
  for (std::size_t first = 0; std::size_t size : loopSizes) {
    for (std::size_t k = 0; k < size; ++k) {
      const std::size_t added = cdt.number_of_vertices() - distinct;
      if (added > maxAdded) return CrossingResult::kTooManyCrossings;
      if (++steps + added >= nextLook) {
        if (cancelled()) return CrossingResult::kCancelled;
        nextLook = steps + added + kCancelInterval;
      }
      std::size_t a = first + k, b = first + (k + 1) % size;
      if (handles[a] == handles[b]) continue;
      if (fromFewerEnds && ends[handles[b]->info().index] < ends[handles[a]->info().index]) std::swap(a, b);
      edges.push_back(cdt.insert_constraint(handles[a], handles[b]));
      edgeEnds.emplace_back(a, b);
    }
    first += size;
  }

  // The points added where loops cross, placed along a loop edge through
  // them.
  const std::size_t added = cdt.number_of_vertices() - distinct;
  if (added > maxAdded || points.size() + added >= kNoIndex) return CrossingResult::kTooManyCrossings;
  out.vertices.reserve(points.size() + added);
  for (std::size_t e = 0; e < edges.size(); ++e) {
    if (out.vertices.size() == points.size() + added) break;
    const Point& p = points[edgeEnds[e].first];
    const Point& q = points[edgeEnds[e].second];
    const Kernel::Point_2 p2 = project(p), q2 = project(q);
    const double dx = q2.x() - p2.x(), dy = q2.y() - p2.y();
    const double length2 = dx * dx + dy * dy;
    for (auto it = cdt.vertices_in_constraint_begin(edges[e]); it != cdt.vertices_in_constraint_end(edges[e]); ++it) {
      if (++steps % kCancelInterval == 0 && cancelled()) return CrossingResult::kCancelled;
      CrossingCdt::Vertex_handle v = *it;
      if (v->info().index != kNoIndex) continue;
      const Kernel::Point_2& c = v->point();
      const double t = std::clamp(((c.x() - p2.x()) * dx + (c.y() - p2.y()) * dy) / length2, 0.0, 1.0);
      v->info().index = static_cast<std::uint32_t>(out.vertices.size());
      out.vertices.push_back({p.x + t * (q.x - p.x), p.y + t * (q.y - p.y), p.z + t * (q.z - p.z)});
    }
  }
  if (out.vertices.size() != points.size() + added) return CrossingResult::kFailed;

  // Which sides have an odd number of loop edges along them.
  for (auto e = cdt.finite_edges_begin(); e != cdt.finite_edges_end(); ++e) {
    if (++steps % kCancelInterval == 0 && cancelled()) return CrossingResult::kCancelled;
    const auto [f, i] = *e;
    if (!f->is_constrained(i)) continue;
    const CrossingCdt::Vertex_handle a = f->vertex(CrossingCdt::ccw(i)), b = f->vertex(CrossingCdt::cw(i));
    // A constrained side that no loop edge runs along cannot be told
    // inside from outside.
    if (!cdt.is_subconstraint(a, b)) return CrossingResult::kFailed;
    if (cdt.number_of_enclosing_constraints(a, b) % 2 == 0) continue;
    f->info().odd[i] = true;
    f->neighbor(i)->info().odd[cdt.mirror_index(f, i)] = true;
  }

  std::vector<CrossingCdt::Face_handle> pending{cdt.infinite_face()};
  cdt.infinite_face()->info().level = 0;
  while (!pending.empty()) {
    if (++steps % kCancelInterval == 0 && cancelled()) return CrossingResult::kCancelled;
    const CrossingCdt::Face_handle f = pending.back();
    pending.pop_back();
    for (int i = 0; i < 3; ++i) {
      const CrossingCdt::Face_handle n = f->neighbor(i);
      if (n->info().level != kUnreached) continue;
      n->info().level = f->info().level ^ (f->info().odd[i] ? 1 : 0);
      pending.push_back(n);
    }
  }
  for (auto f = cdt.finite_faces_begin(); f != cdt.finite_faces_end(); ++f) {
    if (f->info().level != 1) continue;
    for (int i = 0; i < 3; ++i) out.indices.push_back(f->vertex(i)->info().index);
  }
  return CrossingResult::kDone;
}

bool IsFinite(const Point& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// Twice the signed area of all triangles, measured along the normal.
double OrientedArea(const Triangulation& t, const Point& n) {
  double sum = 0.0;
  const auto& v = t.vertices;
  for (std::size_t i = 0; i + 2 < t.indices.size(); i += 3) {
    const Point& a = v[t.indices[i]];
    const Point& b = v[t.indices[i + 1]];
    const Point& c = v[t.indices[i + 2]];
    const double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z;
    const double wx = c.x - a.x, wy = c.y - a.y, wz = c.z - a.z;
    sum += n.x * (uy * wz - uz * wy) + n.y * (uz * wx - ux * wz) + n.z * (ux * wy - uy * wx);
  }
  return sum;
}

// Whether a loop encloses no area: its points lie on one line, so its edges
// lie on one another.
bool IsFlatLoop(std::span<const Point> loop, const Point& n) {
  const Point& o = loop[0];
  double sum = 0.0;
  double scale = 0.0;
  for (std::size_t i = 1; i + 1 < loop.size(); ++i) {
    const Point& b = loop[i];
    const Point& c = loop[i + 1];
    const double ux = b.x - o.x, uy = b.y - o.y, uz = b.z - o.z;
    const double wx = c.x - o.x, wy = c.y - o.y, wz = c.z - o.z;
    const double term = n.x * (uy * wz - uz * wy) + n.y * (uz * wx - ux * wz) + n.z * (ux * wy - uy * wx);
    sum += term;
    scale += std::abs(term);
  }
  return std::abs(sum) <= 1e-12 * scale;
}

// A hole that encloses no area changes nothing under the odd rule, but the
// edges of such a hole lie on one another, which the triangulation of loops
// that cross cannot always take apart. A last try leaves those holes out.
CrossingResult TriangulateWithoutFlatHoles(std::span<const Point> points, std::span<const std::size_t> loopSizes,
                                          const Point& normal, std::size_t maxAdded, const CancelQuery& cancelled,
                                          Triangulation& out) {
  std::vector<Point> kept;
  std::vector<std::size_t> keptSizes;
  std::vector<std::uint32_t> original;  // kept point -> its index in `points`
  std::size_t start = 0;
  for (std::size_t loop = 0; loop < loopSizes.size(); ++loop) {
    const std::span<const Point> ring = points.subspan(start, loopSizes[loop]);
    if (loop == 0 || !IsFlatLoop(ring, normal)) {
      kept.insert(kept.end(), ring.begin(), ring.end());
      keptSizes.push_back(ring.size());
      for (std::size_t i = 0; i < ring.size(); ++i) original.push_back(static_cast<std::uint32_t>(start + i));
    }
    start += loopSizes[loop];
  }
  if (keptSizes.size() == loopSizes.size()) return CrossingResult::kFailed;

  CrossingResult crossing = CrossingResult::kFailed;
  for (const bool fromFewerEnds : {true, false}) {
    out.vertices.assign(kept.begin(), kept.end());
    out.indices.clear();
    try {
      crossing = TriangulateCrossing(kept, keptSizes, normal, maxAdded, fromFewerEnds, cancelled, out);
    } catch (const std::exception&) {
      // Out of memory.
    }
    if (crossing != CrossingResult::kFailed) break;
  }
  if (crossing != CrossingResult::kDone) return crossing;
  // Back to the face's own points; the points added where loops cross come
  // after them.
  const std::uint32_t added = static_cast<std::uint32_t>(points.size() - kept.size());
  for (std::uint32_t& index : out.indices) {
    index = index < original.size() ? original[index] : index + added;
  }
  out.vertices.erase(out.vertices.begin(), out.vertices.begin() + static_cast<std::ptrdiff_t>(kept.size()));
  out.vertices.insert(out.vertices.begin(), points.begin(), points.end());
  return crossing;
}

}  // namespace

bool CFaceTriangulator::Triangulate(std::span<const Point> points,
                                    std::span<const std::size_t> loopSizes, const Point& normal,
                                    Triangulation& out) {
  out.vertices.clear();
  out.indices.clear();
  cancelledLast = false;
  tooManyCrossingsLast = false;
  if (loopSizes.empty() || loopSizes[0] < 3) return false;
  if (points.size() >= std::numeric_limits<std::uint32_t>::max()) return false;
  if (!IsFinite(normal) || (normal.x == 0.0 && normal.y == 0.0 && normal.z == 0.0)) return false;
  std::size_t total = 0;
  for (std::size_t size : loopSizes) {
    if (size < 3 || size > points.size() - total) return false;
    total += size;
  }
  if (total != points.size()) return false;
  for (const Point& p : points) {
    if (!IsFinite(p)) return false;
  }

  out.vertices.assign(points.begin(), points.end());
  // A triangulation of n points with h holes has n + 2h - 2 triangles.
  out.indices.reserve(3 * (points.size() + 2 * (loopSizes.size() - 1)));

  const CancelQuery cancelled{cancelQuery};
  CdtResult result = CdtResult::kCrossing;
  try {
    result = TriangulateByCdt(points, loopSizes, normal, cancelled, out);
  } catch (const std::exception&) {
    // Loops that cross end up here, and so does a failed allocation, which
    // the path for crossing loops then meets as well.
  }
  if (result == CdtResult::kCrossing) {
    CrossingResult crossing = CrossingResult::kFailed;
    for (const bool fromFewerEnds : {true, false}) {
      out.vertices.assign(points.begin(), points.end());
      out.indices.clear();
      try {
        crossing = TriangulateCrossing(points, loopSizes, normal, maxCrossingPoints, fromFewerEnds,
                                       cancelled, out);
      } catch (const std::exception&) {
        // Out of memory.
      }
      if (crossing != CrossingResult::kFailed) break;
    }
    if (crossing == CrossingResult::kFailed) {
      crossing = TriangulateWithoutFlatHoles(points, loopSizes, normal, maxCrossingPoints, cancelled, out);
    }
    result = crossing == CrossingResult::kDone ? CdtResult::kDone
             : crossing == CrossingResult::kCancelled ? CdtResult::kCancelled
                                                      : CdtResult::kCrossing;
    tooManyCrossingsLast = crossing == CrossingResult::kTooManyCrossings;
  }
  if (result != CdtResult::kDone) {
    cancelledLast = result == CdtResult::kCancelled;
    out.vertices.clear();
    out.indices.clear();
    return false;
  }
  // Every triangle winds the same way about the normal; make that way
  // counter-clockwise.
  if (OrientedArea(out, normal) < 0.0) {
    for (std::size_t i = 0; i + 2 < out.indices.size(); i += 3) {
      std::swap(out.indices[i + 1], out.indices[i + 2]);
    }
  }
  return true;
}

}  // namespace tessary::mesh
