// Faces and images to face pieces: the loop path (one polygon from the outer
// loop), the mesh path (the host's triangulation), and the image rectangle.
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "support/TsyStats.h"
#include "vrml/TsyFile.h"
#include "walker/HostList.h"
#include "walker/HostQuery.h"
#include "walker/SideLineMatcher.h"
#include "walker/TsyExporter.h"

using ostra::utils::Line;
using ostra::utils::Point3d;
using ostra::utils::Transformation;
using ostra::utils::Vector3d;

namespace {

Point3d HostPoint(const TSPoint3D& p) { return {p.x, p.y, p.z}; }

Point3d VertexPosition(TSVertexRef vertex) {
  TSPoint3D position{0.0, 0.0, 0.0};
  if (vertex != nullptr) TSY_ASK(TSVertexGetPosition, vertex, &position);
  return HostPoint(position);
}

// (u/q, v/q, 1): the plain texture coordinate of a homogeneous one.
Point3d PlainUV(double u, double v, double q) { return {u / q, v / q, 1.0}; }

// Releases a UV helper or a mesh helper on every way out.
struct UVHelperGuard {
  TSUVHelperRef helper = nullptr;
  ~UVHelperGuard() {
    if (helper != nullptr) TSUVHelperRelease(&helper);
  }
};
struct MeshHelperGuard {
  TSMeshHelperRef mesh = nullptr;
  ~MeshHelperGuard() {
    if (mesh != nullptr) TSMeshHelperRelease(&mesh);
  }
};

// Reads a list of `count` items into `items`; false when the call fails or
// hands out fewer items.
template <class Item, class Call>
bool ReadExactly(std::size_t count, std::vector<Item>& items, Call&& call) {
  items.assign(count, Item{});
  std::size_t fetched = 0;
  return call(items.size(), items.data(), &fetched) == TS_OK && fetched == count;
}

}  // namespace

void CTsyExporter::ReadWriterNeeds() {
  writerNeeds = CTsyWriterNeeds{};
  if (writer == nullptr) return;
  writerNeeds.vertexNormals = writer->UsesVertexNormals();
  writerNeeds.smoothsNormals = writer->SmoothsNormals();
  writerNeeds.untexturedCoordinates = writer->UsesUntexturedCoordinates();
  writerNeeds.bothSidesAtOnce = writer->WritesBothSidesAtOnce();
}

bool CTsyExporter::WantsVertexNormals() const { return writerNeeds.vertexNormals; }

bool CTsyExporter::WriterSmoothsNormals() const { return writerNeeds.smoothsNormals; }

bool CTsyExporter::WantsUntexturedCoordinates() const { return writerNeeds.untexturedCoordinates; }

Point3d CTsyExporter::TransformPoint(const Point3d& point) const {
  const Point3d p = CurrentTransform().ApplyToPoint(point);
  return convertToYUp ? Point3d{p.x, p.z, -p.y} : p;
}

namespace {

// The unit normal of a face (TSFaceGetNormal, normalised; (0, 0, 0) when the
// call fails or the normal has no length). The host hands out unit normals:
// one already within rounding of unit length is taken as it is.
Vector3d FaceUnitNormal(TSFaceRef face) {
  TSVector3D normal{0.0, 0.0, 0.0};
  if (face != nullptr) TSY_ASK(TSFaceGetNormal, face, &normal);
  const Vector3d v{normal.x, normal.y, normal.z};
  if (std::fabs(ostra::utils::LengthSquared(v) - 1.0) <= 1e-15) return v;
  return ostra::utils::Normalized(v);
}

// A face normal in output space: flipped for the back side, unit length (or
// zero), y-up. `v` is unit length or zero (FaceUnitNormal), and stays so
// without the transformation.
Vector3d FinishNormal(Vector3d v, const Transformation& transform, bool front, bool yUp) {
  if (!transform.identity) {
    v = transform.ApplyToVector(v);
    ostra::utils::Normalize(v);
  }
  if (!front) v = -v;
  return yUp ? Vector3d{v.x, v.z, -v.y} : v;
}

}  // namespace

void CTsyExporter::ExportFace(TSFaceRef face, const CTsyElementState* known) {
  const CTsyElementState element = known != nullptr ? *known : ReadFaceElement(face);
  if (skipHiddenEntities && !IsShown(element.hidden, element.layer)) return;

  bool useMesh = triangulateAllFaces;
  // Asked once; the loop path needs it again for its convex flag.
  std::optional<bool> complex;
  if (!useMesh && !neverTriangulateFaces) {
    bool answer = false;
    TSY_ASK(TSFaceIsComplex, face, &answer);
    complex = answer;
    useMesh = answer;
  }
  // Asked of the host once for both sides.
  const Vector3d normal = WantsVertexNormals() ? FaceUnitNormal(face) : Vector3d{};
  const bool backToo = exportDoubleSidedFaces || backFaceMode == 2;
  const CTsyFaceSides sides = FaceSides(face, element);
  // Each side's appearance is registered once, the front's first.
  const ostra_ustring& frontAppearance = RegisterMaterial(*sides.front);
  const ostra_ustring* backAppearance = nullptr;
  if (backToo) backAppearance = sides.back == sides.front ? &frontAppearance : &RegisterMaterial(*sides.back);
  if (backToo && writerNeeds.bothSidesAtOnce && SidesShareAppearance(sides, frontAppearance, *backAppearance)) {
    // One piece stands for both sides.
    const CTsyBothSidesScope bothSides(piecesBothSides);
    ExportFaceSide(face, element, *sides.front, frontAppearance, normal, useMesh, complex, false, true);
  } else {
    ExportFaceSide(face, element, *sides.front, frontAppearance, normal, useMesh, complex, false, true);
    if (backToo) ExportFaceSide(face, element, *sides.back, *backAppearance, normal, useMesh, complex, true, false);
  }
  StepProgress();
  if (stats != nullptr) ++stats->faces;
}

bool CTsyExporter::SidesShareAppearance(const CTsyFaceSides& sides, const ostra_ustring& front,
                                        const ostra_ustring& back) {
  if (sides.front == sides.back || &front == &back) return true;
  // The answer depends on the two appearances alone.
  if (&front != alikeFront || &back != alikeBack) {
    alikeAnswer = writer->DrawsAlike(front, back);
    alikeFront = &front;
    alikeBack = &back;
  }
  return alikeAnswer;
}

void CTsyExporter::ExportFaceSide(TSFaceRef face, const CTsyElementState& element, const CTsyMaterialRecord& record,
                                  const ostra_ustring& appearance, const Vector3d& normal, bool useMesh,
                                  std::optional<bool> complex, bool reversed, bool front) {
  if (CurrentTransform().Determinant() < 0.0) reversed = !reversed;
  // Without a texture the writer may not want coordinates at all; the loop
  // path then needs no UV helper (the mesh path makes its mesh from one).
  const bool withUVs = record.textureId != 0 || WantsUntexturedCoordinates();
  UVHelperGuard uv;
  if (record.textureId != 0) {
    TSY_ASK(TSFaceGetUVHelperWithTextureHandle, face, front, !front, textureWriter, record.textureId, &uv.helper);
  } else if (withUVs || useMesh) {
    TSY_ASK(TSFaceGetUVHelper, face, front, !front, textureWriter, &uv.helper);
  }
  if (useMesh) {
    ExportFaceTriangles(face, element, normal, uv.helper, withUVs, record.name, reversed, front, appearance);
  } else {
    ExportFaceOutline(face, element, normal, record.name, uv.helper, withUVs, complex, reversed, front, appearance);
  }
}

CTsyExporter::CTsyFaceSides CTsyExporter::FaceSides(TSFaceRef face, const CTsyElementState& element) {
  // The records the sides are drawn with. A face side's own material is the
  // current one while it is pushed; without one, the current one from
  // above, else the fallback colour.
  if (colorByLayer) {
    CTsyMaterialRecord& record = faceSideRecords[0];
    const bool pushed = PushLayerMaterial(element.layer);
    const std::optional<std::size_t> current = FindCurrentMaterial();
    record = current ? materialStack[*current] : SpecialFallback(0);
    if (pushed) PopMaterial();
    return {&record, &record};
  }
  const std::optional<std::size_t> current = FindCurrentMaterial();
  const auto sideRecord = [&](bool frontSide) -> const CTsyMaterialRecord& {
    CTsyMaterialRecord& own = faceSideRecords[frontSide ? 0 : 1];
    if (FaceMaterialRecord(face, frontSide, own)) return own;
    return current ? materialStack[*current] : SpecialFallback(frontSide ? 0 : 1);
  };
  const CTsyMaterialRecord& frontRecord = sideRecord(true);
  const CTsyMaterialRecord& backRecord = sideRecord(false);
  const bool frontOpacity = CachedUsesOpacity(frontRecord.material);
  const bool backOpacity = CachedUsesOpacity(backRecord.material);
  // A transparent side facing an unpainted one lends it its material.
  if (frontOpacity && !backOpacity && backRecord.isDefault) return {&frontRecord, &frontRecord};
  if (backOpacity && !frontOpacity && frontRecord.isDefault) return {&backRecord, &backRecord};
  return {&frontRecord, &backRecord};
}

namespace {

// The collector key of a face piece by grouping mode; false for a mode that
// collects nothing.
template <class LayerNameOf>
bool GroupingKey(std::uint32_t mode, LayerNameOf&& layerName, const ostra_ustring& materialName,
                 ostra_ustring& key) {
  switch (mode) {
    case 0:
    case 3:
      key.clear();
      return true;
    case 1:
      key = layerName();
      return true;
    case 2:
      key = materialName;
      return true;
    default:
      return false;
  }
}

}  // namespace

void CTsyExporter::ExportFaceOutline(TSFaceRef face, const CTsyElementState& element, const Vector3d& faceNormal,
                                     const ostra_ustring& materialName, TSUVHelperRef uvHelper, bool withUVs,
                                     std::optional<bool> complex, bool reversed, bool front,
                                     const ostra_ustring& appearanceName) {
  ostra_ustring key;
  if (!GroupingKey(geometryGroupingMode, [&] { return LayerName(element.layer); }, materialName, key)) {
    return;
  }

  CTsyPieceScratch& scratch = pieceScratch;
  std::vector<TSEdgeRef>& edges = scratch.edges;
  std::vector<TSVertexRef>& vertices = scratch.vertices;
  TSLoopRef loop = nullptr;
  // A loop has as many edges as vertices, and edge k leaves vertex k in
  // loop order: one count serves both lists. A vertex the host does not
  // hand out stays null and reads as the origin.
  if (TSY_ASK(TSFaceGetOuterLoop, face, &loop) == TS_OK) {
    FetchHostList(edges, std::bind_front(TSY_QUERY(TSLoopGetNumVertices), loop),
                  std::bind_front(TSY_QUERY(TSLoopGetEdges), loop));
  } else {
    edges.clear();
  }
  const std::size_t n = edges.size();
  vertices.resize(n);
  std::size_t fetched = 0;
  if (n != 0 && TSY_ASK(TSLoopGetVertices, loop, n, vertices.data(), &fetched) != TS_OK) fetched = 0;
  std::fill(vertices.begin() + static_cast<std::ptrdiff_t>(std::min(fetched, n)), vertices.end(), nullptr);

  const bool withNormals = WantsVertexNormals();
  const Vector3d normal = withNormals ? FinishNormal(faceNormal, CurrentTransform(), front, convertToYUp) : Vector3d{};
  CTsyGeometryCollector::PointList& points = scratch.points;
  CTsyGeometryCollector::PointList& uvs = scratch.uvs;
  CTsyGeometryCollector::VectorList& normals = scratch.normals;
  CTsyGeometryCollector::FlagList& onOutline = scratch.onOutline;
  CTsyGeometryCollector::FlagList& smooth = scratch.smooth;
  // Sized, not cleared: every entry is written below.
  points.resize(n);
  uvs.resize(withUVs ? n : 0);
  normals.resize(withNormals ? n : 0);
  onOutline.resize(n);
  smooth.resize(n);
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t i = reversed ? n - 1 - k : k;
    const Point3d position = VertexPosition(vertices[i]);
    // Without a helper (its creation failed and was counted) the default
    // stands, with no query to fail once more per corner.
    if (withUVs && uvHelper != nullptr) {
      const TSPoint3D hostPosition{position.x, position.y, position.z};
      TSUVQ uvq{0.0, 0.0, 1.0};
      if (front) {
        TSY_ASK(TSUVHelperGetFrontUVQ, uvHelper, &hostPosition, &uvq);
      } else {
        TSY_ASK(TSUVHelperGetBackUVQ, uvHelper, &hostPosition, &uvq);
      }
      uvs[k] = PlainUV(uvq.u, uvq.v, uvq.q);
    }
    bool edgeSmooth = false;
    TSY_ASK(TSEdgeGetSmooth, edges[i], &edgeSmooth);

    points[k] = TransformPoint(position);
    if (withNormals) normals[k] = normal;
    onOutline[k] = 1;
    smooth[k] = edgeSmooth;
  }
  if (WriterSmoothsNormals()) {
    if (!smoothVertexNormals) {
      std::fill(smooth.begin(), smooth.end(), 0);
    } else if (reversed && n > 1) {
      // Entry k is the edge visited with corner k, which in reversed order
      // arrives at it; the side leaving corner k is the next entry's.
      std::rotate(smooth.begin(), smooth.begin() + 1, smooth.end());
    }
  }

  bool convex = false;
  if (!complex) {
    bool answer = false;
    TSY_ASK(TSFaceIsComplex, face, &answer);
    complex = answer;
  }
  if (!*complex && n == 3) {
    // A triangle turns the same way at every corner (or, degenerate, turns
    // at none): convex without asking.
    convex = true;
  } else if (!*complex) {
    // Without a loop (its query failed, and was counted) there is nothing to ask.
    bool loopConvex = false;
    if (loop != nullptr && TSY_ASK(TSLoopIsConvex, loop, &loopConvex) == TS_OK) convex = loopConvex;
  }
  collector.AddFace(key, front, convex, points, uvs, normals, onOutline, smooth,
                    VisibleFlag(element.hidden, element.layer), appearanceName, 1, 1, piecesBothSides);
}

void CTsyExporter::ExportFaceTriangles(TSFaceRef face, const CTsyElementState& element, const Vector3d& faceNormal,
                                       TSUVHelperRef uvHelper, bool withUVs, const ostra_ustring& materialName,
                                       bool reversed, bool front, const ostra_ustring& appearanceName) {
  ostra_ustring key;
  if (!GroupingKey(geometryGroupingMode, [&] { return LayerName(element.layer); }, materialName, key)) {
    return;
  }

  MeshHelperGuard mesh;
  std::size_t triangleCount = 0;
  std::size_t vertexCount = 0;
  if (TSY_ASK(TSMeshHelperCreateWithUVHelper, &mesh.mesh, face, uvHelper) != TS_OK || mesh.mesh == nullptr ||
      TSY_ASK(TSMeshHelperGetNumTriangles, mesh.mesh, &triangleCount) != TS_OK ||
      TSY_ASK(TSMeshHelperGetNumVertices, mesh.mesh, &vertexCount) != TS_OK || vertexCount == 0) {
    return;
  }
  std::vector<TSPoint3D> hostVertices, stq;
  std::vector<std::size_t> indices;
  const auto readVertices = [&](std::size_t len, TSPoint3D* items, std::size_t* count) {
    return TSY_ASK(TSMeshHelperGetVertices, mesh.mesh, len, items, count);
  };
  const auto readIndices = [&](std::size_t len, std::size_t* items, std::size_t* count) {
    return TSY_ASK(TSMeshHelperGetVertexIndices, mesh.mesh, len, items, count);
  };
  const auto readCoords = [&](std::size_t len, TSPoint3D* items, std::size_t* count) {
    return front ? TSY_ASK(TSMeshHelperGetFrontSTQCoords, mesh.mesh, len, items, count)
                 : TSY_ASK(TSMeshHelperGetBackSTQCoords, mesh.mesh, len, items, count);
  };
  if (triangleCount > std::numeric_limits<std::size_t>::max() / 3 ||
      !ReadExactly(vertexCount, hostVertices, readVertices) ||
      !ReadExactly(3 * triangleCount, indices, readIndices) || !ReadExactly(vertexCount, stq, readCoords)) {
    return;
  }
  // An index outside the vertex list is a broken mesh: no pieces.
  for (std::size_t index : indices) {
    if (index >= vertexCount) return;
  }
  std::vector<Point3d> positions(vertexCount);
  for (std::size_t i = 0; i < vertexCount; ++i) positions[i] = HostPoint(hostVertices[i]);

  // Outline flags of every triangle side: the first face edge whose line
  // holds both ends decides it.
  std::vector<Line> lines;
  std::vector<std::uint8_t> lineSmooth;
  bool anySmooth = false;
  {
    std::vector<TSEdgeRef> edges;
    FetchHostList(edges, std::bind_front(TSY_QUERY(TSFaceGetNumEdges), face),
                  std::bind_front(TSY_QUERY(TSFaceGetEdges), face));
    lines.reserve(edges.size());
    lineSmooth.reserve(edges.size());
    for (TSEdgeRef edge : edges) {
      bool smooth = false;
      TSY_ASK(TSEdgeGetSmooth, edge, &smooth);
      anySmooth = anySmooth || smooth;
      lineSmooth.push_back(smooth ? 1 : 0);
      TSVertexRef start = nullptr;
      TSVertexRef end = nullptr;
      TSY_ASK(TSEdgeGetStartVertex, edge, &start);
      TSY_ASK(TSEdgeGetEndVertex, edge, &end);
      const Point3d a = VertexPosition(start);
      const Point3d b = VertexPosition(end);
      lines.push_back(Line{a, ostra::utils::Direction(a, b)});
    }
  }
  const std::size_t sideCount = 3 * triangleCount;
  std::vector<Point3d> sideStart(sideCount), sideEnd(sideCount);
  const auto corner = [&](std::size_t t, std::size_t k) {
    return indices[3 * t + (reversed ? 2 - k : k)];
  };
  for (std::size_t t = 0; t < triangleCount; ++t) {
    for (std::size_t k = 0; k < 3; ++k) {
      sideStart[3 * t + k] = positions[corner(t, k)];
      sideEnd[3 * t + k] = positions[corner(t, (k + 1) % 3)];
    }
  }
  std::vector<std::uint32_t> sideLine;
  CTsySideLineMatcher matcher;
  matcher.Match(sideStart, sideEnd, lines, sideLine);

  // A writer that ignores normals gets pieces without them.
  const bool withNormals = WantsVertexNormals();
  const Vector3d normal = withNormals ? FinishNormal(faceNormal, CurrentTransform(), front, convertToYUp) : Vector3d{};
  const bool smoothSides = smoothVertexNormals || !WriterSmoothsNormals();

  const bool visible = VisibleFlag(element.hidden, element.layer);
  const std::uint32_t pieceCount = static_cast<std::uint32_t>(triangleCount);
  // Lists reused from triangle to triangle; the collector copies them.
  CTsyPieceScratch& scratch = pieceScratch;
  CTsyGeometryCollector::PointList& points = scratch.points;
  CTsyGeometryCollector::PointList& uvs = scratch.uvs;
  CTsyGeometryCollector::VectorList& normals = scratch.normals;
  CTsyGeometryCollector::FlagList& onOutline = scratch.onOutline;
  CTsyGeometryCollector::FlagList& smooth = scratch.smooth;
  points.resize(3);
  uvs.resize(withUVs ? 3 : 0);
  normals.resize(withNormals ? 3 : 0);
  onOutline.resize(3);
  smooth.resize(3);
  for (std::size_t t = 0; t < triangleCount; ++t) {
    for (std::size_t k = 0; k < 3; ++k) {
      const std::size_t i = corner(t, k);
      points[k] = TransformPoint(positions[i]);
      if (withUVs) uvs[k] = PlainUV(stq[i].x, stq[i].y, stq[i].z);
      if (withNormals) normals[k] = normal;
      const std::uint32_t line = sideLine[3 * t + k];
      onOutline[k] = line != CTsySideLineMatcher::kNone;
      smooth[k] = smoothSides && (onOutline[k] ? lineSmooth[line] != 0 : anySmooth);
    }
    collector.AddFace(key, front, true, points, uvs, normals, onOutline, smooth, visible, appearanceName, pieceCount,
                      static_cast<std::uint32_t>(t + 1), piecesBothSides);
  }
}

void CTsyExporter::ExportImageSide(TSImageRef image, const ostra_ustring& materialName, bool reversed, bool front,
                                   const ostra_ustring& appearanceName) {
  TSDrawingElementRef element = nullptr;
  TSY_ASK(TSImageToDrawingElement, image, &element);
  ostra_ustring key;
  if (!GroupingKey(geometryGroupingMode, [&] { return LayerName(ElementLayer(element)); }, materialName, key)) {
    return;
  }

  Transformation imageTransform;
  TSTransformation hostTransform;
  if (TSY_ASK(TSImageGetTransform, image, &hostTransform) == TS_OK) {
    imageTransform = Transformation::FromHost(hostTransform.values);
  }
  // The image's own scaling is dropped: its size comes from its dimensions.
  // An axis squashed to nothing keeps its (zero) scale rather than becoming
  // infinite.
  const auto inverseScale = [](double s) { return (s != 0.0 && std::isfinite(s)) ? 1.0 / s : 1.0; };
  const Transformation unscale = Transformation::Scale(
      inverseScale(imageTransform.XScale()), inverseScale(imageTransform.YScale()),
      inverseScale(imageTransform.ZScale()));
  const Transformation m = CurrentTransform() * imageTransform * unscale;
  if (m.Determinant() < 0.0) reversed = !reversed;

  double width = 0.0;
  double height = 0.0;
  if (TSY_ASK(TSImageGetDimensions, image, &width, &height) != TS_OK) width = height = 0.0;

  const auto output = [this](const Vector3d& v) { return convertToYUp ? Vector3d{v.x, v.z, -v.y} : v; };
  Vector3d normal = m.ApplyToVector(Vector3d{0.0, 0.0, 1.0});
  if (!front) normal = -normal;
  normal = output(normal);
  Point3d corners[4] = {output(m.ApplyToPoint({0.0, 0.0, 0.0})), output(m.ApplyToPoint({width, 0.0, 0.0})),
                        output(m.ApplyToPoint({width, height, 0.0})), output(m.ApplyToPoint({0.0, height, 0.0}))};
  Point3d uvs[4] = {{0.0, 0.0, 1.0}, {1.0, 0.0, 1.0}, {1.0, 1.0, 1.0}, {0.0, 1.0, 1.0}};
  if (reversed) {
    std::swap(corners[1], corners[3]);
    std::swap(uvs[1], uvs[3]);
  }

  const bool visible = VisibleFlag(element);
  const auto addPiece = [&](std::initializer_list<int> slots, const CTsyGeometryCollector::FlagList& onOutline,
                            std::uint32_t count, std::uint32_t number) {
    CTsyGeometryCollector::PointList points, coords;
    for (int slot : slots) {
      points.push_back(corners[slot]);
      coords.push_back(uvs[slot]);
    }
    CTsyGeometryCollector::VectorList normals(points.size(), normal);
    CTsyGeometryCollector::FlagList smooth(points.size(), false);
    collector.AddFace(key, front, true, std::move(points), std::move(coords), std::move(normals), onOutline,
                      std::move(smooth), visible, appearanceName, count, number, piecesBothSides);
  };
  if (!triangulateAllFaces) {
    addPiece({0, 1, 2, 3}, {true, true, true, true}, 1, 1);
  } else {
    addPiece({0, 1, 3}, {true, false, true}, 2, 1);
    addPiece({2, 3, 1}, {true, false, true}, 2, 2);
  }
}
