// Edges: which edges are exported, their colour by the model's edge colour
// mode, and their segments in the collector.
#include "support/TsyStats.h"
#include "walker/HostQuery.h"
#include "walker/TsyExporter.h"

using ostra::utils::Point3d;
using ostra::utils::Vector3d;

namespace {

enum EdgeColorModes : std::int32_t { kByMaterial = 0, kForeground = 1, kByAxis = 2 };
// Indices into specialColorNames.
enum SpecialColors : std::size_t { kForegroundColor = 2, kRed = 3, kGreen = 4, kBlue = 5 };

Point3d VertexPosition(TSVertexRef vertex) {
  TSPoint3D position{0.0, 0.0, 0.0};
  if (vertex != nullptr) TSY_ASK(TSVertexGetPosition, vertex, &position);
  return {position.x, position.y, position.z};
}

}  // namespace

bool CTsyExporter::IsEdgeKindExported(TSEdgeRef edge) {
  // Most edges of a mesh are smooth: two questions settle them. A smooth or
  // soft edge is drawn only when loose; so is any edge with loose edges
  // only. The faces are counted only where that decides.
  bool smooth = false;
  bool soft = false;
  TSY_ASK(TSEdgeGetSmooth, edge, &smooth);
  if (!smooth) TSY_ASK(TSEdgeGetSoft, edge, &soft);
  if (!smooth && !soft && !exportLooseEdgesOnly) return true;
  std::size_t faceCount = 0;
  if (TSY_ASK(TSEdgeGetNumFaces, edge, &faceCount) != TS_OK) faceCount = 0;
  return faceCount == 0;
}

bool CTsyExporter::EdgeColorRecord(TSEdgeRef edge, CTsyMaterialRecord& record) {
  TSMaterialRef material = nullptr;
  if (EdgeColorMaterial(edge, material) != TS_OK || material == nullptr) return false;
  record.isSet = 1;
  record.name = CachedMaterialName(material);
  record.material = material;
  record.textureId = 0;
  record.isDefault = 0;
  return true;
}

bool CTsyExporter::FindEdgeColorMaterial(TSEdgeRef edge) {
  CTsyMaterialRecord record;
  if (!EdgeColorRecord(edge, record)) return false;
  PushMaterial(record);
  return true;
}

void CTsyExporter::ExportEdge(TSEdgeRef edge, const CTsyElementState* known) {
  if (!IsEdgeKindExported(edge)) return;
  const CTsyElementState element = known != nullptr ? *known : ReadEdgeElement(edge);
  const bool visible = VisibleFlag(element.hidden, element.layer);
  if (skipHiddenEntities && !visible) return;

  TSVertexRef startVertex = nullptr;
  TSVertexRef endVertex = nullptr;
  TSY_ASK(TSEdgeGetStartVertex, edge, &startVertex);
  TSY_ASK(TSEdgeGetEndVertex, edge, &endVertex);
  const Point3d start = TransformPoint(VertexPosition(startVertex));
  const Point3d end = TransformPoint(VertexPosition(endVertex));

  static const ostra_ustring kEmpty;  // the key of grouping modes 0 and 3; no appearance
  const ostra_ustring* appearance = &kEmpty;
  if (edgeColorMode == kByMaterial || edgeColorMode == kForeground || edgeColorMode == kByAxis) {
    // The edge's own record is the current one while it would be pushed;
    // by layer, the layer's record goes through the stack, where "Layer0"
    // gives way to the records below it.
    const CTsyMaterialRecord* record = nullptr;
    if (edgeColorMode == kByMaterial && colorByLayer) {
      const bool pushed = PushLayerMaterial(element.layer);
      const std::optional<std::size_t> current = FindCurrentMaterial();
      edgeRecord = current ? materialStack[*current] : SpecialFallback(kForegroundColor);
      if (pushed) PopMaterial();
      record = &edgeRecord;
    } else if (edgeColorMode == kByMaterial) {
      if (EdgeColorRecord(edge, edgeRecord)) record = &edgeRecord;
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
      edgeRecord.isSet = 1;
      edgeRecord.name = specialColorNames[color];
      edgeRecord.material = nullptr;
      edgeRecord.textureId = 0;
      edgeRecord.isDefault = 0;
      record = &edgeRecord;
    }
    if (record == nullptr) {
      const std::optional<std::size_t> current = FindCurrentMaterial();
      record = current ? &materialStack[*current] : &SpecialFallback(kForegroundColor);
    }
    appearance = &RegisterMaterial(*record);
  }

  switch (geometryGroupingMode) {
    case 0:
    case 3:
      collector.AddEdge(kEmpty, start, end, visible, *appearance);
      break;
    case 1:
      collector.AddEdge(LayerName(element.layer), start, end, visible, *appearance);
      break;
    case 2:
      collector.AddEdge(*appearance, start, end, visible, *appearance);
      break;
    default:
      break;
  }
  StepProgress();
  if (stats != nullptr) ++stats->edges;
}
