/*
 * Clears the export counters, with the VRML class resetting its base fields first, and holds the
 * process's one statistics object.
 */
#include "support/TsyStats.h"

void CTsyStats::Reset() {
  completed = false;
  groups = 0;
  instances = 0;
  definitions = 0;
  faces = 0;
  images = 0;
  edges = 0;
  cameras = 0;
  materials = 0;
  textures = 0;
  failedQueries = 0;
  firstFailedQuery = nullptr;
}

CTsyStats::~CTsyStats() = default;

void CVRMLStats::Reset() {
  CTsyStats::Reset();
  vrmlFaces = 0;
  vrmlEdges = 0;
  vrmlCameras = 0;
  vrmlMaterials = 0;
  vrmlTextures = 0;
}

CVRMLStats* GetVRMLStats() {
  // A function-local static, so every call returns the same object.
  static CVRMLStats stats;
  return &stats;
}
