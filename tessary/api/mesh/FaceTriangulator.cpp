#include "FaceTriangulator.h"

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Constrained_triangulation_face_base_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Spatial_sort_traits_adapter_2.h>
#include <CGAL/Triangulation_face_base_with_info_2.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>
#include <CGAL/property_map.h>
#include <CGAL/spatial_sort.h>
#include <GL/glu.h>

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

// ---- GLU tessellator callbacks ------------------------------------------

// What the tessellator callbacks write into while one face is tessellated.
struct TessOutput {
  Triangulation* out;
  bool failed;
};

void* IndexToData(std::size_t index) {
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(index));
}

std::uint32_t DataToIndex(void* data) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(data));
}

void GLAPIENTRY OnBegin(GLenum type, void* polygon) {
  // With an edge-flag callback installed the tessellator emits independent
  // triangles only.
  if (type != GL_TRIANGLES) static_cast<TessOutput*>(polygon)->failed = true;
}

// No exception may pass through the tessellator's C frames: a failed
// allocation marks the face as failed instead.
void GLAPIENTRY OnVertex(void* vertex, void* polygon) {
  auto* state = static_cast<TessOutput*>(polygon);
  try {
    state->out->indices.push_back(DataToIndex(vertex));
  } catch (const std::bad_alloc&) {
    state->failed = true;
  }
}

// Installed only so that the output consists of plain triangles.
void GLAPIENTRY OnEdgeFlag(GLboolean, void*) {}

void GLAPIENTRY OnCombine(GLdouble coords[3], void* [4], GLfloat[4], void** outData,
                          void* polygon) {
  auto* state = static_cast<TessOutput*>(polygon);
  auto& vertices = state->out->vertices;
  if (vertices.size() >= std::numeric_limits<std::uint32_t>::max()) {
    state->failed = true;
    *outData = IndexToData(0);
    return;
  }
  *outData = IndexToData(vertices.size());
  try {
    vertices.push_back({coords[0], coords[1], coords[2]});
  } catch (const std::bad_alloc&) {
    state->failed = true;
    *outData = IndexToData(0);
  }
}

void GLAPIENTRY OnError(GLenum, void* polygon) { static_cast<TessOutput*>(polygon)->failed = true; }

template <typename F>
_GLUfuncptr Callback(F* function) {
  return reinterpret_cast<_GLUfuncptr>(function);
}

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
// needs no new points and is O(n log n) on any such face; only loops that
// cross are left to the tessellator below.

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
  Cdt cdt;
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

bool IsFinite(const Point& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// ---- GLU tessellator, for loops that cross ------------------------------

bool TriangulateByTessellator(GLUtesselator* tess, std::span<const Point> points,
                              std::span<const std::size_t> loopSizes, const Point& normal,
                              Triangulation& out) {
  TessOutput state{&out, false};
  gluTessNormal(tess, normal.x, normal.y, normal.z);
  gluTessBeginPolygon(tess, &state);
  std::size_t index = 0;
  for (std::size_t size : loopSizes) {
    gluTessBeginContour(tess);
    for (std::size_t end = index + size; index < end; ++index) {
      GLdouble xyz[3] = {points[index].x, points[index].y, points[index].z};
      gluTessVertex(tess, xyz, IndexToData(index));
    }
    gluTessEndContour(tess);
  }
  gluTessEndPolygon(tess);
  return !state.failed && out.indices.size() % 3 == 0;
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

}  // namespace

CFaceTriangulator::CFaceTriangulator() : tess(gluNewTess()) {
  if (tess == nullptr) return;
  gluTessProperty(tess, GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_ODD);
  gluTessCallback(tess, GLU_TESS_BEGIN_DATA, Callback(&OnBegin));
  gluTessCallback(tess, GLU_TESS_VERTEX_DATA, Callback(&OnVertex));
  gluTessCallback(tess, GLU_TESS_EDGE_FLAG_DATA, Callback(&OnEdgeFlag));
  gluTessCallback(tess, GLU_TESS_COMBINE_DATA, Callback(&OnCombine));
  gluTessCallback(tess, GLU_TESS_ERROR_DATA, Callback(&OnError));
}

CFaceTriangulator::~CFaceTriangulator() {
  if (tess != nullptr) gluDeleteTess(tess);
}

bool CFaceTriangulator::Triangulate(std::span<const Point> points,
                                    std::span<const std::size_t> loopSizes, const Point& normal,
                                    Triangulation& out) {
  out.vertices.clear();
  out.indices.clear();
  cancelledLast = false;
  if (tess == nullptr || loopSizes.empty() || loopSizes[0] < 3) return false;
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
    // A failed allocation ends up here; the tessellator then meets it as
    // well.
  }
  bool done = result == CdtResult::kDone;
  if (result == CdtResult::kCrossing) {
    out.indices.clear();
    done = TriangulateByTessellator(tess, points, loopSizes, normal, out);
  }
  if (!done) {
    cancelledLast = result == CdtResult::kCancelled;
    out.vertices.clear();
    out.indices.clear();
    return false;
  }
  // The tessellator winds every triangle the same way; make that way
  // counter-clockwise about the face normal.
  if (OrientedArea(out, normal) < 0.0) {
    for (std::size_t i = 0; i + 2 < out.indices.size(); i += 3) {
      std::swap(out.indices[i + 1], out.indices[i + 2]);
    }
  }
  return true;
}

}  // namespace tessary::mesh
