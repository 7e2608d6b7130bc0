// The colours a file gives its faces or vertices, turned into materials.
#pragma once

#include "ModelStore.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tessary {

// The most materials the colours of one model make: a scan with more
// colours has them merged (see ApplyFaceColours).
inline constexpr std::size_t kMaxColourMaterials = 4096;

// What the geometry builder found of the colours, face by face.
struct FaceColourRecord {
  // Per model face: 0 for none, else kColoured | red << 16 | green << 8 |
  // blue, the colour the face shows (its material's colour multiplied in).
  static constexpr std::uint32_t kColoured = 0x01000000u;
  std::vector<std::uint32_t> colour;
  std::uint64_t fromVertices = 0;  // faces coloured by their corners
  std::uint64_t averaged = 0;      // of those, faces whose corners differ
  std::uint64_t fromFaces = 0;     // faces coloured by a colour of their own
  std::uint64_t textured = 0;      // faces whose colour was left out for their texture
  std::uint64_t translucent = 0;   // faces whose colour's alpha was left out
};

// Gives each coloured face (both sides) a material of its colour: faces of
// one colour and one material share it. It is named "Colour rrggbb" (after
// the material it replaces: "<name> rrggbb") and keeps the replaced
// material's opacity. When the faces have more colours than
// kMaxColourMaterials, they are merged on the finest grid of equal steps
// per channel (255 steps down to 1) whose cells they take no more than
// that many of, each material taking the mean colour of its faces. Appends to `notes` what was
// done, with the largest difference of a face's channel from its
// material's. The record's colours are used up (the time it takes grows
// with the faces and the distinct colours).
void ApplyFaceColours(Model& model, FaceColourRecord& record, std::vector<std::string>& notes);

}  // namespace tessary
