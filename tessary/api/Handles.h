// References handed across the C interface. A model object's reference packs
// its kind, the slot of its model in the registry and its index, so that a
// stale or mistyped reference is refused instead of followed:
//
//   bits 0..5 kind (never 0, so a reference is never null)
//   bits 6..21 model slot
//   bits 22..63 index into the model's array
//
// Objects the caller owns (strings, typed values, helpers, texture writers)
// are plain heap objects behind their reference.
#pragma once

#include "ModelStore.h"

#include <cstdint>

namespace tessary {

static_assert(sizeof(void*) == 8, "references pack 64 bits");

enum class Kind : std::uint8_t {
  Entities = 1,
  Group,
  Instance,
  Definition,
  Face,
  Loop,
  Edge,
  Vertex,
  Image,
  Layer,
  Material,
  Texture,
  Camera,  // index 0: the model camera, i + 1: scene i's camera
  Scene,
  RenderingOptions,
  Dictionary,
  Model,  // index 0: the model itself
};

struct Decoded {
  Model* model = nullptr;
  Kind kind{};
  std::uint64_t index = 0;
};

// Slot 0 holds the materials made by TSMaterialCreate.
inline constexpr std::uint32_t kPoolSlot = 0;

// Registers a loaded model; returns its slot, or kNone when all slots are
// taken. The registry owns nothing: the caller deletes the model after
// UnregisterModel.
std::uint32_t RegisterModel(Model* model);
void UnregisterModel(std::uint32_t slot);
// The slot of a registered model, or kNone.
std::uint32_t SlotOf(const Model* model);
// The pool of created materials (slot 0). DropPool empties it.
Model& Pool();
void DropPool();

inline constexpr int kKindBits = 6;
inline constexpr int kSlotBits = 16;
inline constexpr std::uint32_t kSlotCount = 1u << kSlotBits;

// The registry's table of models by slot (empty slots are null). Read by
// Decode on every call into the library, so it is a plain array.
extern Model* gModelSlots[kSlotCount];

inline constexpr std::uint64_t kMaxIndex = (std::uint64_t(1) << (64 - kKindBits - kSlotBits)) - 1;

// The reference to an object; null when the index does not fit.
inline void* Encode(Kind kind, std::uint32_t slot, std::uint64_t index) {
  if (index > kMaxIndex) return nullptr;
  const std::uint64_t bits = std::uint64_t(kind) | (std::uint64_t(slot) << kKindBits) |
                             (index << (kKindBits + kSlotBits));
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(bits));
}

// The model slot a reference names, whether or not a model is there.
inline std::uint32_t SlotOfRef(const void* ref) {
  return static_cast<std::uint32_t>((reinterpret_cast<std::uintptr_t>(ref) >> kKindBits) &
                                    (kSlotCount - 1));
}

// Splits a reference; model is null when its slot is empty.
inline Decoded Decode(const void* ref) {
  const std::uint64_t bits = reinterpret_cast<std::uintptr_t>(ref);
  Decoded d;
  d.kind = static_cast<Kind>(bits & ((1u << kKindBits) - 1));
  d.index = bits >> (kKindBits + kSlotBits);
  if (ref != nullptr) d.model = gModelSlots[(bits >> kKindBits) & (kSlotCount - 1)];
  return d;
}

template <class Ref>
Ref MakeRef(Kind kind, std::uint32_t slot, std::uint64_t index) {
  return static_cast<Ref>(Encode(kind, slot, index));
}

// C++ access for the other parts of the library (mesh, UV, texture writer).
// Each gives the model and the index behind a reference of that kind, or
// false when the reference is null, stale or of another kind.
bool ResolveFace(TSFaceRef face, const Model*& model, Index& index);
bool ResolveMaterial(TSMaterialRef material, const Model*& model, Index& index);
// For an entity view: the model, the kind of the viewed object and its index.
bool ResolveEntity(TSEntityRef entity, const Model*& model, Kind& kind, Index& index);
TSFaceRef FaceRef(const Model& model, Index face);
TSEntityRef EntityRef(const Model& model, Kind kind, Index index);

}  // namespace tessary
