// Texture files: loading the model's textured entities into the host texture
// writer, and naming and placing the image files written beside the output.
#include <functional>
#include <string>
#include <vector>

#include "support/ReplacingFile.h"
#include "vrml/Names.h"
#include "vrml/TsyFile.h"
#include "walker/HostList.h"
#include "walker/HostString.h"
#include "walker/TsyExporter.h"

namespace {

// A texture file name must stay a plain name inside the output folder:
// separators, drive colons and control characters become "_", and a name
// made only of dots is not kept.
ostra_ustring SafeFileName(const ostra_ustring& name) {
  ostra_ustring safe = name;
  bool onlyDots = true;  // also true for an empty name
  for (char16_t& c : safe) {
    if (c == u'/' || c == u'\\' || c == u':' || c < 32) c = u'_';
    if (c != u'.') onlyDots = false;
  }
  if (onlyDots) return {};
  return safe;
}

}  // namespace

void CTsyExporter::LoadTextures() {
  if (textureWriter == nullptr || model == nullptr) return;
  const TSTextureWriterRef texWriter = textureWriter;

  if (colorByLayer) {
    const auto layers = HostList<TSLayerRef>(std::bind_front(TSModelGetNumLayers, model),
                                             std::bind_front(TSModelGetLayers, model));
    for (TSLayerRef layer : layers) {
      TSEntityRef entity = nullptr;
      std::int32_t id = 0;
      if (TSLayerToEntity(layer, &entity) == TS_OK) TSTextureWriterLoadEntity(texWriter, entity, &id);
    }
  }

  // Loads one entity list and, depth first, the lists of its groups: its
  // faces, its instances, then each group's list, then its images. Nesting
  // is followed with an explicit stack.
  struct Frame {
    TSEntitiesRef entities;
    std::vector<TSGroupRef> groups;
    std::size_t nextGroup = 0;
  };
  const auto loadImages = [texWriter](TSEntitiesRef entities) {
    const auto images = HostList<TSImageRef>(std::bind_front(TSEntitiesGetNumImages, entities),
                                             std::bind_front(TSEntitiesGetImages, entities));
    for (TSImageRef image : images) {
      TSEntityRef entity = nullptr;
      std::int32_t id = 0;
      if (TSImageToEntity(image, &entity) == TS_OK) TSTextureWriterLoadEntity(texWriter, entity, &id);
    }
  };
  const auto openList = [texWriter](TSEntitiesRef entities) {
    const auto faces = HostList<TSFaceRef>(std::bind_front(TSEntitiesGetNumFaces, entities),
                                           std::bind_front(TSEntitiesGetFaces, entities));
    for (TSFaceRef face : faces) {
      std::int32_t frontId = 0;
      std::int32_t backId = 0;
      TSTextureWriterLoadFace(texWriter, face, &frontId, &backId);
    }
    const auto instances = HostList<TSComponentInstanceRef>(std::bind_front(TSEntitiesGetNumInstances, entities),
                                                        std::bind_front(TSEntitiesGetInstances, entities));
    for (TSComponentInstanceRef instance : instances) {
      TSEntityRef entity = nullptr;
      std::int32_t id = 0;
      if (TSComponentInstanceToEntity(instance, &entity) == TS_OK) {
        TSTextureWriterLoadEntity(texWriter, entity, &id);
      }
    }
    Frame frame{entities, {}, 0};
    frame.groups = HostList<TSGroupRef>(std::bind_front(TSEntitiesGetNumGroups, entities),
                                        std::bind_front(TSEntitiesGetGroups, entities));
    return frame;
  };
  const auto loadList = [&](TSEntitiesRef root) {
    if (root == nullptr) return;
    std::vector<Frame> stack;
    stack.push_back(openList(root));
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.nextGroup < top.groups.size()) {
        TSEntitiesRef child = nullptr;
        const TSGroupRef group = top.groups[top.nextGroup++];
        if (TSGroupGetEntities(group, &child) == TS_OK && child != nullptr) {
          stack.push_back(openList(child));
        }
        continue;
      }
      loadImages(top.entities);
      stack.pop_back();
    }
  };

  TSEntitiesRef entities = nullptr;
  if (TSModelGetEntities(model, &entities) == TS_OK) loadList(entities);

  const auto definitions = HostList<TSComponentDefinitionRef>(std::bind_front(TSModelGetNumComponentDefinitions, model),
                                                             std::bind_front(TSModelGetComponentDefinitions, model));
  for (TSComponentDefinitionRef definition : definitions) {
    TSEntitiesRef contents = nullptr;
    if (TSComponentDefinitionGetEntities(definition, &contents) == TS_OK) loadList(contents);
  }
}

ostra_ustring CTsyExporter::WriteTextureFile(const CTsyMaterialRecord& record,
                                             const ostra_ustring& appearance) {
  // The writer places a name beside the output, dropping a leading "TEX_";
  // the extension is normalised here too, in case another writer does not.
  const auto place = [this](const ostra_ustring& name) {
    ostra_ustring path;
    if (writer != nullptr) {
      writer->MakeTexturePath(path, name);
    } else {
      path = name;
    }
    const CTsyPathParts parts = SplitPath(path);
    return parts.directory + vrml::NormalizeTextureExtension(parts.stem + parts.extension);
  };
  ostra_ustring path = place(SafeFileName(TextureFileName(record, appearance)));
  // A name that came out empty would make the path the output folder itself.
  const CTsyPathParts parts = SplitPath(path);
  if (SafeFileName(parts.stem + parts.extension).empty()) {
    std::u16string number;
    for (char c : std::to_string(record.textureId)) number.push_back(static_cast<char16_t>(c));
    path = place(u"Texture" + number + u".png");
  }
  return NormalizeOutputPath(path);
}

void CTsyExporter::QueueTextureImage(std::int32_t textureId, const ostra_ustring& path) {
  if (textureWriter != nullptr) pendingTextures.emplace_back(textureId, ostra::utils::Utf16ToUtf8(path));
}

void CTsyExporter::WriteQueuedTextures() {
  for (const auto& [textureId, place] : pendingTextures) {
    // The host writes to a new file of this run's own, which then takes
    // the place of what is there (only a regular file or a link).
    if (!ostra::utils::IsReplaceable(place)) continue;
    const std::string file = ostra::utils::CreateFileBeside(place);
    if (file.empty()) continue;
    if (TSTextureWriterWriteTexture(textureWriter, textureId, file.c_str(), false) != TS_OK ||
        !ostra::utils::ReplaceWith(file, place)) {
      ostra::utils::RemoveQuietly(file);
    }
  }
  pendingTextures.clear();
}

ostra_ustring CTsyExporter::TextureFileName(const CTsyMaterialRecord& record,
                                            const ostra_ustring& appearance) {
  if (record.material != nullptr) {
    TSTextureRef texture = nullptr;
    if (TSMaterialGetTexture(record.material, &texture) != TS_OK || texture == nullptr) return {};
    const ostra_ustring source =
        ReadHostString([texture](TSStringRef name) { return TSTextureGetFileName(texture, name); });
    return appearance + SplitPath(source).extension;
  }
  return appearance + SplitPath(record.name).extension;
}

CTsyPathParts CTsyExporter::SplitPath(const ostra_ustring& path) {
  CTsyPathParts parts;
  const std::size_t separator = path.find_last_of(u"/\\");
  std::size_t restStart = 0;
  if (separator != ostra_ustring::npos) {
    parts.directory = path.substr(0, separator + 1);
    restStart = separator + 1;
  }
  const std::size_t dot = path.find_last_of(u'.');
  if (dot != ostra_ustring::npos && dot >= restStart) {
    parts.stem = path.substr(restStart, dot - restStart);
    parts.extension = path.substr(dot);
  } else {
    parts.stem = path.substr(restStart);
  }
  return parts;
}
