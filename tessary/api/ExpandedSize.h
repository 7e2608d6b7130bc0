// The size of a model as an export meets it: every component instance
// expanded into its definition's contents.
#pragma once

#include "ModelStore.h"

#include <cstdint>

namespace tessary {

// Faces, images and edges of the model, counted through every group and
// component instance, saturating at UINT64_MAX. Linear in the model: each
// entity list is counted once. The model's lists must not contain
// themselves (the loaders refuse such models).
std::uint64_t ExpandedFacesAndEdges(const Model& model);

}  // namespace tessary
