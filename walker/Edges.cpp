// Edges: which edges are exported, their colour by the model's edge colour
// mode, and their segments in the collector.
#include "support/TsyStats.h"
#include "walker/TsyExporter.h"

using ostra::utils::Point3d;
using ostra::utils::Vector3d;

namespace {

enum EdgeColorModes : std::int32_t { kByMaterial = 0, kForeground = 1, kByAxis = 2 };
// Indices into specialColorNames.
enum SpecialColors : std::size_t { kForegroundColor = 2, kRed = 3, kGreen = 4, kBlue = 5 };

Point3d VertexPosition(TSVertexRef vertex) {
  TSPoint3D position{0.0, 0.0, 0.0};
  if (vertex != nullptr) TSVertexGetPosition(vertex, &position);
  return {position.x, position.y, position.z};
}

}  // namespace

bool CTsyExporter::IsEdgeExported(TSEdgeRef edge) {
  // The kind of edge first: most edges of a mesh are smooth and go no
  // further.
  std::size_t faceCount = 0;
  if (TSEdgeGetNumFaces(edge, &faceCount) != TS_OK) faceCount = 0;
  const bool loose = faceCount == 0;
  if (exportLooseEdgesOnly && !loose) return false;
  if (!loose) {
    bool smooth = false;
    bool soft = false;
    TSEdgeGetSmooth(edge, &smooth);
    TSEdgeGetSoft(edge, &soft);
    if (smooth || soft) return false;
  }
  if (!skipHiddenEntities) return true;
  TSDrawingElementRef element = nullptr;
  TSEdgeToDrawingElement(edge, &element);
  return VisibleFlag(element);
}

bool CTsyExporter::FindEdgeColorMaterial(TSEdgeRef edge) {
  TSMaterialRef material = nullptr;
  if (EdgeColorMaterial(edge, material) != TS_OK || material == nullptr) return false;
  PushMaterial(CTsyMaterialRecord{1, MaterialName(material), material, 0, 0});
  return true;
}

void CTsyExporter::ExportEdge(TSEdgeRef edge) {
  if (!IsEdgeExported(edge)) return;

  TSVertexRef startVertex = nullptr;
  TSVertexRef endVertex = nullptr;
  TSEdgeGetStartVertex(edge, &startVertex);
  TSEdgeGetEndVertex(edge, &endVertex);
  const Point3d start = TransformPoint(VertexPosition(startVertex));
  const Point3d end = TransformPoint(VertexPosition(endVertex));

  TSDrawingElementRef element = nullptr;
  TSEdgeToDrawingElement(edge, &element);

  ostra_ustring appearance;
  if (edgeColorMode == kByMaterial || edgeColorMode == kForeground || edgeColorMode == kByAxis) {
    bool pushed = false;
    if (edgeColorMode == kByMaterial) {
      pushed = colorByLayer ? PushLayerMaterial(ElementLayer(element)) : FindEdgeColorMaterial(edge);
    } else {
      std::size_t color = kForegroundColor;
      if (edgeColorMode == kByAxis) {
        static const Vector3d kAxes[3] = {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}};
        const Vector3d direction = ostra::utils::Direction(start, end);
        for (std::size_t axis = 0; axis < 3; ++axis) {
          if (ostra::utils::EqualOrOpposite(direction, kAxes[axis])) {
            color = kRed + axis;
            break;
          }
        }
      }
      PushMaterial(CTsyMaterialRecord{1, specialColorNames[color], nullptr, 0, 0});
      pushed = true;
    }
    const std::optional<std::size_t> current = FindCurrentMaterial();
    const CTsyMaterialRecord record =
        current ? materialStack[*current] : FallbackRecord(specialColorNames[kForegroundColor]);
    if (pushed) PopMaterial();
    appearance = RegisterMaterial(record);
  }

  const bool visible = VisibleFlag(element);
  switch (geometryGroupingMode) {
    case 0:
    case 3:
      collector.AddEdge(ostra_ustring(), start, end, visible, appearance);
      break;
    case 1:
      collector.AddEdge(LayerName(ElementLayer(element)), start, end, visible, appearance);
      break;
    case 2:
      collector.AddEdge(appearance, start, end, visible, appearance);
      break;
    default:
      break;
  }
  StepProgress();
  if (stats != nullptr) ++stats->edges;
}
