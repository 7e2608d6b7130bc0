#include "collector/GeometryCollector.h"

#include <utility>

#include "collector/ConnectionGraph.h"
#include "support/Progress.h"
#include "vrml/TsyFile.h"

using ostra::utils::IProgressCallback;

// Items.

void CTsyGeometryCollector::CTsyFace::Sort(std::vector<CTsyGeometry*>& faces, std::vector<CTsyGeometry*>&) {
  faces.push_back(this);
}

void CTsyGeometryCollector::CTsyFace::AddToGraph(std::uint32_t item, CTsyConnectionGraph& graph) const {
  graph.AddPolygon(item, points);
}

void CTsyGeometryCollector::CTsyFace::Write(CTsyFile& writer, IProgressCallback* progress) const {
  writer.WriteFace(front, convex, points, uvs, normals, edgeOnOutline, edgeSmooth, visible, appearanceName,
                   pieceCount, pieceNumber);
  if (progress != nullptr && front && pieceNumber == 1) progress->Step();
}

void CTsyGeometryCollector::CTsyEdge::Sort(std::vector<CTsyGeometry*>&, std::vector<CTsyGeometry*>& edges) {
  edges.push_back(this);
}

void CTsyGeometryCollector::CTsyEdge::AddToGraph(std::uint32_t item, CTsyConnectionGraph& graph) const {
  graph.AddSegment(item, start, end);
}

void CTsyGeometryCollector::CTsyEdge::Write(CTsyFile& writer, IProgressCallback* progress) const {
  writer.WriteEdge(start, end, visible, appearanceName);
  if (progress != nullptr) progress->Step();
}

// Collector.

CTsyGeometryCollector::CTsyGeometryCollector() = default;

CTsyGeometryCollector::~CTsyGeometryCollector() = default;

void CTsyGeometryCollector::AddFace(const ostra_ustring& key, bool front, bool convex, PointList points,
                                    PointList uvs, VectorList normals, FlagList edgeOnOutline,
                                    FlagList edgeSmooth, bool visible, const ostra_ustring& appearanceName,
                                    std::uint32_t pieceCount, std::uint32_t pieceNumber) {
  auto face = std::make_unique<CTsyFace>();
  face->front = front;
  face->convex = convex;
  face->points = std::move(points);
  face->uvs = std::move(uvs);
  face->normals = std::move(normals);
  face->edgeOnOutline = std::move(edgeOnOutline);
  face->edgeSmooth = std::move(edgeSmooth);
  face->visible = visible;
  face->appearanceName = appearanceName;
  face->pieceCount = pieceCount;
  face->pieceNumber = pieceNumber;
  buckets[key].push_back(std::move(face));
}

void CTsyGeometryCollector::AddEdge(const ostra_ustring& key, const Point& start, const Point& end, bool visible,
                                    const ostra_ustring& appearanceName) {
  auto edge = std::make_unique<CTsyEdge>();
  edge->start = start;
  edge->end = end;
  edge->visible = visible;
  edge->appearanceName = appearanceName;
  buckets[key].push_back(std::move(edge));
}

void CTsyGeometryCollector::Clear() noexcept { buckets.clear(); }

bool CTsyGeometryCollector::IsCancelled() const { return progress != nullptr && progress->IsCancelled(); }

void CTsyGeometryCollector::WriteAll(CTsyFile& writer, bool merge) {
  // Buckets leave the collector before they are written, so a writer or
  // callback that throws cannot leave half-written items behind for a later
  // flush.
  std::map<ostra_ustring, Bucket> pending;
  pending.swap(buckets);
  for (auto& [key, items] : pending) WriteBucket(writer, key, items, merge);
}

void CTsyGeometryCollector::WriteBucket(CTsyFile& writer, const ostra_ustring& key, Bucket& items, bool merge) {
  if (items.empty()) return;
  const bool grouped = !key.empty() && writer.BeginGroup(key, nullptr, true);
  if (!merge) {
    for (auto& item : items) {
      if (!IsCancelled()) item->Write(writer, progress);
      item.reset();
    }
  } else {
    std::vector<CTsyGeometry*> faces;
    std::vector<CTsyGeometry*> edges;
    for (auto& item : items) item->Sort(faces, edges);
    {
      CTsyEdgeConnectionGraph graph(static_cast<std::uint32_t>(faces.size()));
      WriteConnectedSets(writer, faces, graph);
    }
    {
      CTsyVertexConnectionGraph graph(static_cast<std::uint32_t>(edges.size()));
      WriteConnectedSets(writer, edges, graph);
    }
  }
  items.clear();
  if (grouped) writer.EndGroup();
}

void CTsyGeometryCollector::WriteConnectedSets(CTsyFile& writer, const std::vector<CTsyGeometry*>& items,
                                               CTsyConnectionGraph& graph) {
  for (std::uint32_t i = 0; i < items.size(); ++i) items[i]->AddToGraph(i, graph);
  graph.Finish();
  std::vector<std::uint32_t> set;
  while (graph.NextConnectedSet(set)) {
    writer.BeginGeometryGroup();
    for (const std::uint32_t i : set) {
      if (!IsCancelled()) items[i]->Write(writer, progress);
    }
    writer.EndGeometryGroup();
  }
}
