#include "FaceTriangulator.h"

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Constrained_triangulation_face_base_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_face_base_with_info_2.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>
#include <GL/glu.h>

#include <cmath>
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

// ---- Constrained Delaunay triangulation --------------------------------
//
// The loops become constraints of a 2-D triangulation of the face projected
// along its dominant normal axis (the coordinates stay exact). Triangles are
// inside the face when an odd number of constraints separate them from the
// outside. This needs no new points and is O(n log n) on any face; only
// outlines that cross themselves are left to the tessellator below.

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
struct RegionInfo {
  int nesting = -1;  // constraints crossed from the outside; -1 before marking
};
using VertexBase = CGAL::Triangulation_vertex_base_with_info_2<std::uint32_t, Kernel>;
using FaceBase = CGAL::Constrained_triangulation_face_base_2<
    Kernel, CGAL::Triangulation_face_base_with_info_2<RegionInfo, Kernel>>;
using Tds = CGAL::Triangulation_data_structure_2<VertexBase, FaceBase>;
using Cdt = CGAL::Constrained_Delaunay_triangulation_2<Kernel, Tds, CGAL::Exact_predicates_tag>;

// Sets every face's nesting by a breadth-first walk from the infinite face.
void MarkNesting(Cdt& cdt) {
  std::deque<std::pair<Cdt::Face_handle, int>> pending{{cdt.infinite_face(), 0}};
  std::deque<Cdt::Face_handle> next;
  while (!pending.empty()) {
    auto [start, level] = pending.front();
    pending.pop_front();
    if (start->info().nesting != -1) continue;
    start->info().nesting = level;
    next.assign(1, start);
    while (!next.empty()) {
      Cdt::Face_handle f = next.front();
      next.pop_front();
      for (int i = 0; i < 3; ++i) {
        Cdt::Face_handle n = f->neighbor(i);
        if (n->info().nesting != -1) continue;
        if (cdt.is_constrained(Cdt::Edge(f, i))) {
          pending.push_back({n, level + 1});
        } else {
          n->info().nesting = level;
          next.push_back(n);
        }
      }
    }
  }
}

// False (or an exception) when the loops cross or two points coincide in
// the projection; out is then unspecified.
bool TriangulateByCdt(std::span<const Point> points, std::span<const std::size_t> loopSizes,
                      const Point& normal, Triangulation& out) {
  const double ax = std::fabs(normal.x), ay = std::fabs(normal.y), az = std::fabs(normal.z);
  const int drop = az >= ax && az >= ay ? 2 : (ay >= ax ? 1 : 0);
  auto project = [drop](const Point& p) {
    return drop == 2 ? Kernel::Point_2(p.x, p.y)
                     : drop == 1 ? Kernel::Point_2(p.z, p.x) : Kernel::Point_2(p.y, p.z);
  };

  std::vector<std::pair<Kernel::Point_2, std::uint32_t>> projected;
  projected.reserve(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    projected.emplace_back(project(points[i]), static_cast<std::uint32_t>(i));
  }
  Cdt cdt;
  cdt.insert(projected.begin(), projected.end());
  // Two points projecting to one place make the face degenerate here.
  if (cdt.number_of_vertices() != points.size()) return false;
  std::vector<Cdt::Vertex_handle> handles(points.size());
  for (auto v = cdt.finite_vertices_begin(); v != cdt.finite_vertices_end(); ++v) {
    handles[v->info()] = v;
  }
  std::size_t first = 0;
  for (std::size_t size : loopSizes) {
    for (std::size_t k = 0; k < size; ++k) {
      const std::size_t a = first + k, b = first + (k + 1) % size;
      cdt.insert_constraint(handles[a], handles[b]);
    }
    first += size;
  }
  // Crossing constraints throw rather than add a point; the triangles below
  // index the input points only.
  if (cdt.number_of_vertices() != points.size()) return false;

  MarkNesting(cdt);
  for (auto f = cdt.finite_faces_begin(); f != cdt.finite_faces_end(); ++f) {
    if (f->info().nesting % 2 != 1) continue;
    for (int i = 0; i < 3; ++i) out.indices.push_back(f->vertex(i)->info());
  }
  return true;
}

bool IsFinite(const Point& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// ---- GLU tessellator, for outlines that cross or touch themselves --------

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

  bool done = false;
  try {
    done = TriangulateByCdt(points, loopSizes, normal, out);
  } catch (const std::exception&) {
    // Crossing constraints end up here (and so does a failed allocation,
    // which the tessellator then meets as well).
  }
  if (!done) {
    out.indices.clear();
    done = TriangulateByTessellator(tess, points, loopSizes, normal, out);
  }
  if (!done) {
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
