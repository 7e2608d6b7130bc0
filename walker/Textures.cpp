// Texture files: loading the model's textured entities into the host texture
// writer, and naming and placing the image files written beside the output.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/Progress.h"
#include "support/ReplacingFile.h"
#include "vrml/Names.h"
#include "vrml/TsyFile.h"
#include "walker/HostList.h"
#include "walker/HostQuery.h"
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

// A source without an extension still names an image the host can read;
// its texture is written as PNG, which keeps every pixel.
ostra_ustring ExtensionOrPng(const ostra_ustring& extension) {
  return extension.empty() || extension == u"." ? ostra_ustring(u".png") : extension;
}

}  // namespace

void CTsyExporter::LoadTextures() {
  if (textureWriter == nullptr || model == nullptr) return;
  const TSTextureWriterRef texWriter = textureWriter;

  if (colorByLayer) {
    const auto layers = HostList<TSLayerRef>(std::bind_front(TSY_QUERY(TSModelGetNumLayers), model),
                                             std::bind_front(TSY_QUERY(TSModelGetLayers), model));
    for (TSLayerRef layer : layers) {
      TSEntityRef entity = nullptr;
      std::int32_t id = 0;
      if (TSY_ASK(TSLayerToEntity, layer, &entity) == TS_OK) TSY_ASK(TSTextureWriterLoadEntity, texWriter, entity, &id);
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
    const auto images = HostList<TSImageRef>(std::bind_front(TSY_QUERY(TSEntitiesGetNumImages), entities),
                                             std::bind_front(TSY_QUERY(TSEntitiesGetImages), entities));
    for (TSImageRef image : images) {
      TSEntityRef entity = nullptr;
      std::int32_t id = 0;
      if (TSY_ASK(TSImageToEntity, image, &entity) == TS_OK) TSY_ASK(TSTextureWriterLoadEntity, texWriter, entity, &id);
    }
  };
  // A face takes its texture from its own materials, which are the
  // model's: without a textured one, no face has a texture to load.
  const bool facesTextured = ModelHasTexturedMaterial();
  std::vector<TSFaceRef> faces;
  const auto openList = [texWriter, facesTextured, &faces](TSEntitiesRef entities) {
    faces.clear();
    if (facesTextured) {
      FetchHostList(faces, std::bind_front(TSY_QUERY(TSEntitiesGetNumFaces), entities),
                    std::bind_front(TSY_QUERY(TSEntitiesGetFaces), entities));
    }
    for (TSFaceRef face : faces) {
      std::int32_t frontId = 0;
      std::int32_t backId = 0;
      TSY_ASK(TSTextureWriterLoadFace, texWriter, face, &frontId, &backId);
    }
    const auto instances =
        HostList<TSComponentInstanceRef>(std::bind_front(TSY_QUERY(TSEntitiesGetNumInstances), entities),
                                         std::bind_front(TSY_QUERY(TSEntitiesGetInstances), entities));
    for (TSComponentInstanceRef instance : instances) {
      TSEntityRef entity = nullptr;
      std::int32_t id = 0;
      if (TSY_ASK(TSComponentInstanceToEntity, instance, &entity) == TS_OK) {
        TSY_ASK(TSTextureWriterLoadEntity, texWriter, entity, &id);
      }
    }
    Frame frame{entities, {}, 0};
    frame.groups = HostList<TSGroupRef>(std::bind_front(TSY_QUERY(TSEntitiesGetNumGroups), entities),
                                        std::bind_front(TSY_QUERY(TSEntitiesGetGroups), entities));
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
        if (TSY_ASK(TSGroupGetEntities, group, &child) == TS_OK && child != nullptr) {
          stack.push_back(openList(child));
        }
        continue;
      }
      loadImages(top.entities);
      stack.pop_back();
    }
  };

  TSEntitiesRef entities = nullptr;
  if (TSY_ASK(TSModelGetEntities, model, &entities) == TS_OK) loadList(entities);

  const auto definitions =
      HostList<TSComponentDefinitionRef>(std::bind_front(TSY_QUERY(TSModelGetNumComponentDefinitions), model),
                                         std::bind_front(TSY_QUERY(TSModelGetComponentDefinitions), model));
  for (TSComponentDefinitionRef definition : definitions) {
    TSEntitiesRef contents = nullptr;
    if (TSY_ASK(TSComponentDefinitionGetEntities, definition, &contents) == TS_OK) loadList(contents);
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
    return OutputFolder(parts.directory) + vrml::NormalizeTextureExtension(parts.stem + parts.extension);
  };
  ostra_ustring path = place(SafeFileName(TextureFileName(record, appearance)));
  // A name that came out empty would make the path the output folder itself,
  // and one made only of an extension a hidden file.
  const CTsyPathParts parts = SplitPath(path);
  if (SafeFileName(parts.stem + parts.extension).empty() || parts.stem.empty()) {
    std::u16string number;
    for (char c : std::to_string(record.textureId)) number.push_back(static_cast<char16_t>(c));
    path = place(u"Texture" + number + (parts.extension.empty() ? u".png" : parts.extension));
  }
#if defined(_WIN32)
  return NormalizeOutputPath(path);
#else
  return path;
#endif
}

ostra_ustring CTsyExporter::OutputFolder(const ostra_ustring& writerFolder) const {
#if defined(_WIN32)
  return writerFolder;
#else
  // Here only "/" separates folders: the texture goes exactly where the
  // output goes, whatever else its path holds.
  (void)writerFolder;
  const std::size_t slash = outputPath.rfind(u'/');
  return slash == ostra_ustring::npos ? ostra_ustring() : outputPath.substr(0, slash + 1);
#endif
}

namespace {

// `path` with `number` added to its stem: "a/Brick.png" and 2 give
// "a/Brick2.png"; a stem ending in a digit takes "_" first ("T0_2.png").
std::string Numbered(const std::string& path, unsigned number) {
  const std::size_t slash = path.rfind('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot <= nameStart) dot = path.size();
  std::string stem = path.substr(0, dot);
  if (dot > nameStart && stem.back() >= '0' && stem.back() <= '9') stem += '_';
  return stem + std::to_string(number) + path.substr(dot);
}

bool Exists(const std::string& path) {
  std::error_code error;
  const auto status = std::filesystem::symlink_status(path, error);
  // A place that cannot be looked at counts as taken.
  return std::filesystem::exists(status) || (error && error != std::errc::no_such_file_or_directory);
}

// Numbered names tried before a texture is given up.
constexpr unsigned kMaxTextureNumber = 999;

}  // namespace

void CTsyExporter::Warn(const std::string& text) {
  if (progress == nullptr) return;
  progress->SetMessage(ostra::utils::Utf8ToUtf16(text).c_str());
}

bool CTsyExporter::IsOutputOf(const ostra_ustring& source) const {
  // Where the host looks for the image: the path as given, else from the
  // model's folder (with "\\" read as "/"), else its bare name there.
  if (source.empty()) return false;
  const std::size_t slash = modelPath.rfind(u'/');
  const ostra_ustring folder = slash == ostra_ustring::npos ? ostra_ustring() : modelPath.substr(0, slash + 1);
  ostra_ustring forward = source;
  for (char16_t& c : forward) {
    if (c == u'\\') c = u'/';
  }
  const std::size_t cut = forward.rfind(u'/');
  const ostra_ustring candidates[] = {source, folder + source, folder + forward,
                                      folder + (cut == ostra_ustring::npos ? forward : forward.substr(cut + 1))};
  for (const ostra_ustring& candidate : candidates) {
    std::error_code error;
    if (std::filesystem::equivalent(std::filesystem::path(candidate), std::filesystem::path(outputPath), error)) {
      return true;
    }
  }
  return false;
}

ostra_ustring CTsyExporter::PrepareTexture(const CTsyMaterialRecord& record, const ostra_ustring& appearance) {
  if (textureWriter == nullptr) return {};
  // The document must not take the place of an image the model reads.
  ostra_ustring source = record.name;
  if (record.material != nullptr) {
    TSTextureRef texture = nullptr;
    source.clear();
    if (TSY_ASK_OR_NONE(TS_ERROR_NO_VALUE, TSMaterialGetTexture, record.material, &texture) == TS_OK &&
        texture != nullptr) {
      source = ReadHostString([texture](TSStringRef name) { return TSY_ASK(TSTextureGetFileName, texture, name); });
    }
  }
  if (!outputIsInput && IsOutputOf(source)) {
    outputIsInput = true;
    Warn("the output path " + ostra::utils::Utf16ToUtf8(outputPath) + " is the texture image " +
         ostra::utils::Utf16ToUtf8(source) + " of the model, which an export never replaces");
  }
  const std::string wanted = ostra::utils::Utf16ToUtf8(WriteTextureFile(record, appearance));
  ostra::utils::CStagedFile staged;
  const std::string file = staged.CreateNamed(wanted);
  if (file.empty()) {
    Warn("the texture " + wanted + " cannot be written: " + std::strerror(errno));
    return {};
  }
  // The host names the image it cannot read or decode itself (write failed,
  // not supported); any other failure is one of the run's own to report.
  const TSResult imageWritten = TSTextureWriterWriteTexture(textureWriter, record.textureId, file.c_str(), false);
  if (imageWritten != TS_OK) {
    if (imageWritten != TS_ERROR_WRITE_FAILED && imageWritten != TS_ERROR_NOT_SUPPORTED) {
      tsy::walk::NoteHostFailure("TSTextureWriterWriteTexture");
    }
    return {};
  }
  if (!staged.Seal()) {
    Warn("the texture " + wanted + " cannot be written: its file was taken away while it was written");
    return {};
  }

  // The first free place, claimed now: the file goes there at once, in one
  // step that fails when anything is there, so that of two exports into one
  // folder each document names its own image. A file there with these very
  // bytes is shared as it is. Another file is never replaced.
  std::string place = wanted;
  bool foreign = false;  // the wanted place holds something of another run
  for (unsigned number = 1;; ++number) {
    if (claimedTextures.count(place) == 0) {
      ostra::utils::CPlacedFile placed;
      if (staged.Place(place, &placed)) {
        createdTextures.push_back(std::move(placed));
        break;
      }
      const int reason = errno;
      if (staged.SameContentAs(place)) {
        staged.Discard();
        break;
      }
      if (reason != EEXIST && !Exists(place)) {
        Warn("the texture " + place + " cannot be written: " + std::strerror(reason));
        return {};
      }
      if (place == wanted) foreign = true;
    }
    if (number > kMaxTextureNumber) {
      Warn("the texture " + wanted + " is not written: it and " + Numbered(wanted, kMaxTextureNumber) +
           " and the names between are taken");
      return {};
    }
    place = Numbered(wanted, number);
  }
  claimedTextures.insert(place);
  if (foreign) {
    Warn(wanted + " is there already with other content and is left as it is; this export's texture is " + place);
  }
  const std::size_t slash = place.rfind('/');
  return ostra::utils::Utf8ToUtf16(slash == std::string::npos ? place : place.substr(slash + 1));
}

void CTsyExporter::RemoveCreatedTextures() {
  for (const ostra::utils::CPlacedFile& texture : createdTextures) texture.Remove();
  createdTextures.clear();
}

ostra_ustring CTsyExporter::TextureFileName(const CTsyMaterialRecord& record,
                                            const ostra_ustring& appearance) {
  if (record.material != nullptr) {
    TSTextureRef texture = nullptr;
    if (TSY_ASK_OR_NONE(TS_ERROR_NO_VALUE, TSMaterialGetTexture, record.material, &texture) != TS_OK ||
        texture == nullptr) {
      return {};
    }
    const ostra_ustring source =
        ReadHostString([texture](TSStringRef name) { return TSY_ASK(TSTextureGetFileName, texture, name); });
    return appearance + ExtensionOrPng(SplitPath(source).extension);
  }
  return appearance + ExtensionOrPng(SplitPath(record.name).extension);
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
