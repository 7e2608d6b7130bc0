// The walker options an export run fixes: the same for every run, whatever
// the user chose. The run and the tests that stand in for it set them here.
#pragma once

#include "walker/TsyExporter.h"

inline void SetFixedOptions(CTsyExporter& walker) {
  walker.SetConvertToYUp(false);
  walker.SetReservedFlag(false);
  walker.SetTriangulateAllFaces(false);
  walker.SetUnits(1);  // inches
  walker.SetGeometryGroupingMode(0);  // keep the hierarchy
  walker.SetBackFaceMode(0);
  walker.SetExportLooseEdgesOnly(false);
  walker.SetSkipHiddenEntities(true);
  walker.SetSmoothVertexNormals(true);
  walker.SetNeverTriangulateFaces(false);
  walker.SetUseComponentInstancing(true);
  walker.SetDefineComponentsInPlace(true);
  walker.SetWriteTransforms(true);
}
