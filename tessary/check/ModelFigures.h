// The figures an export of a model should show, worked out from the model
// itself through the host's API: the faces as the host triangulates them,
// their area per side, their box, the exported edges and their length.
#pragma once

#include <cstdint>
#include <string>

#include "DocumentFigures.h"

namespace tessary::check {

// The export options that change what a document shows. Double-sided
// faces do not: a face is seen from both sides either way, its back as a
// face set of its own (solid TRUE) or as the back of the front's (solid
// FALSE).
struct ExportSettings {
  bool edges = true;             // the edges that are drawn
  bool vrmlOrientation = false;  // the model turned y-up, as the document's root Transform turns it
  bool textures = true;          // texture images beside the document
  bool compact = false;          // the compact form: points rounded to what the model's size needs
};

struct ModelFigures {
  std::uint64_t triangles = 0;  // per side
  double frontArea = 0;
  double backArea = 0;           // the front's again: every face is seen from both sides
  // The sum of the triangles' perimeters, per side: how far the area may
  // move when every corner moves a little.
  double perimeters = 0;
  Box box;                        // the triangles' corners and the edges' ends, in the document's frame
  std::uint64_t segments = 0;
  double lineLength = 0;
  // The triangles' corners and the edges' ends, in the document's frame.
  std::vector<std::array<double, 3>> points;
  // Shown faces whose own material (either side) is a textured one.
  std::uint64_t texturedFaces = 0;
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
