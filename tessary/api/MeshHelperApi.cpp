// The mesh helper calls: a face triangulated with its holes, with the front
// and back texture coordinates of every mesh vertex. No exception leaves
// these functions.
#include "FaceTriangulator.h"
#include "Handles.h"
#include "HelperObjects.h"
#include "TessaryAPI.h"
#include "TestPoint.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "tessary/text/Translate.h"

using namespace tessary;

namespace {

// Holds the output of one triangulation. indices has three entries per triangle into vertices, and
// frontSTQ and backSTQ run parallel to vertices with one texture coordinate triple per vertex.
struct MeshHelperObject {
  static constexpr std::uint32_t kMagic = 0x4D534850;  // "MSHP"
  std::uint32_t magic = kMagic;
  std::vector<TSPoint3D> vertices;
  std::vector<size_t> indices;
  std::vector<TSPoint3D> frontSTQ, backSTQ;
};

MeshHelperObject* AsMesh(TSMeshHelperRef ref) {
  // Model references carry a kind in their low bits; heap objects do not.
  if (!ref || (reinterpret_cast<std::uintptr_t>(ref) & 7u) != 0) return nullptr;
  // The magic field tells a mesh helper from other aligned heap objects, such as UV helpers or
  // texture writers, whose magic values differ.
  auto* h = reinterpret_cast<MeshHelperObject*>(ref);
  return h->magic == MeshHelperObject::kMagic ? h : nullptr;
}

// What long triangulations ask whether to stop.
std::atomic<int (*)(void)> cancelQuery{nullptr};

// Scratch space reused from face to face on this thread.
struct Scratch {
  // Kept per thread, so the triangulator and buffers keep their capacity from face to face instead
  // of reallocating.
  mesh::CFaceTriangulator triangulator;
  mesh::Triangulation triangles;
  std::vector<mesh::Point> points;
  std::vector<std::size_t> loopSizes;
  // The last face refused for crossing at too many points: the plug-in asks
  // for each side of a face in turn, and the second answer needs no work
  // and no second warning.
  struct Refused {
    const Model* model = nullptr;
    Index face = kNone;
    std::vector<mesh::Point> points;
    std::vector<std::size_t> loopSizes;
  } refused;
};

// Compares coordinates exactly, and the four-iterator std::equal also requires equal lengths.
bool SamePoints(const std::vector<mesh::Point>& a, const std::vector<mesh::Point>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const mesh::Point& p, const mesh::Point& q) {
    return p.x == q.x && p.y == q.y && p.z == q.z;
  });
}

Scratch& ThreadScratch() {
  thread_local Scratch scratch;
  return scratch;
}

// Where the face is, for a message: its place in the entity list that holds
// it, and that list's owner.
std::string FaceName(const Model& m, Index face) {
  // Searches every list for the one whose face range holds the face. For example, face 12 in a
  // list with firstFace 10 and faceCount 5 is named as face 2 of that list's owner.
  for (Index list = 0; list < m.lists.size(); ++list) {
    const EntityList& l = m.lists[list];
    if (face < l.firstFace || face - l.firstFace >= l.faceCount) continue;
    const Index index = face - l.firstFace;
    if (list == m.root) return Tr("face %s of the model's entities", index);
    for (const Definition& d : m.definitions) {
      if (d.entities == list) return Tr("face %s of component definition \"%s\"", index, d.name);
    }
    for (const Group& g : m.groups) {
      if (g.entities == list) return Tr("face %s of group \"%s\"", index, g.name);
    }
    // A list owned by neither the root, a definition nor a group is named by its index.
    return Tr("face %s of entity list %s", index, list);
  }
  return Tr("face %s", face);
}

TSResult Triangulate(const Model& m, Index face, const UVHelperObject* uvHelper,
                     MeshHelperObject& out) {
  Scratch& s = ThreadScratch();
  const Face& f = m.faces[face];
  // The buffers are cleared rather than replaced, so earlier capacity is reused. points holds
  // every loop's corners back to back, and loopSizes says how many belong to each loop.
  s.points.clear();
  s.loopSizes.clear();
  for (Index l = f.firstLoop, end = f.firstLoop + m.LoopCount(face); l < end; ++l) {
    const Loop loop = m.LoopAt(l);
    s.loopSizes.push_back(loop.count);
    for (Index k = 0; k < loop.count; ++k) {
      const Vec3& p = m.CornerPosition(loop.first + k);
      s.points.push_back({p.x, p.y, p.z});
    }
  }
  const Vec3 n = m.FaceNormal(face);
  // A degenerate face (no area, no normal) has no triangles.
  if (n.x == 0 && n.y == 0 && n.z == 0) return TS_OK;
  Scratch::Refused& refused = s.refused;
  // A face whose loops exactly match the last refused face is refused again without running the
  // triangulator, even if it is another face with the same geometry.
  const bool refusedBefore = s.loopSizes == refused.loopSizes && SamePoints(s.points, refused.points);
  // The warning is skipped only for the very same face of the same model, so asking for both sides
  // of one face warns once.
  const bool warnedBefore = refusedBefore && refused.model == &m && refused.face == face;
  // The query is read per face, so a change through TessaryStandInSetCancelQuery applies from the
  // next triangulation.
  s.triangulator.SetCancelQuery(cancelQuery.load(std::memory_order_relaxed));
  if (refusedBefore || !s.triangulator.Triangulate(s.points, s.loopSizes, {n.x, n.y, n.z}, s.triangles)) {
    // Too many crossings maps to not supported, a cancelled run to an internal error, and any
    // other failure to invalid argument.
    if (refusedBefore || s.triangulator.TooManyCrossings()) {
      if (!warnedBefore) {
        AddWarning(Tr("%s left out: its loops cross at more than %s points", FaceName(m, face),
                      s.triangulator.MaxCrossingPoints()));
      }
      refused.model = &m;
      refused.face = face;
      if (!refusedBefore) {
        refused.points = s.points;
        refused.loopSizes = s.loopSizes;
      }
      return TS_ERROR_NOT_SUPPORTED;
    }
    return s.triangulator.Cancelled() ? TS_ERROR_INTERNAL : TS_ERROR_INVALID_ARGUMENT;
  }

  // Sides the UV helper was not made for get the face's plain projection.
  const uv::CFaceUVMapping plainFront = uv::CFaceUVMapping::Planar({n.x, n.y, n.z}, 1, 1);
  const uv::CFaceUVMapping plainBack = uv::CFaceUVMapping::Planar({-n.x, -n.y, -n.z}, 1, 1);
  const uv::CFaceUVMapping& front = uvHelper && uvHelper->front ? *uvHelper->front : plainFront;
  const uv::CFaceUVMapping& back = uvHelper && uvHelper->back ? *uvHelper->back : plainBack;

  const std::size_t count = s.triangles.vertices.size();
  out.vertices.resize(count);
  out.frontSTQ.resize(count);
  out.backSTQ.resize(count);
  // Each mesh vertex is evaluated under both mappings, and the u, v and q of each result are
  // stored in that order.
  for (std::size_t i = 0; i < count; ++i) {
    const mesh::Point& p = s.triangles.vertices[i];
    out.vertices[i] = {p.x, p.y, p.z};
    const uv::UVQ a = front.Evaluate({p.x, p.y, p.z});
    const uv::UVQ b = back.Evaluate({p.x, p.y, p.z});
    out.frontSTQ[i] = {a.u, a.v, a.q};
    out.backSTQ[i] = {b.u, b.v, b.q};
  }
  out.indices.assign(s.triangles.indices.begin(), s.triangles.indices.end());
  return TS_OK;
}

template <class T>
TSResult FillArray(const std::vector<T>& items, size_t len, T out[], size_t* count) {
  // A zero len with a null array is allowed and just reports 0.
  if (!count || (len > 0 && !out)) return TS_ERROR_NULL_OUTPUT;
  // At most len items are copied, and count receives the number copied rather than the total: with
  // 5 vertices and len 3, count is 3. The GetNum calls give the full sizes.
  const std::size_t n = std::min(len, items.size());
  std::copy_n(items.begin(), n, out);
  *count = n;
  return TS_OK;
}

// The pointer to member picks which of the helper's vectors to copy, so the four getters share one
// sequence of checks.
template <class T>
TSResult GetArray(TSMeshHelperRef mesh, std::vector<T> MeshHelperObject::*member, size_t len,
                  T out[], size_t* count) {
  if (!mesh) return TS_ERROR_NULL_INPUT;
  const MeshHelperObject* h = AsMesh(mesh);
  if (!h) return TS_ERROR_INVALID_ARGUMENT;
  return FillArray(h->*member, len, out, count);
}

}  // namespace

TSResult TSMeshHelperCreateWithUVHelper(TSMeshHelperRef* mesh, TSFaceRef face,
                                        TSUVHelperRef uvHelper) {
  TS_TEST_POINT(TSMeshHelperCreateWithUVHelper, mesh, face, uvHelper);
  // A null face is checked before a null output, so a call with both null reports
  // TS_ERROR_NULL_INPUT.
  if (!face) return TS_ERROR_NULL_INPUT;
  if (!mesh) return TS_ERROR_NULL_OUTPUT;
  const Model* m = nullptr;
  Index index = 0;
  if (!ResolveFace(face, m, index)) return TS_ERROR_INVALID_ARGUMENT;
  const UVHelperObject* uv = AsUVHelper(uvHelper);
  // A UV helper is optional, but if given it must have been made for this very model and face,
  // since its mappings are evaluated on this face's points.
  if (uvHelper && (!uv || uv->model != m || uv->face != index)) return TS_ERROR_INVALID_ARGUMENT;
  try {
    auto helper = std::make_unique<MeshHelperObject>();
    // On failure the unique_ptr frees the helper and *mesh is left untouched. On success ownership
    // passes to the caller, who frees it with TSMeshHelperRelease.
    if (TSResult r = Triangulate(*m, index, uv, *helper)) return r;
    *mesh = reinterpret_cast<TSMeshHelperRef>(helper.release());
    return TS_OK;
  } catch (...) {
    return TS_ERROR_INTERNAL;
  }
}

namespace tessary {
int (*CancelQuery())(void) { return cancelQuery.load(std::memory_order_relaxed); }
}  // namespace tessary

void TessaryStandInSetCancelQuery(int (*query)(void)) {
  // Null turns cancellation off, and a triangulation already running keeps the query it was given.
  cancelQuery.store(query, std::memory_order_relaxed);
}

TSResult TSMeshHelperRelease(TSMeshHelperRef* mesh) {
  TS_TEST_POINT(TSMeshHelperRelease, mesh);
  // A null pointer to the reference is an output error, while a null reference inside it is an
  // input error.
  if (!mesh) return TS_ERROR_NULL_OUTPUT;
  if (!*mesh) return TS_ERROR_NULL_INPUT;
  MeshHelperObject* h = AsMesh(*mesh);
  if (!h) return TS_ERROR_INVALID_ARGUMENT;
  // The magic is cleared before the memory is freed, and the caller's variable is nulled
  // afterwards.
  h->magic = 0;
  delete h;
  *mesh = nullptr;
  return TS_OK;
}

TSResult TSMeshHelperGetNumTriangles(TSMeshHelperRef mesh, size_t* count) {
  TS_TEST_POINT(TSMeshHelperGetNumTriangles, mesh, count);
  if (!mesh) return TS_ERROR_NULL_INPUT;
  if (!count) return TS_ERROR_NULL_OUTPUT;
  const MeshHelperObject* h = AsMesh(mesh);
  if (!h) return TS_ERROR_INVALID_ARGUMENT;
  *count = h->indices.size() / 3;
  return TS_OK;
}

TSResult TSMeshHelperGetNumVertices(TSMeshHelperRef mesh, size_t* count) {
  TS_TEST_POINT(TSMeshHelperGetNumVertices, mesh, count);
  if (!mesh) return TS_ERROR_NULL_INPUT;
  if (!count) return TS_ERROR_NULL_OUTPUT;
  const MeshHelperObject* h = AsMesh(mesh);
  if (!h) return TS_ERROR_INVALID_ARGUMENT;
  *count = h->vertices.size();
  return TS_OK;
}

TSResult TSMeshHelperGetVertices(TSMeshHelperRef mesh, size_t len, TSPoint3D vertices[],
                                 size_t* count) {
  TS_TEST_POINT(TSMeshHelperGetVertices, mesh, len, vertices, count);
  return GetArray(mesh, &MeshHelperObject::vertices, len, vertices, count);
}

TSResult TSMeshHelperGetVertexIndices(TSMeshHelperRef mesh, size_t len, size_t indices[],
                                      size_t* count) {
  TS_TEST_POINT(TSMeshHelperGetVertexIndices, mesh, len, indices, count);
  return GetArray(mesh, &MeshHelperObject::indices, len, indices, count);
}

TSResult TSMeshHelperGetFrontSTQCoords(TSMeshHelperRef mesh, size_t len, TSPoint3D stq[],
                                       size_t* count) {
  TS_TEST_POINT(TSMeshHelperGetFrontSTQCoords, mesh, len, stq, count);
  return GetArray(mesh, &MeshHelperObject::frontSTQ, len, stq, count);
}

TSResult TSMeshHelperGetBackSTQCoords(TSMeshHelperRef mesh, size_t len, TSPoint3D stq[],
                                      size_t* count) {
  TS_TEST_POINT(TSMeshHelperGetBackSTQCoords, mesh, len, stq, count);
  return GetArray(mesh, &MeshHelperObject::backSTQ, len, stq, count);
}
