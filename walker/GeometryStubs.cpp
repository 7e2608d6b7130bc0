// Placeholder bodies for the walker's geometry parts (materials, cameras,
// faces, edges, textures) until their own files exist. Each block is compiled
// only while walker/<Part>.cpp is missing (see walker/CMakeLists.txt), so a
// part's real file replaces its block here without editing this file; re-run
// cmake after adding one. These bodies export no geometry.
#include "walker/TsyExporter.h"

using ostra::utils::Point3d;
using ostra::utils::Transformation;
using ostra::utils::Vector3d;

#if TSY_STUB_Materials
// Gives every material an empty name.
ostra_ustring CTsyExporter::MaterialName(TSMaterialRef) { return {}; }
// Each Push here answers false and pushes nothing, so callers that pop only after a true answer
// leave materialStack as it was.
bool CTsyExporter::PushEntityMaterial(TSDrawingElementRef, TSEntityRef) { return false; }
bool CTsyExporter::PushLayerMaterial(TSLayerRef) { return false; }
bool CTsyExporter::PushFaceMaterial(TSFaceRef, bool) { return false; }
bool CTsyExporter::PushImageMaterial(TSImageRef) { return false; }
// PushMaterial and PopMaterial work on the top of materialStack; PopMaterial needs a non-empty
// stack.
void CTsyExporter::PushMaterial(const CTsyMaterialRecord& record) { materialStack.push_back(record); }
void CTsyExporter::PopMaterial() { materialStack.pop_back(); }
// Builds a record carrying `name`, a null material and otherwise fixed field values.
CTsyMaterialRecord CTsyExporter::FallbackRecord(const ostra_ustring& name) const {
  return CTsyMaterialRecord{1, name, nullptr, 0, 1};
}
// Returns the index of the top record, e.g. 2 for a stack of three, or nullopt when the stack is
// empty.
std::optional<std::size_t> CTsyExporter::FindCurrentMaterial() const {
  if (materialStack.empty()) return std::nullopt;
  return materialStack.size() - 1;
}
// Registers nothing and returns the record's own name as the appearance.
ostra_ustring CTsyExporter::RegisterMaterial(const CTsyMaterialRecord& record) { return record.name; }
void CTsyExporter::WriteMaterial(TSMaterialRef, const ostra_ustring&, const ostra_ustring&) {}
void CTsyExporter::WriteSpecialColor(const ostra_ustring&, const ostra_ustring&) {}
// Answers TS_ERROR_NO_VALUE, the host's "nothing there" result, and leaves the out-parameter
// untouched.
TSResult CTsyExporter::EdgeColorMaterial(TSEdgeRef, TSMaterialRef&) { return TS_ERROR_NO_VALUE; }
// Every edge is taken as inheriting its material.
bool CTsyExporter::EdgeInheritsMaterial(TSEdgeRef) { return true; }
#endif

#if TSY_STUB_Cameras
void CTsyExporter::WriteCameras() {}
void CTsyExporter::WriteCameraViewpoint(TSCameraRef, const ostra_ustring&) {}
#endif

#if TSY_STUB_Faces
// Returns before StepProgress for a face skipped as hidden, so progress advances only for shown
// faces.
void CTsyExporter::ExportFace(TSFaceRef face) {
  TSDrawingElementRef element = nullptr;
  TSFaceToDrawingElement(face, &element);
  if (skipHiddenEntities && !IsShown(element)) return;
  StepProgress();
}
void CTsyExporter::ExportFaceSide(TSFaceRef, bool, bool, bool) {}
void CTsyExporter::ExportFaceOutline(TSFaceRef, const ostra_ustring&, TSUVHelperRef, bool, bool,
                                     const ostra_ustring&) {}
void CTsyExporter::ExportFaceTriangles(TSFaceRef, TSUVHelperRef, const ostra_ustring&, bool, bool,
                                       const ostra_ustring&) {}
Vector3d CTsyExporter::ComputeVertexNormal(TSVertexRef, TSFaceRef, const Transformation&, bool) {
  return {};
}
Vector3d CTsyExporter::ComputeVertexNormal(const Point3d&, TSFaceRef, const Transformation&, bool) {
  return {};
}
void CTsyExporter::ExportImageSide(TSImageRef, const ostra_ustring&, bool, bool,
                                   const ostra_ustring&) {}
// Applies only the current transform; convertToYUp is not consulted here.
Point3d CTsyExporter::TransformPoint(const Point3d& point) const {
  return CurrentTransform().ApplyToPoint(point);
}
#endif

#if TSY_STUB_Edges
// Progress advances only for edges that IsEdgeExported accepts.
void CTsyExporter::ExportEdge(TSEdgeRef edge) {
  if (IsEdgeExported(edge)) StepProgress();
}
// Rejects an edge only while skipHiddenEntities is set and its element is not visible; otherwise
// every edge passes.
bool CTsyExporter::IsEdgeExported(TSEdgeRef edge) {
  TSDrawingElementRef element = nullptr;
  TSEdgeToDrawingElement(edge, &element);
  return !(skipHiddenEntities && !VisibleFlag(element));
}
bool CTsyExporter::FindEdgeColorMaterial(TSEdgeRef) { return false; }
#endif

#if TSY_STUB_Textures
void CTsyExporter::LoadTextures() {}
ostra_ustring CTsyExporter::WriteTextureFile(const CTsyMaterialRecord&, const ostra_ustring&) {
  return {};
}
ostra_ustring CTsyExporter::TextureFileName(const CTsyMaterialRecord&, const ostra_ustring&) {
  return {};
}
// Puts the whole path in the middle slot with the other two empty, e.g. "a/b.png" gives {"",
// "a/b.png", ""}.
CTsyPathParts CTsyExporter::SplitPath(const ostra_ustring& path) { return {{}, path, {}}; }
#endif
