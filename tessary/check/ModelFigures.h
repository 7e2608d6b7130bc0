// The figures an export of a model should show, worked out from the model
// itself through the host's API: the faces as the host triangulates them,
// their area per side, their box, the exported edges and their length.
#pragma once

#include <cstdint>
#include <string>

#include "DocumentFigures.h"

namespace tessary::check {

// The export options that change what a document shows.
struct ExportSettings {
  bool doubleSided = true;     // the back of every face too
  bool edges = true;           // the edges that are drawn
  bool vrmlOrientation = false;  // the model turned y-up, as the document's root Transform turns it
};

struct ModelFigures {
  std::uint64_t triangles = 0;  // per side
  double frontArea = 0;
  double backArea = 0;           // the front's again when both sides are exported, else 0
  // The sum of the triangles' perimeters, per side: how far the area may
  // move when every corner moves a little.
  double perimeters = 0;
  Box box;                        // the triangles' corners and the edges' ends, in the document's frame
  std::uint64_t segments = 0;
  double lineLength = 0;
  // Faces the host could not triangulate: none in a sound model.
  std::uint64_t untriangulated = 0;
};

// Loads the model at `path` and measures what an export with `settings`
// shows of it: the entities that are not hidden and whose layers are
// visible, every component instance at its place. False, with the reason
// in `error`, when the model cannot be loaded.
bool MeasureModel(const std::string& path, const ExportSettings& settings, ModelFigures& figures,
                  std::string& error);

}  // namespace tessary::check
