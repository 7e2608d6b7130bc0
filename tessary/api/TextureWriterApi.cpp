// The texture writer calls: one texture id per distinct texture image and
// colourisation, looked up for entities and face sides, and written as an
// image file in the format its path names. No exception leaves these
// functions.
#include "Handles.h"
#include "HelperObjects.h"
#include "ModelFolder.h"
#include "TessaryAPI.h"
#include "TestPoint.h"
#include "TextureImage.h"

#include <filesystem>
#include <limits>
#include <new>
#include <string>

#include "tessary/text/Translate.h"

using namespace tessary;

namespace tessary {

namespace {

// Keeps a runaway export from growing the warning text without bound.
constexpr int kMaxWarningLines = 200;

// One per thread: the warning text, the lines it has taken, and the texture ids handed out by all
// writers of that thread since the last clear.
struct WarningLog {
  std::string text;
  int lines = 0;
  int textureIds = 0;  // handed out by any texture writer
};

WarningLog& Warnings() {
  thread_local WarningLog log;
  return log;
}

template <class Ref>
std::uintptr_t Key(Ref ref) {
  return reinterpret_cast<std::uintptr_t>(ref);
}

}  // namespace

// Keeps at most kMaxWarningLines warnings and then one notice: with lines at 200 the next call
// raises it to 201 and appends the notice instead, and later calls return at the first test until
// a clear.
void AddWarning(const std::string& text) {
  WarningLog& log = Warnings();
  if (log.lines > kMaxWarningLines) return;
  log.text += ++log.lines > kMaxWarningLines ? std::string(_("further texture warnings left out"))
                                             : text;
  log.text += '\n';
}

// The low-bit test comes first, so a tagged model reference is turned away without being read as
// an object; an untagged pointer is a writer only when its magic matches.
TextureWriterObject* AsTextureWriter(TSTextureWriterRef ref) {
  // Model references carry a kind in their low bits; heap objects do not.
  if (!ref || (reinterpret_cast<std::uintptr_t>(ref) & 7u) != 0) return nullptr;
  auto* w = reinterpret_cast<TextureWriterObject*>(ref);
  return w->magic == TextureWriterObject::kMagic ? w : nullptr;
}

// Ids are 1-based: id 1 is textures[0], and 0 or a negative id names nothing.
const TextureEntry* TextureWriterObject::Entry(std::int32_t id) const {
  if (id <= 0 || static_cast<std::size_t>(id) > textures.size()) return nullptr;
  return &textures[static_cast<std::size_t>(id) - 1];
}

std::int32_t TextureWriterObject::IdFor(TextureEntry entry) {
  // The key is the source path, with a NUL and the three tint bytes appended when tinted, so one
  // image under two tints gets two ids.
  std::string key = entry.source;
  if (entry.tint) {
    key += '\0';
    key += {static_cast<char>(entry.tint->red), static_cast<char>(entry.tint->green),
            static_cast<char>(entry.tint->blue)};
  }
  // The new slot holds 0 until it gets its id, the texture count after the push, so the first
  // texture is 1.
  auto [it, added] = byImage.try_emplace(std::move(key), 0);
  if (added) {
    // Ids must fit int32; at the limit the placeholder is removed again and 0, the no-texture id,
    // comes back.
    if (textures.size() >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
      byImage.erase(it);
      return 0;
    }
    textures.push_back(std::move(entry));
    it->second = static_cast<std::int32_t>(textures.size());
    ++Warnings().textureIds;
  }
  return it->second;
}

std::int32_t TextureWriterObject::IdForMaterial(const Model& model, Index material,
                                                bool registerNew) {
  // 0 for no material, an out-of-range one, a plain coloured material, or one without a valid
  // texture.
  if (material == kNone || material >= model.materials.size()) return 0;
  const Material& mat = model.materials[material];
  if (mat.type == TSMaterialType_Colored || mat.texture == kNone ||
      mat.texture >= model.textures.size()) {
    return 0;
  }
  // Memo keyed by the material's own reference, built from the model's slot and the material
  // index, so a repeated request skips the file lookup.
  const std::uintptr_t key = Key(MakeRef<TSMaterialRef>(Kind::Material, SlotOf(&model), material));
  if (auto it = materials.find(key); it != materials.end()) return it->second;
  // A lookup that may not register answers 0 for a material not seen before.
  if (!registerNew) return 0;
  const Texture& texture = model.textures[mat.texture];
  TextureEntry entry{FindImageFile(model, texture.file), std::nullopt, texture.width,
                     texture.height};
  if (mat.type == TSMaterialType_ColorizedTexture) entry.tint = mat.color;
  const std::int32_t id = IdFor(std::move(entry));
  // A refused id is not remembered, so a later call tries again.
  if (id != 0) materials.emplace(key, id);
  return id;
}

// Images are not memoised; IdFor still merges them by file, so two images of one file share an id
// and the first one's width and height.
std::int32_t TextureWriterObject::IdForImage(const Model& model, Index image) {
  const Image& img = model.images[image];
  return IdFor({FindImageFile(model, img.file), std::nullopt, img.width, img.height});
}

}  // namespace tessary

namespace {

// Turns any exception, such as a failed allocation in the maps, into TS_ERROR_INTERNAL; the body's
// own results pass through.
template <class Fn>
TSResult Guard(Fn fn) {
  try {
    return fn();
  } catch (...) {
    return TS_ERROR_INTERNAL;
  }
}

}  // namespace

TSResult TSTextureWriterCreate(TSTextureWriterRef* writer) {
  // The test point comes before any check, so a hook sees, and can answer, even null arguments.
  TS_TEST_POINT(TSTextureWriterCreate, writer);
  if (!writer) return TS_ERROR_NULL_OUTPUT;
  auto* w = new (std::nothrow) TextureWriterObject;
  if (!w) return TS_ERROR_INTERNAL;
  *writer = reinterpret_cast<TSTextureWriterRef>(w);
  return TS_OK;
}

TSResult TSTextureWriterRelease(TSTextureWriterRef* writer) {
  TS_TEST_POINT(TSTextureWriterRelease, writer);
  if (!writer) return TS_ERROR_NULL_OUTPUT;
  if (!*writer) return TS_ERROR_NULL_INPUT;
  TextureWriterObject* w = AsTextureWriter(*writer);
  if (!w) return TS_ERROR_INVALID_ARGUMENT;
  w->magic = 0;
  delete w;
  *writer = nullptr;
  return TS_OK;
}

namespace {

// Loads an entity's texture and remembers its id.
TSResult LoadEntity(TextureWriterObject& w, TSEntityRef entity, int32_t& textureId) {
  const Model* m = nullptr;
  Kind kind{};
  Index i = 0;
  if (!ResolveEntity(entity, m, kind, i)) return TS_ERROR_INVALID_ARGUMENT;
  return Guard([&] {
    std::int32_t id = 0;
    switch (kind) {
      case Kind::Group: id = w.IdForMaterial(*m, m->groups[i].material, true); break;
      case Kind::Instance: id = w.IdForMaterial(*m, m->instances[i].material, true); break;
      case Kind::Layer: id = w.IdForMaterial(*m, m->layers[i].material, true); break;
      case Kind::Image: id = w.IdForImage(*m, i); break;
      // A face entity takes its front material only; both sides come from TSTextureWriterLoadFace.
      case Kind::Face: id = w.IdForMaterial(*m, m->faces[i].frontMaterial, true); break;
      default: return TS_ERROR_INVALID_ARGUMENT;
    }
    // Recorded under the raw reference even when the id is 0, so a later lookup answers from the
    // map without loading again.
    w.entities[reinterpret_cast<std::uintptr_t>(entity)] = id;
    textureId = id;
    return TS_OK;
  });
}

}  // namespace

TSResult TSTextureWriterLoadEntity(TSTextureWriterRef writer, TSEntityRef entity,
                                   int32_t* textureId) {
  TS_TEST_POINT(TSTextureWriterLoadEntity, writer, entity, textureId);
  TextureWriterObject* w = AsTextureWriter(writer);
  // AsTextureWriter gives null for a null writer, so the codes come in order: null input, null
  // output, then not a writer.
  if (!writer || !entity) return TS_ERROR_NULL_INPUT;
  if (!textureId) return TS_ERROR_NULL_OUTPUT;
  if (!w) return TS_ERROR_INVALID_ARGUMENT;
  return LoadEntity(*w, entity, *textureId);
}

TSResult TSTextureWriterLoadFace(TSTextureWriterRef writer, TSFaceRef face,
                                 int32_t* frontTextureId, int32_t* backTextureId) {
  TS_TEST_POINT(TSTextureWriterLoadFace, writer, face, frontTextureId, backTextureId);
  TextureWriterObject* w = AsTextureWriter(writer);
  if (!writer || !face) return TS_ERROR_NULL_INPUT;
  if (!frontTextureId || !backTextureId) return TS_ERROR_NULL_OUTPUT;
  const Model* m = nullptr;
  Index i = 0;
  if (!w || !ResolveFace(face, m, i)) return TS_ERROR_INVALID_ARGUMENT;
  return Guard([&] {
    // Both ids are found before any output is written, so a thrown exception leaves the caller's
    // ints untouched.
    const std::array<std::int32_t, 2> ids = {w->IdForMaterial(*m, m->faces[i].frontMaterial, true),
                                             w->IdForMaterial(*m, m->faces[i].backMaterial, true)};
    // Stored per model slot and face index, sized by the model's face count, for
    // TSTextureWriterGetTextureIdForFace.
    w->FacesOf(SlotOf(m)).Set(i, m->faces.size(), ids);
    *frontTextureId = ids[0];
    *backTextureId = ids[1];
    return TS_OK;
  });
}

TSResult TSTextureWriterGetTextureIdForEntity(TSTextureWriterRef writer, TSEntityRef entity,
                                              int32_t* textureId) {
  TS_TEST_POINT(TSTextureWriterGetTextureIdForEntity, writer, entity, textureId);
  TextureWriterObject* w = AsTextureWriter(writer);
  if (!writer || !entity) return TS_ERROR_NULL_INPUT;
  if (!textureId) return TS_ERROR_NULL_OUTPUT;
  if (!w) return TS_ERROR_INVALID_ARGUMENT;
  auto it = w->entities.find(reinterpret_cast<std::uintptr_t>(entity));
  if (it != w->entities.end()) {
    *textureId = it->second;
    return TS_OK;
  }
  // Groups are not loaded by the exporter, only their contents; their
  // material's texture is loaded on first request instead.
  return LoadEntity(*w, entity, *textureId);
}

TSResult TSTextureWriterGetTextureIdForFace(TSTextureWriterRef writer, TSFaceRef face, bool front,
                                            int32_t* textureId) {
  TS_TEST_POINT(TSTextureWriterGetTextureIdForFace, writer, face, front, textureId);
  TextureWriterObject* w = AsTextureWriter(writer);
  if (!writer || !face) return TS_ERROR_NULL_INPUT;
  if (!textureId) return TS_ERROR_NULL_OUTPUT;
  if (!w) return TS_ERROR_INVALID_ARGUMENT;
  // Faces are remembered by their reference: a face of a released model
  // still answers, as long as no other model took its slot and loaded it.
  const Decoded d = Decode(face);
  if (d.kind != Kind::Face) return TS_ERROR_INVALID_ARGUMENT;
  const TextureWriterObject::FaceIds* loaded = w->FindFaces(SlotOfRef(face));
  TextureWriterObject::FaceIds::Ids ids{};
  // A face with no stored ids is INVALID_ARGUMENT; unlike entities, faces are never loaded on
  // request. Index 0 holds the front id.
  if (loaded == nullptr || !loaded->Get(d.index, ids)) return TS_ERROR_INVALID_ARGUMENT;
  *textureId = ids[front ? 0 : 1];
  return TS_OK;
}

TSResult TSTextureWriterWriteTexture(TSTextureWriterRef writer, int32_t textureId, const char* path,
                                     bool reduceSize) {
  TS_TEST_POINT(TSTextureWriterWriteTexture, writer, textureId, path, reduceSize);
  TextureWriterObject* w = AsTextureWriter(writer);
  if (!writer || !path) return TS_ERROR_NULL_INPUT;
  // The id is checked before Guard, so an unknown id is INVALID_ARGUMENT rather than INTERNAL.
  if (!w || !w->Entry(textureId)) return TS_ERROR_INVALID_ARGUMENT;
  return Guard([&] {
    const TextureEntry& entry = *w->Entry(textureId);
    image::WriteOptions options;
    if (entry.tint) options.tint = image::Color{entry.tint->red, entry.tint->green, entry.tint->blue};
    options.reduceSize = reduceSize;
    std::string warning;
    // The warning reaches the thread's log only on failure; an unsupported format is told apart
    // from any other failure.
    switch (image::WriteTexture(entry.source, path, options, warning)) {
      case image::WriteStatus::Ok:
        return TS_OK;
      case image::WriteStatus::UnsupportedFormat:
        AddWarning(warning);
        return TS_ERROR_NOT_SUPPORTED;
      default:
        AddWarning(warning);
        return TS_ERROR_WRITE_FAILED;
    }
  });
}

// The pointer is into this thread's log and stays valid only until that log changes.
const char* TessaryStandInWarnings(void) { return Warnings().text.c_str(); }

int TessaryStandInTextureIds(void) { return Warnings().textureIds; }

// Resets the line count too, so a full log takes warnings and its notice again.
void TessaryStandInClearWarnings(void) {
  WarningLog& log = Warnings();
  log.text.clear();
  log.lines = 0;
  log.textureIds = 0;
}
