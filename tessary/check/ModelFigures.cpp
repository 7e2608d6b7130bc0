/*
 * Works out, from the model through the host's API, the figures an export should show, so they can
 * be compared with what a reader finds in the written document. MeasureModel loads the model and
 * hands its top-level entities to a Measurer. Measurer::Walk then recurses through groups and
 * component instances, composing their transforms, and skips hidden entities and those on hidden
 * layers. Each face, image and drawn edge adds its triangles or segment to the one ModelFigures it
 * holds by reference: counts, areas, perimeters, box, points and line length. A Measurer's
 * reusable buffers and layer cache last for one walk.
 */
#include "ModelFigures.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "TessaryAPI.h"
#include "support/Geometry.h"

using ostra::utils::Point3d;
using ostra::utils::Transformation;

namespace tessary::check {

namespace {

// A list of the host's, read in its two calls; empty when either fails.
template <class Item, class Owner>
std::vector<Item> HostList(Owner owner, TSResult (*countCall)(Owner, std::size_t*),
                           TSResult (*listCall)(Owner, std::size_t, Item*, std::size_t*)) {
  // Asks the count first and then fills a list of that size; a failed list call yields no items,
  // and a host that reports more fetched than asked is cut to the count, so 5 counted and 3
  // fetched keeps 3.
  std::size_t count = 0;
  std::vector<Item> items;
  if (countCall(owner, &count) != TS_OK || count == 0) return items;
  items.resize(count);
  std::size_t fetched = 0;
  if (listCall(owner, count, items.data(), &fetched) != TS_OK) fetched = 0;
  items.resize(std::min(fetched, count));
  return items;
}

// Every edge of a list, loose or bounding a face, in the shape HostList takes.
TSResult NumAllEdges(TSEntitiesRef entities, std::size_t* count) { return TSEntitiesGetNumEdges(entities, false, count); }
TSResult AllEdges(TSEntitiesRef entities, std::size_t len, TSEdgeRef* edges, std::size_t* count) {
  return TSEntitiesGetEdges(entities, false, len, edges, count);
}

// Any failure (no layer, no string, a failed name or UTF-8 query) counts as not "Layer0"; the
// string is released on every path after it is created.
bool IsDefaultLayer(TSLayerRef layer) {
  if (layer == nullptr) return false;
  TSStringRef name = nullptr;
  if (TSStringCreate(&name) != TS_OK) return false;
  char text[8] = {};
  std::size_t count = 0;
  const bool same = TSLayerGetName(layer, name) == TS_OK && TSStringGetUTF8(name, sizeof text, text, &count) == TS_OK &&
                    std::strcmp(text, "Layer0") == 0;
  TSStringRelease(&name);
  return same;
}

// A missing layer or a failed query counts as visible, so such entities are still measured.
bool LayerVisible(TSLayerRef layer) {
  bool visible = true;
  if (layer != nullptr && TSLayerGetVisibility(layer, &visible) != TS_OK) visible = true;
  return visible;
}

struct Element {
  bool hidden = false;
  TSLayerRef layer = nullptr;
};

// Failed host calls leave the defaults: not hidden, no layer.
Element ReadElement(TSDrawingElementRef element) {
  Element e;
  if (element != nullptr) {
    TSDrawingElementGetHidden(element, &e.hidden);
    TSDrawingElementGetLayer(element, &e.layer);
  }
  return e;
}

// An entity is exported when it is not hidden and its own layer is shown.
bool Shown(const Element& e) { return !e.hidden && LayerVisible(e.layer); }

class Measurer {
public:
  Measurer(const ExportSettings& settings, ModelFigures& figures) : settings(settings), f(figures) {}

  // `inherited`: the visibility of the nearest enclosing layer other than
  // "Layer0" (-1: none), which an edge on "Layer0" takes.
  void Walk(TSEntitiesRef entities, const Transformation& transform, int inherited) {
    // A hidden group is skipped with all it holds; its contents take the parent's transform
    // composed with its own, or the identity when the host gives none.
    for (TSGroupRef group : HostList<TSGroupRef>(entities, TSEntitiesGetNumGroups, TSEntitiesGetGroups)) {
      TSDrawingElementRef element = nullptr;
      TSGroupToDrawingElement(group, &element);
      const Element e = ReadElement(element);
      if (!Shown(e)) continue;
      TSTransformation host{};
      const Transformation own =
          TSGroupGetTransform(group, &host) == TS_OK ? Transformation::FromHost(host.values) : Transformation::Identity();
      TSEntitiesRef contents = nullptr;
      if (TSGroupGetEntities(group, &contents) == TS_OK && contents != nullptr)
        Walk(contents, Compose(transform, own), Inherit(e.layer, inherited));
    }
    // Each instance walks its definition's entities again, so a definition placed twice counts its
    // triangles and segments twice, once at each place.
    for (TSComponentInstanceRef instance :
         HostList<TSComponentInstanceRef>(entities, TSEntitiesGetNumInstances, TSEntitiesGetInstances)) {
      TSDrawingElementRef element = nullptr;
      TSComponentInstanceToDrawingElement(instance, &element);
      const Element e = ReadElement(element);
      if (!Shown(e)) continue;
      TSTransformation host{};
      const Transformation own = TSComponentInstanceGetTransform(instance, &host) == TS_OK
                                     ? Transformation::FromHost(host.values)
                                     : Transformation::Identity();
      TSComponentDefinitionRef definition = nullptr;
      TSEntitiesRef contents = nullptr;
      if (TSComponentInstanceGetDefinition(instance, &definition) == TS_OK && definition != nullptr &&
          TSComponentDefinitionGetEntities(definition, &contents) == TS_OK && contents != nullptr)
        Walk(contents, Compose(transform, own), Inherit(e.layer, inherited));
    }
    // Only shown faces are measured and counted as textured.
    for (TSFaceRef face : HostList<TSFaceRef>(entities, TSEntitiesGetNumFaces, TSEntitiesGetFaces)) {
      TSDrawingElementRef element = nullptr;
      TSFaceToDrawingElement(face, &element);
      if (!Shown(ReadElement(element))) continue;
      Face(face, transform);
      if (Textured(face)) ++f.texturedFaces;
    }
    for (TSImageRef image : HostList<TSImageRef>(entities, TSEntitiesGetNumImages, TSEntitiesGetImages)) {
      TSDrawingElementRef element = nullptr;
      TSImageToDrawingElement(image, &element);
      if (Shown(ReadElement(element))) Image(image, transform);
    }
    if (!settings.edges) return;
    for (TSEdgeRef edge : HostList<TSEdgeRef>(entities, NumAllEdges, AllEdges)) {
      TSDrawingElementRef element = nullptr;
      TSEdgeToDrawingElement(edge, &element);
      const Element e = ReadElement(element);
      if (e.hidden || !Drawn(edge)) continue;
      // An edge on "Layer0" below a layer that is not "Layer0" follows that layer, so such an edge
      // inside a group on a hidden layer is dropped; at the top (inherited -1) or on any other
      // layer, the edge's own layer decides.
      const bool visible = IsDefault(e.layer) && inherited >= 0 ? inherited == 1 : LayerVisible(e.layer);
      if (visible) Edge(edge, transform);
    }
  }

private:
  // Whether the layer is "Layer0", asked of the host once per layer.
  bool IsDefault(TSLayerRef layer) {
    // The first query for a layer asks the host and stores the answer; later queries reuse it.
    const auto [at, added] = defaultLayers.try_emplace(layer, false);
    if (added) at->second = IsDefaultLayer(layer);
    return at->second;
  }

  // A missing or "Layer0" layer passes the enclosing value through; any other layer replaces it
  // with its own visibility, 1 or 0.
  int Inherit(TSLayerRef layer, int inherited) {
    if (layer == nullptr || IsDefault(layer)) return inherited;
    return LayerVisible(layer) ? 1 : 0;
  }

  // Checks the front material, then the back; either one with a type other than Colored makes the
  // face textured.
  static bool Textured(TSFaceRef face) {
    for (const auto side : {TSFaceGetFrontMaterial, TSFaceGetBackMaterial}) {
      TSMaterialRef material = nullptr;
      TSMaterialType type = TSMaterialType_Colored;
      if (side(face, &material) == TS_OK && material != nullptr && TSMaterialGetType(material, &type) == TS_OK &&
          type != TSMaterialType_Colored)
        return true;
    }
    return false;
  }

  // A smooth or soft edge is drawn only when it bounds no face.
  static bool Drawn(TSEdgeRef edge) {
    // When the host cannot count the edge's faces, a smooth or soft edge counts as not drawn.
    bool smooth = false, soft = false;
    TSEdgeGetSmooth(edge, &smooth);
    TSEdgeGetSoft(edge, &soft);
    if (!smooth && !soft) return true;
    std::size_t faces = 0;
    return TSEdgeGetNumFaces(edge, &faces) == TS_OK && faces == 0;
  }

  // Model space to the document's frame.
  Point3d Place(const Transformation& transform, const Point3d& p) const {
    const Point3d q = transform.ApplyToPoint(p);
    // The y-up turn maps (x, y, z) to (x, z, -y), so (1, 2, 3) becomes (1, 3, -2).
    return settings.vrmlOrientation ? Point3d{q.x, q.z, -q.y} : q;
  }

  void Extend(const Point3d& p) {
    const double corner[3] = {p.x, p.y, p.z};
    f.box.Extend(corner);
    f.points.push_back({p.x, p.y, p.z});
  }

  // Area is half the cross product's length: (0,0,0), (1,0,0), (0,1,0) give n = (0,0,1), area 0.5,
  // and perimeter 1 + 1 + sqrt 2.
  void Triangle(const Point3d& a, const Point3d& b, const Point3d& c) {
    const Point3d u = b - a, v = c - a;
    const double n[3] = {u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
    f.frontArea += 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    f.perimeters += Length(u) + Length(v) + Length(c - b);
    ++f.triangles;
    Extend(a);
    Extend(b);
    Extend(c);
  }

  static double Length(const Point3d& d) { return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z); }

  void Face(TSFaceRef face, const Transformation& transform) {
    // A triangle is its own triangulation: its corners, without a mesh.
    std::size_t corners = 0, fetched = 0;
    TSVertexRef triangle[3] = {};
    // Three corners fetched in full take the direct path; a failed fetch falls through to the mesh
    // helper.
    if (TSFaceGetNumVertices(face, &corners) == TS_OK && corners == 3 &&
        TSFaceGetVertices(face, 3, triangle, &fetched) == TS_OK && fetched == 3) {
      Point3d p[3];
      for (int k = 0; k < 3; ++k) {
        TSPoint3D q{0, 0, 0};
        TSVertexGetPosition(triangle[k], &q);
        p[k] = Place(transform, {q.x, q.y, q.z});
      }
      Triangle(p[0], p[1], p[2]);
      return;
    }
    TSMeshHelperRef mesh = nullptr;
    std::size_t triangles = 0, vertices = 0;
    // The face counts only when every call succeeds, every count matches, and every index names a
    // fetched vertex; otherwise it adds to untriangulated and nothing else.
    bool ok = TSMeshHelperCreateWithUVHelper(&mesh, face, nullptr) == TS_OK && mesh != nullptr &&
              TSMeshHelperGetNumTriangles(mesh, &triangles) == TS_OK &&
              TSMeshHelperGetNumVertices(mesh, &vertices) == TS_OK;
    if (ok) {
      points.resize(vertices);
      indices.resize(3 * triangles);
      ok = TSMeshHelperGetVertices(mesh, vertices, points.data(), &fetched) == TS_OK && fetched == vertices &&
           TSMeshHelperGetVertexIndices(mesh, indices.size(), indices.data(), &fetched) == TS_OK &&
           fetched == indices.size() &&
           std::all_of(indices.begin(), indices.end(), [&](std::size_t i) { return i < vertices; });
    }
    // The mesh is released before either outcome, so no path leaves it held.
    if (mesh != nullptr) TSMeshHelperRelease(&mesh);
    if (!ok) {
      ++f.untriangulated;
      return;
    }
    // Each vertex is placed once, then shared by every triangle that indexes it.
    placed.resize(vertices);
    for (std::size_t i = 0; i < vertices; ++i) placed[i] = Place(transform, {points[i].x, points[i].y, points[i].z});
    for (std::size_t t = 0; t < triangles; ++t)
      Triangle(placed[indices[3 * t]], placed[indices[3 * t + 1]], placed[indices[3 * t + 2]]);
  }

  // An image is a rectangle of its dimensions, placed by its transformation
  // without the transformation's own scaling.
  void Image(TSImageRef image, const Transformation& transform) {
    Transformation own;
    TSTransformation host{};
    if (TSImageGetTransform(image, &host) == TS_OK) own = Transformation::FromHost(host.values);
    // A zero or non-finite scale is left in place rather than divided by.
    const auto inverse = [](double s) { return s != 0.0 && std::isfinite(s) ? 1.0 / s : 1.0; };
    const Transformation m = Compose(
        Compose(transform, own), Transformation::Scale(inverse(own.XScale()), inverse(own.YScale()), inverse(own.ZScale())));
    double width = 0, height = 0;
    // Failed dimensions give a rectangle of zero size, which still adds two triangles of zero area
    // and four corners.
    if (TSImageGetDimensions(image, &width, &height) != TS_OK) width = height = 0;
    const Point3d corners[4] = {Place(m, {0, 0, 0}), Place(m, {width, 0, 0}), Place(m, {width, height, 0}),
                                Place(m, {0, height, 0})};
    Triangle(corners[0], corners[1], corners[2]);
    Triangle(corners[0], corners[2], corners[3]);
  }

  // A vertex the host cannot give stays at the origin, and the segment still counts.
  void Edge(TSEdgeRef edge, const Transformation& transform) {
    TSVertexRef start = nullptr, end = nullptr;
    TSPoint3D a{0, 0, 0}, b{0, 0, 0};
    if (TSEdgeGetStartVertex(edge, &start) == TS_OK && start != nullptr) TSVertexGetPosition(start, &a);
    if (TSEdgeGetEndVertex(edge, &end) == TS_OK && end != nullptr) TSVertexGetPosition(end, &b);
    const Point3d p = Place(transform, {a.x, a.y, a.z}), q = Place(transform, {b.x, b.y, b.z});
    f.lineLength += Length(q - p);
    ++f.segments;
    Extend(p);
    Extend(q);
  }

  const ExportSettings& settings;
  ModelFigures& f;
  std::unordered_map<TSLayerRef, bool> defaultLayers;
  // Reused from face to face.
  std::vector<TSPoint3D> points;
  std::vector<std::size_t> indices;
  std::vector<Point3d> placed;
};

}  // namespace

bool MeasureModel(const std::string& path, const ExportSettings& settings, ModelFigures& figures,
                  std::string& error) {
  figures = ModelFigures{};
  // The Library guard ends the library on every return, the failed load included.
  TSInitialize();
  struct Library {
    ~Library() { TSTerminate(); }
  } library;
  TSModelRef model = nullptr;
  if (TSModelCreateFromFileWithStatus(&model, path.c_str(), nullptr) != TS_OK || model == nullptr) {
    error = TessaryStandInLastError();
    if (error.empty()) error = "the model cannot be read";
    return false;
  }
  TSEntitiesRef entities = nullptr;
  if (TSModelGetEntities(model, &entities) == TS_OK && entities != nullptr) {
    Measurer measurer(settings, figures);
    // Starts with no transform and no enclosing layer (-1), so top-level "Layer0" edges follow
    // their own layer.
    measurer.Walk(entities, Transformation::Identity(), -1);
  }
  TSModelRelease(&model);
  // Every face is seen from both sides in the export, so the back area is the front's.
  figures.backArea = figures.frontArea;
  return true;
}

}  // namespace tessary::check
