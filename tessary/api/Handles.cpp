/*
 * Keeps the table from model slots to loaded models, so that packed references can be turned back
 * into a model and an index. Registration hands out slots from 1 upward in rotation. From the
 * first use of the function-local registry, slot 0 holds its material pool. The Resolve functions
 * decode a reference, then check its kind and its index against the named model's arrays before
 * returning anything.
 */
#include "Handles.h"

#include <vector>

namespace tessary {

Model* gModelSlots[kSlotCount] = {};

namespace {

// Until the registry is first used the pool's slot is empty: a reference
// into the pool is refused then, as it would be by the empty pool.
struct Registry {
  Model** slots = gModelSlots;
  std::uint32_t next = 1;
  Model pool;
  Registry() {
    slots[kPoolSlot] = &pool;
    pool.slot = kPoolSlot;
  }
  // Cleared at static destruction, so a pool reference decoded afterwards finds an empty slot.
  ~Registry() { slots[kPoolSlot] = nullptr; }
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}
}  // namespace

std::uint32_t RegisterModel(Model* model) {
  Registry& r = TheRegistry();
  for (std::uint32_t tries = 0; tries < kSlotCount; ++tries) {
    std::uint32_t slot = r.next;
    // The cursor cycles through 1 to kSlotCount - 1: after slot 65535 the next try is slot 1. So
    // slot 0 is never handed out, and a freed slot is reused only once the cursor comes round to
    // it again.
    r.next = r.next + 1 == kSlotCount ? 1 : r.next + 1;
    if (slot != kPoolSlot && r.slots[slot] == nullptr) {
      r.slots[slot] = model;
      model->slot = slot;
      return slot;
    }
  }
  return kNone;
}

void UnregisterModel(std::uint32_t slot) {
  if (slot == kPoolSlot || slot >= kSlotCount) return;
  Registry& r = TheRegistry();
  // The model forgets its slot, so SlotOf then answers kNone for it.
  if (r.slots[slot]) r.slots[slot]->slot = kNone;
  r.slots[slot] = nullptr;
}

std::uint32_t SlotOf(const Model* model) { return model->slot; }

Model& Pool() { return TheRegistry().pool; }

void DropPool() {
  // Swapping with an empty vector frees the storage itself, not just the elements.
  std::vector<Material>().swap(TheRegistry().pool.materials);
}

bool ResolveFace(TSFaceRef face, const Model*& model, Index& index) {
  Decoded d = Decode(face);
  if (!d.model || d.kind != Kind::Face || d.index >= d.model->faces.size()) return false;
  model = d.model;
  index = static_cast<Index>(d.index);
  return true;
}

bool ResolveMaterial(TSMaterialRef material, const Model*& model, Index& index) {
  Decoded d = Decode(material);
  if (!d.model || d.kind != Kind::Material || d.index >= d.model->materials.size() ||
      d.model->materials[d.index].released)
    return false;
  // A released material keeps its index, but a reference to it no longer resolves.
  model = d.model;
  index = static_cast<Index>(d.index);
  return true;
}

bool ResolveEntity(TSEntityRef entity, const Model*& model, Kind& kind, Index& index) {
  Decoded d = Decode(entity);
  if (!d.model) return false;
  std::size_t size = 0;
  switch (d.kind) {
    case Kind::Group: size = d.model->groups.size(); break;
    case Kind::Instance: size = d.model->instances.size(); break;
    case Kind::Image: size = d.model->images.size(); break;
    case Kind::Layer: size = d.model->layers.size(); break;
    case Kind::Face: size = d.model->faces.size(); break;
    case Kind::Edge: size = d.model->edges.size(); break;
    default: return false;
  }
  if (d.index >= size) return false;
  model = d.model;
  kind = d.kind;
  index = static_cast<Index>(d.index);
  return true;
}

TSFaceRef FaceRef(const Model& model, Index face) {
  return MakeRef<TSFaceRef>(Kind::Face, SlotOf(&model), face);
}

TSEntityRef EntityRef(const Model& model, Kind kind, Index index) {
  return MakeRef<TSEntityRef>(kind, SlotOf(&model), index);
}

}  // namespace tessary
