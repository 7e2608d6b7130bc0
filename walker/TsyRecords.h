// Entries of the walker's material and layer stacks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/TessaryAPI.h"
#include "support/UString.h"

// One entry of the material stack: which material a piece of geometry takes.
struct CTsyMaterialRecord {
  // 1 for every record that is pushed.
  std::uint8_t isSet = 0;
  // Host material name, layer name, image file path or special colour name.
  ostra_ustring name;
  // Host material; null for images and special colours.
  TSMaterialRef material = nullptr;
  // Host texture writer id; 0 when untextured.
  std::int32_t textureId = 0;
  // 1 for records pushed by groups and instances and for fallback records.
  std::uint8_t isDefault = 0;
};

// One entry of the layer stack: the layer of an enclosing group or instance
// (or, briefly, of the entity whose visible flag is being worked out).
struct CTsyLayerRecord {
  // Host layer name; empty when the entity has no layer.
  ostra_ustring name;
  // TSLayerGetVisibility; true when the call fails.
  bool visible = true;
  // Index in the stack of the nearest record at or below this one whose name
  // is not "Layer0", or kNone when there is none. Kept by PushLayer so that
  // the effective layer is found without scanning the stack.
  std::size_t effective = kNone;

  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
};
