// The caller-owned helper objects behind TSTextureWriterRef, TSUVHelperRef and
// TSMeshHelperRef, shared by the texture writer, UV helper and mesh helper
// calls.
#pragma once

#include "FaceUVMapping.h"
#include "ModelStore.h"
#include "TessaryAPI.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tessary {

// One distinct texture image and colourisation.
struct TextureEntry {
  std::string source;       // image file as found on disk (or as best guessed)
  std::optional<TSColor> tint;  // colourised textures: the material's colour
  double width = 1.0;       // model units covered by one repeat of the image
  double height = 1.0;
};

// Texture ids count from 1 in order of first load; 0 is "no texture".
// References are remembered by value, so a writer serves the models that
// stay loaded while it lives.
struct TextureWriterObject {
  static constexpr std::uint32_t kMagic = 0x54585752;  // "TXWR"
  std::uint32_t magic = kMagic;
  std::vector<TextureEntry> textures;                   // [id - 1]
  std::unordered_map<std::string, std::int32_t> byImage;  // source + tint -> id
  std::unordered_map<std::uintptr_t, std::int32_t> materials;  // material reference -> id
  std::unordered_map<std::uintptr_t, std::int32_t> entities;   // loaded entity -> id
  // The ids (front, back) of the loaded faces of a model slot, by face
  // index. Most faces have no texture: a byte per face tells the loaded
  // ones, and ids are kept per face only once one of them is not 0.
  class FaceIds {
   public:
    using Ids = std::array<std::int32_t, 2>;
    // Records the face's ids; `faceCount` is its model's.
    void Set(Index face, std::size_t faceCount, const Ids& ids) {
      if (loaded_.size() < faceCount) loaded_.resize(faceCount, 0);
      loaded_[face] = 1;
      if (ids_.empty() && ids == Ids{0, 0}) return;
      if (ids_.size() < faceCount) ids_.resize(faceCount, Ids{0, 0});
      ids_[face] = ids;
    }
    // False when the face was not loaded.
    bool Get(std::uint64_t face, Ids& ids) const {
      if (face >= loaded_.size() || loaded_[face] == 0) return false;
      ids = face < ids_.size() ? ids_[face] : Ids{0, 0};
      return true;
    }

   private:
    std::vector<std::uint8_t> loaded_;
    std::vector<Ids> ids_;
  };
  std::unordered_map<std::uint32_t, FaceIds> faces;
  // The face ids of a model slot, made empty when new; null from Find when
  // none. Faces are loaded and asked for a model at a time: the slot last
  // asked for is kept at hand (entries of `faces` are never removed).
  FaceIds& FacesOf(std::uint32_t slot) {
    if (lastFaces == nullptr || lastFacesSlot != slot) lastFaces = &faces[slot], lastFacesSlot = slot;
    return *lastFaces;
  }
  const FaceIds* FindFaces(std::uint32_t slot) {
    if (lastFaces == nullptr || lastFacesSlot != slot) {
      const auto it = faces.find(slot);
      if (it == faces.end()) return nullptr;
      lastFaces = &it->second, lastFacesSlot = slot;
    }
    return lastFaces;
  }

  // The id of a model material's texture, given a new id when first met
  // (register) or 0 when not yet known (look-up only). 0 for a material
  // without texture or kNone.
  std::int32_t IdForMaterial(const Model& model, Index material, bool registerNew);
  // The id of an image entity's picture, given a new id when first met.
  std::int32_t IdForImage(const Model& model, Index image);
  const TextureEntry* Entry(std::int32_t id) const;

 private:
  std::int32_t IdFor(TextureEntry entry);
  FaceIds* lastFaces = nullptr;
  std::uint32_t lastFacesSlot = 0;
};

struct UVHelperObject {
  static constexpr std::uint32_t kMagic = 0x55564850;  // "UVHP"
  std::uint32_t magic = kMagic;
  const Model* model = nullptr;
  Index face = kNone;
  std::optional<uv::CFaceUVMapping> front, back;
};

// The object behind a reference, or null when the reference is null or not
// such an object.
TextureWriterObject* AsTextureWriter(TSTextureWriterRef ref);
UVHelperObject* AsUVHelper(TSUVHelperRef ref);

// Appends one line to this thread's texture warnings (see
// TessaryStandInWarnings).
void AddWarning(const std::string& text);

// The query set by TessaryStandInSetCancelQuery; null for none.
int (*CancelQuery())(void);

}  // namespace tessary
