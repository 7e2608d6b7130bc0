// Materials, layers and colours: which material a piece of geometry takes,
// and the one-time registration of every appearance with the writer.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/TsyStats.h"
#include "vrml/TsyFile.h"
#include "walker/HostList.h"
#include "walker/HostQuery.h"
#include "walker/HostString.h"
#include "walker/TsyExporter.h"

using ostra::utils::Vector3d;

namespace {

constexpr double kSpecularGrey = 0.33;
// A record with no material is written with this grey, about 0.502, in each of the three channels.
constexpr double kImageGrey = 128.0 / 255.0;

// Scales each 0 to 255 channel to 0 to 1 and drops alpha: {255, 128, 0, 255} gives (1.0, about
// 0.502, 0.0).
Vector3d ColorVector(const TSColor& color) {
  return {color.red / 255.0, color.green / 255.0, color.blue / 255.0};
}

// Alpha counts here, unlike in ColorVector, so two edge colours that differ only in alpha get
// separate materials.
bool SameColor(const TSColor& a, const TSColor& b) {
  return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
}

// RGBA in one number, red in the high byte.
std::uint32_t PackColor(const TSColor& c) {
  // Each channel gets its own byte, so {255, 0, 0, 255} packs to 0xFF0000FF, and equal packs mean
  // SameColor holds.
  return (std::uint32_t{c.red} << 24) | (std::uint32_t{c.green} << 16) | (std::uint32_t{c.blue} << 8) | c.alpha;
}

// A failed type query answers false, so the material is handled as untextured.
bool IsTexturedType(TSMaterialRef material) {
  TSMaterialType type = TSMaterialType_Colored;
  if (TSY_ASK(TSMaterialGetType, material, &type) != TS_OK) return false;
  return type == TSMaterialType_Textured || type == TSMaterialType_ColorizedTexture;
}

// Reads one colour option; false when the option or its conversion fails.
bool ReadOptionColor(TSRenderingOptionsRef options, const char* key, TSColor& color) {
  if (options == nullptr) return false;
  TSTypedValueRef value = nullptr;
  if (TSY_ASK(TSTypedValueCreate, &value) != TS_OK || value == nullptr) return false;
  // The caller's colour stays as it was unless both the option and the conversion succeed; the
  // typed value is released either way.
  TSColor read = color;
  const bool ok = TSY_ASK(TSRenderingOptionsGetValue, options, key, value) == TS_OK &&
                  TSY_ASK(TSTypedValueGetColor, value, &read) == TS_OK;
  TSTypedValueRelease(&value);
  if (ok) color = read;
  return ok;
}

// The key of a record in appearanceByMaterial: its name, plus which host
// material it stands for. Names alone would let a material called "Red"
// colour the red axis edges, or a model material named "EdgeColor1" take the
// place of the edge colour of that name.
ostra_ustring AppearanceKey(const CTsyMaterialRecord& record) {
  // The NUL keeps the name apart from the material's digits, which are written low nibble first as
  // the letters 'a' to 'p'. A material at 0x2A adds "kc", and a record with no material ends at
  // the NUL.
  ostra_ustring key = record.name;
  key.push_back(u'\0');
  if (record.material != nullptr) {
    auto bits = reinterpret_cast<std::uintptr_t>(record.material);
    for (; bits != 0; bits >>= 4) key.push_back(static_cast<char16_t>(u'a' + (bits & 15)));
  }
  return key;
}

}  // namespace

// A null material gives an empty name without asking the host.
ostra_ustring CTsyExporter::MaterialName(TSMaterialRef material) {
  if (material == nullptr) return {};
  return ReadHostString(
      [material](TSStringRef name) { return TSY_ASK(TSMaterialGetNameLegacyBehavior, material, name); });
}

// Remembers the last material asked about, so repeated calls skip the map search. A new entry
// reads the host name only once; the textured and opacity facts are filled the first time their
// Cached function asks.
CTsyExporter::CTsyMaterialFacts& CTsyExporter::MaterialFacts(TSMaterialRef material) {
  if (lastFacts != nullptr && material == lastFactsMaterial) return *lastFacts;
  const auto [it, added] = materialFacts.try_emplace(material);
  if (added) it->second.name = MaterialName(material);
  lastFactsMaterial = material;
  lastFacts = &it->second;
  return it->second;
}

const ostra_ustring& CTsyExporter::CachedMaterialName(TSMaterialRef material) { return MaterialFacts(material).name; }

bool CTsyExporter::CachedIsTextured(TSMaterialRef material) {
  CTsyMaterialFacts& facts = MaterialFacts(material);
  if (!facts.texturedKnown) {
    facts.textured = IsTexturedType(material);
    facts.texturedKnown = true;
  }
  return facts.textured;
}

// A null material is never added to the facts and reports false.
bool CTsyExporter::CachedUsesOpacity(TSMaterialRef material) {
  if (material == nullptr) return false;
  CTsyMaterialFacts& facts = MaterialFacts(material);
  if (!facts.useOpacityKnown) {
    bool use = false;
    // A failed query counts as not using opacity and is not asked again.
    facts.useOpacity = TSY_ASK(TSMaterialGetUseOpacity, material, &use) == TS_OK && use;
    facts.useOpacityKnown = true;
  }
  return facts.useOpacity;
}

bool CTsyExporter::ModelHasTexturedMaterial() {
  std::vector<TSMaterialRef> materials;
  if (!FetchHostList(materials, std::bind_front(TSY_QUERY(TSModelGetNumMaterials), model),
                     std::bind_front(TSY_QUERY(TSModelGetMaterials), model))) {
    // A list that cannot be fetched answers true, the same as finding a textured material.
    return true;
  }
  for (TSMaterialRef material : materials) {
    if (material != nullptr && CachedIsTextured(material)) return true;
  }
  return false;
}

bool CTsyExporter::PushEntityMaterial(TSDrawingElementRef element, TSEntityRef entity) {
  // With colour by layer, the element's layer decides and the element's own material is never
  // read.
  if (colorByLayer) return PushLayerMaterial(ElementLayer(element));
  TSMaterialRef material = nullptr;
  if (element == nullptr || TSY_ASK(TSDrawingElementGetMaterial, element, &material) != TS_OK ||
      material == nullptr) {
    return false;
  }
  std::int32_t textureId = 0;
  // The texture id stays 0 unless texture export is on, a texture writer exists, the material is
  // of a textured type and the writer gives an id.
  if (exportTextureMaps != 0 && textureWriter != nullptr && IsTexturedType(material)) {
    std::int32_t id = 0;
    if (TSY_ASK(TSTextureWriterGetTextureIdForEntity, textureWriter, entity, &id) == TS_OK) textureId = id;
  }
  PushMaterial(CTsyMaterialRecord{1, MaterialName(material), material, textureId, 1});
  return true;
}

bool CTsyExporter::PushLayerMaterial(TSLayerRef layer) {
  if (layer == nullptr) return false;
  TSMaterialRef material = nullptr;
  if (TSY_ASK(TSLayerGetMaterial, layer, &material) != TS_OK || material == nullptr) return false;
  std::int32_t textureId = 0;
  if (exportTextureMaps != 0 && textureWriter != nullptr && IsTexturedType(material)) {
    // The layer is turned into an entity only to ask the texture writer; if either call fails the
    // id stays 0.
    TSEntityRef entity = nullptr;
    std::int32_t id = 0;
    if (TSY_ASK(TSLayerToEntity, layer, &entity) == TS_OK &&
        TSY_ASK(TSTextureWriterGetTextureIdForEntity, textureWriter, entity, &id) == TS_OK) {
      textureId = id;
    }
  }
  PushMaterial(CTsyMaterialRecord{1, LayerName(layer), material, textureId, 0});
  return true;
}

bool CTsyExporter::FaceMaterialRecord(TSFaceRef face, bool front, CTsyMaterialRecord& record) {
  TSMaterialRef material = nullptr;
  const TSResult result =
      front ? TSY_ASK(TSFaceGetFrontMaterial, face, &material) : TSY_ASK(TSFaceGetBackMaterial, face, &material);
  if (result != TS_OK || material == nullptr) return false;
  std::int32_t textureId = 0;
  // Uses the cached type, unlike the entity and layer paths, which ask the host each time.
  if (exportTextureMaps != 0 && textureWriter != nullptr && CachedIsTextured(material)) {
    std::int32_t id = 0;
    if (TSY_ASK(TSTextureWriterGetTextureIdForFace, textureWriter, face, front, &id) == TS_OK) textureId = id;
  }
  record.isSet = 1;
  record.name = CachedMaterialName(material);  // reuses the record's room
  record.material = material;
  record.textureId = textureId;
  record.isDefault = 0;
  return true;
}

bool CTsyExporter::PushFaceMaterial(TSFaceRef face, bool front) {
  CTsyMaterialRecord record;
  if (!FaceMaterialRecord(face, front, record)) return false;
  PushMaterial(record);
  return true;
}

bool CTsyExporter::PushImageMaterial(TSImageRef image) {
  // The file name is read before the writer check; without a writer, or when the texture id lookup
  // fails, nothing is pushed and false is returned.
  const ostra_ustring fileName =
      ReadHostString([image](TSStringRef name) { return TSY_ASK(TSImageGetFileName, image, name); });
  if (textureWriter == nullptr) return false;
  TSEntityRef entity = nullptr;
  std::int32_t id = 0;
  if (TSY_ASK(TSImageToEntity, image, &entity) != TS_OK ||
      TSY_ASK(TSTextureWriterGetTextureIdForEntity, textureWriter, entity, &id) != TS_OK) {
    return false;
  }
  // An image for which the texture writer gives id 0 is pushed under the first special colour's
  // name instead of its file name.
  if (id != 0) {
    PushMaterial(CTsyMaterialRecord{1, fileName, nullptr, id, 0});
  } else {
    PushMaterial(CTsyMaterialRecord{1, specialColorNames[0], nullptr, 0, 0});
  }
  return true;
}

// Each Push function pushes only when it returns true, so a PopMaterial matches only a true
// result.
void CTsyExporter::PushMaterial(const CTsyMaterialRecord& record) { materialStack.push_back(record); }

void CTsyExporter::PopMaterial() {
  // Popping an empty stack does nothing.
  if (!materialStack.empty()) materialStack.pop_back();
}

CTsyMaterialRecord CTsyExporter::FallbackRecord(const ostra_ustring& name) const {
  return CTsyMaterialRecord{1, name, nullptr, 0, 1};
}

const CTsyMaterialRecord& CTsyExporter::SpecialFallback(std::size_t which) {
  // An isSet of 0 marks a slot not yet made; FallbackRecord always sets it to 1.
  CTsyMaterialRecord& record = specialFallbacks[which];
  // Made once per run: the names do not change while the model is walked.
  if (record.isSet == 0) record = FallbackRecord(specialColorNames[which]);
  return record;
}

std::optional<std::size_t> CTsyExporter::FindCurrentMaterial() const {
  if (materialStack.empty()) return std::nullopt;
  // Scans from the top down. With colour by layer, a stack of [Layer0, Walls, Layer0] gives index
  // 1.
  for (std::size_t i = materialStack.size(); i-- > 0;) {
    const CTsyMaterialRecord& record = materialStack[i];
    if (colorByLayer) {
      // In this mode any record counts, whether set or not, as long as its name is not "Layer0".
      if (record.name != u"Layer0") return i;
    } else if (record.isSet == 1) {
      return i;
    }
  }
  // If every record is named Layer0, the bottom one answers; without colour by layer, a stack with
  // no set record has no current material.
  if (colorByLayer) return std::size_t{0};
  return std::nullopt;
}

const ostra_ustring& CTsyExporter::RegisterMaterial(const CTsyMaterialRecord& record) {
  // Pieces of one material mostly come in runs, or alternate between a
  // face's two sides; else the record may have been met before.
  const auto same = [&record](const CTsyRegistered& known) {
    return known.material == record.material && known.textureId == record.textureId &&
           ostra::utils::SameText(known.name, record.name);
  };
  // lastRegistered[0] holds the latest match and [1] the one before it, so alternating between two
  // records finds both without hashing.
  for (const CTsyRegistered* recent : lastRegistered) {
    if (recent != nullptr && same(*recent)) return *recent->appearance;
  }
  // Records of one material and texture with other names (the special
  // colours, which have no material) take the keys that follow.
  std::uint64_t key =
      static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(record.material)) * 0x9E3779B97F4A7C15ull ^
      static_cast<std::uint32_t>(record.textureId);
  // Probing stops at an entry with no appearance or at a match; an empty entry is filled below.
  CTsyRegistered* known = &registered[key];
  while (known->appearance != nullptr && !same(*known)) known = &registered[++key];
  if (known->appearance == nullptr) {
    const ostra_ustring& appearance = RegisterNewMaterial(record);
    known->material = record.material;
    known->textureId = record.textureId;
    known->name = record.name;
    known->appearance = &appearance;
  }
  // A hit in the probe shifts the two recent entries, just as a new entry does.
  lastRegistered[1] = lastRegistered[0];
  lastRegistered[0] = known;
  return *known->appearance;
}

const ostra_ustring& CTsyExporter::RegisterNewMaterial(const CTsyMaterialRecord& record) {
  const bool hasMaterial = record.material != nullptr;
  // A texture id above 0 finds its appearance by texture alone, whatever material or name the
  // record carries.
  if (record.textureId > 0) {
    const auto found = appearanceByTexture.find(record.textureId);
    if (found != appearanceByTexture.end()) return found->second;
  } else if (hasMaterial) {
    const auto found = appearanceByMaterial.find(AppearanceKey(record));
    if (found != appearanceByMaterial.end()) return found->second;
  } else {
    // A special colour: registered once under its own name.
    const ostra_ustring key = AppearanceKey(record);
    // A record with no material or texture keys on its name and the NUL only.
    const auto found = appearanceByMaterial.find(key);
    if (found != appearanceByMaterial.end()) return found->second;
    ostra_ustring appearance;
    // Without a writer the appearance stays empty, but it is still stored and returned.
    if (writer != nullptr) writer->MakeMaterialName(appearance, record.name, false);
    WriteSpecialColor(record.name, appearance);
    return appearanceByMaterial[key] = appearance;
  }

  // An image keeps only its file's stem as the base of its appearance name.
  ostra_ustring base = hasMaterial ? record.name : SplitPath(record.name).stem;
  // An image file named only by an extension still gives a plain name.
  if (!hasMaterial && base.empty()) base = u"Image";
  ostra_ustring appearance;
  // The name is asked for as textured whenever the texture id is not 0.
  if (writer != nullptr) writer->MakeMaterialName(appearance, base, record.textureId != 0);

  ostra_ustring textureFile;
  if (record.textureId > 0) {
    // A texture that cannot be written leaves the appearance untextured, so
    // that no url names a file that is not there.
    textureFile = PrepareTexture(record, appearance);
    // The texture entry is made even when PrepareTexture gives no file, so later records with this
    // id share the appearance.
    appearanceByTexture[record.textureId] = appearance;
  }
  // Here the record has a texture or a material (or both): the appearance
  // stays in one of the maps for the run.
  const ostra_ustring* stored = nullptr;
  if (record.textureId > 0) stored = &appearanceByTexture[record.textureId];
  // With both a texture and a material, the reference returned is the copy in the material map.
  if (hasMaterial) stored = &(appearanceByMaterial[AppearanceKey(record)] = appearance);
  // Written once, after it is stored, so a later record with the same key finds it above and
  // writes nothing.
  WriteMaterial(record.material, appearance, textureFile);
  return *stored;
}

void CTsyExporter::WriteMaterial(TSMaterialRef material, const ostra_ustring& appearance,
                                 const ostra_ustring& textureFile) {
  if (stats != nullptr) ++stats->materials;
  // Only a back-face mode of 1 sets the flag.
  const bool backFlag = backFaceMode == 1;
  const Vector3d black{0.0, 0.0, 0.0};

  if (material == nullptr) {
    // An image gets a url only when a texture file was prepared.
    const ostra_ustring* url = textureFile.empty() ? nullptr : &textureFile;
    if (url != nullptr && stats != nullptr) ++stats->textures;
    if (writer != nullptr) {
      writer->AddMaterial(appearance, backFlag, black, Vector3d{kImageGrey, kImageGrey, kImageGrey},
                          black, 1.0, url);
    }
    return;
  }

  TSColor color{0, 0, 0, 255};
  // A material whose colour cannot be read is not written.
  if (TSY_ASK(TSMaterialGetColor, material, &color) != TS_OK) return;
  double opacity = 1.0;
  bool useOpacity = false;
  // Opacity is used only when the material uses it and the opacity read succeeds; otherwise it
  // stays 1.0.
  if (TSY_ASK(TSMaterialGetUseOpacity, material, &useOpacity) == TS_OK && useOpacity) {
    double value = 1.0;
    if (TSY_ASK(TSMaterialGetOpacity, material, &value) == TS_OK) opacity = value;
  }
  // A file is linked only for a material of a textured type, so a plainly coloured material never
  // gets a url.
  const ostra_ustring* url =
      (!textureFile.empty() && IsTexturedType(material)) ? &textureFile : nullptr;
  if (url != nullptr && stats != nullptr) ++stats->textures;
  if (writer != nullptr) {
    writer->AddMaterial(appearance, backFlag, black, ColorVector(color),
                        Vector3d{kSpecularGrey, kSpecularGrey, kSpecularGrey}, opacity, url);
  }
}

void CTsyExporter::WriteSpecialColor(const ostra_ustring& name, const ostra_ustring& appearance) {
  // The first three special names read their colour from these rendering options; the next names
  // take fixed red, green and blue. specialColorNames[4] gives {0, 255, 0}, written as (0, 1, 0).
  static const char* const kOptionKeys[3] = {"FaceFrontColor", "FaceBackColor", "ForegroundColor"};
  static const TSColor kAxisColors[3] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}};

  TSColor color{0, 0, 0, 255};
  bool found = false;
  for (std::size_t i = 0; i < specialColorNames.size() && !found; ++i) {
    if (name != specialColorNames[i]) continue;
    if (i < 3) {
      // If the option cannot be read, nothing is written and nothing is counted.
      if (!ReadOptionColor(renderingOptions, kOptionKeys[i], color)) return;
    } else {
      color = kAxisColors[i - 3];
    }
    found = true;
  }
  // A name that is not a special colour writes nothing.
  if (!found) return;
  if (writer != nullptr) {
    writer->AddMaterial(appearance, backFaceMode == 1, Vector3d{0.0, 0.0, 0.0}, ColorVector(color),
                        Vector3d{kSpecularGrey, kSpecularGrey, kSpecularGrey}, 1.0, nullptr);
  }
  if (stats != nullptr) ++stats->materials;
}

TSResult CTsyExporter::EdgeColorMaterial(TSEdgeRef edge, TSMaterialRef& material) {
  material = nullptr;
  TSColor color{0, 0, 0, 255};
  // Any result other than TS_OK, such as TS_ERROR_NO_VALUE, is returned with the material left
  // null.
  const TSResult result = TSY_ASK_OR_NONE(TS_ERROR_NO_VALUE, TSEdgeGetColor, edge, &color);
  if (result != TS_OK) return result;

  // The first material that reports this colour. The index holds each
  // material under the colour the host reported right after it was made; the
  // scan stands in should a material report another colour later.
  const auto indexed = edgeColorIndex.find(PackColor(color));
  // Alpha 0 here differs from the edge's read colour unless the host fills it in.
  TSColor existing{0, 0, 0, 0};
  if (indexed != edgeColorIndex.end() && TSY_ASK(TSMaterialGetColor, indexed->second, &existing) == TS_OK &&
      SameColor(existing, color)) {
    material = indexed->second;
    return TS_OK;
  }
  // The full scan runs only when the colour is indexed but the indexed material no longer reports
  // it; a colour that was never indexed goes straight to a new material.
  if (indexed != edgeColorIndex.end()) {
    for (TSMaterialRef candidate : edgeColorMaterials) {
      if (TSY_ASK(TSMaterialGetColor, candidate, &existing) == TS_OK && SameColor(existing, color)) {
        material = candidate;
        return TS_OK;
      }
    }
  }

  TSMaterialRef created = nullptr;
  const TSResult createResult = TSY_ASK(TSMaterialCreate, &created);
  if (createResult != TS_OK || created == nullptr) {
    // A create that reports success but gives no material returns TS_ERROR_INTERNAL.
    return createResult != TS_OK ? createResult : TS_ERROR_INTERNAL;
  }
  // Names run EdgeColor1, EdgeColor2 and so on, by the number of materials made so far.
  const std::string name = "EdgeColor" + std::to_string(edgeColorMaterials.size() + 1);
  TSY_ASK(TSMaterialSetName, created, name.c_str());
  TSY_ASK(TSMaterialSetColor, created, &color);
  edgeColorMaterials.push_back(created);
  TSColor reported{0, 0, 0, 0};
  // The index uses the colour read back after setting it, and try_emplace keeps the first material
  // under that colour.
  if (TSY_ASK(TSMaterialGetColor, created, &reported) == TS_OK) {
    edgeColorIndex.try_emplace(PackColor(reported), created);
  }
  material = created;
  return TS_OK;
}

bool CTsyExporter::EdgeInheritsMaterial(TSEdgeRef edge) {
  // Any nonzero edge colour mode means the edge never inherits.
  if (edgeColorMode != 0) return false;
  if (colorByLayer) {
    TSDrawingElementRef element = nullptr;
    TSY_ASK(TSEdgeToDrawingElement, edge, &element);
    const TSLayerRef layer = ElementLayer(element);
    // No layer, or a layer named Layer0, inherits.
    return layer == nullptr || LayerName(layer) == u"Layer0";
  }
  TSMaterialRef material = nullptr;
  // Only an edge with no colour inherits. Asking about a coloured edge may create its EdgeColor
  // material, just as EdgeColorMaterial does.
  return EdgeColorMaterial(edge, material) == TS_ERROR_NO_VALUE;
}
