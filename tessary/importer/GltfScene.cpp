#include "GltfScene.h"

#include <assimp/commonMetaData.h>
#include <assimp/material.h>
#include <assimp/scene.h>
#include <simdjson.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <string_view>
#include <vector>

namespace tessary {

namespace {

namespace dom = simdjson::dom;

// The JSON of a .gltf file, or the JSON chunk of a binary one (version 2,
// or version 1 with its single content).
bool ReadJson(const std::string& path, simdjson::padded_string& json) {
  std::ifstream in(path, std::ios::binary);
  char head[20] = {};
  in.read(head, sizeof head);
  if (in.gcount() == sizeof head && std::memcmp(head, "glTF", 4) == 0) {
    std::uint32_t version = 0, length = 0, format = 0;
    std::memcpy(&version, head + 4, 4);
    std::memcpy(&length, head + 12, 4);
    std::memcpy(&format, head + 16, 4);
    // Version 2: a chunk of `length` bytes of type "JSON"; version 1: a
    // content of `length` bytes in format 0 (JSON).
    const bool json2 = version == 2 && std::memcmp(head + 16, "JSON", 4) == 0;
    if (!json2 && !(version == 1 && format == 0)) return false;
    in.seekg(0, std::ios::end);
    if (static_cast<std::uint64_t>(in.tellg()) < 20 + std::uint64_t(length)) return false;
    in.seekg(20);
    std::string text(length, '\0');
    in.read(text.data(), length);
    if (static_cast<std::uint32_t>(in.gcount()) != length) return false;
    json = simdjson::padded_string(text);
    return true;
  }
  return simdjson::padded_string::load(path).get(json) == simdjson::SUCCESS;
}

double Number(dom::element e, double fallback) {
  double value = 0;
  return e.get_double().get(value) == simdjson::SUCCESS && std::isfinite(value) ? value : fallback;
}

// Up to n numbers of an array field; false when it is missing or short.
bool Numbers(dom::object o, std::string_view key, double* out, std::size_t n) {
  dom::array a;
  if (o[key].get_array().get(a) != simdjson::SUCCESS || a.size() < n) return false;
  std::size_t k = 0;
  for (dom::element x : a) {
    if (k == n) break;
    out[k++] = Number(x, 0);
  }
  return true;
}

std::string Text(dom::object o, std::string_view key) {
  std::string_view text;
  return o[key].get_string().get(text) == simdjson::SUCCESS ? std::string(text) : std::string();
}

ConversionSettings::CameraNote NoteOf(dom::object camera) {
  ConversionSettings::CameraNote note;
  note.name = Text(camera, "name");
  dom::object p;
  if (camera["perspective"].get_object().get(p) == simdjson::SUCCESS) {
    const double yfov = Number(p["yfov"], 0);
    if (yfov > 0 && yfov < 3.14159) note.verticalAngle = yfov;
  } else if (camera["orthographic"].get_object().get(p) == simdjson::SUCCESS) {
    const double ymag = Number(p["ymag"], 0);
    if (ymag > 0) note.viewHeight = 2 * ymag;
  }
  return note;
}

struct NodeNote {
  std::string name;       // the node's own name, else that of its mesh
  bool unnamed = false;   // the file gives it no name
  bool composed = false;  // a transform of translation, rotation and scale
  aiMatrix4x4 transform;
  const ConversionSettings::CameraNote* camera = nullptr;
};

void Visit(aiNode& node, bool version1, const std::map<std::string, NodeNote>& notes,
           std::map<std::string, std::string>& renamed) {
  const auto it = notes.find(node.mName.C_Str());
  if (it != notes.end()) {
    if (version1 && it->second.composed) node.mTransformation = it->second.transform;
    if (!it->second.name.empty() && it->second.name != it->first) {
      renamed[it->first] = it->second.name;
      node.mName.Set(it->second.name);
    } else if (!version1 && it->second.unnamed && it->second.name.empty() && !it->second.camera) {
      // Named by the converter (or the exporter) instead of "nodes[i]".
      node.mName.Clear();
    }
  }
  for (unsigned k = 0; k < node.mNumChildren; ++k)
    if (node.mChildren[k]) Visit(*node.mChildren[k], version1, notes, renamed);
}

}  // namespace

namespace {

void Mend(const std::string& path, aiScene& scene, ConversionSettings& settings) {
  aiString version;
  const bool version1 = scene.mMetaData &&
                        scene.mMetaData->Get(AI_METADATA_SOURCE_FORMAT_VERSION, version) &&
                        version.C_Str()[0] == '1';
  const unsigned cameraCount = scene.mCameras ? scene.mNumCameras : 0;
  // The version 2 reader names nodes and meshes the file leaves unnamed
  // "nodes[i]" and "meshes[i]".
  bool placeholders = false;
  for (unsigned i = 0; i < (scene.mMeshes ? scene.mNumMeshes : 0) && !placeholders; ++i)
    placeholders = std::string_view(scene.mMeshes[i]->mName.C_Str()).starts_with("meshes[");
  std::vector<const aiNode*> stack{scene.mRootNode};
  while (!stack.empty() && !placeholders) {
    const aiNode* node = stack.back();
    stack.pop_back();
    if (!node) continue;
    placeholders = std::string_view(node->mName.C_Str()).starts_with("nodes[");
    for (unsigned k = 0; k < node->mNumChildren; ++k) stack.push_back(node->mChildren[k]);
  }
  bool colours = false;
  for (unsigned i = 0; i < (scene.mMeshes ? scene.mNumMeshes : 0) && !colours; ++i)
    colours = scene.mMeshes[i]->mColors[0] != nullptr;
  if (!version1 && cameraCount == 0 && !placeholders && !colours) return;
  // glTF cameras have no place or direction of their own: their node places
  // them. (The version 2 reader copies the node's translation into the
  // camera, and so moves it twice; version 1 turns it round.)
  for (unsigned i = 0; i < cameraCount; ++i) {
    aiCamera& camera = *scene.mCameras[i];
    camera.mPosition = aiVector3D(0, 0, 0);
    camera.mLookAt = aiVector3D(0, 0, -1);
    camera.mUp = aiVector3D(0, 1, 0);
  }

  simdjson::padded_string json;
  dom::parser parser;
  dom::object root;
  if (!ReadJson(path, json) || parser.parse(json).get_object().get(root) != simdjson::SUCCESS) return;

  // The cameras by index (version 2) or id (version 1).
  std::map<std::string, ConversionSettings::CameraNote> cameras;
  std::vector<ConversionSettings::CameraNote> cameraList;
  dom::element cameraField;
  if (root["cameras"].get(cameraField) == simdjson::SUCCESS) {
    dom::array list;
    dom::object byId;
    if (cameraField.get_array().get(list) == simdjson::SUCCESS) {
      for (dom::element c : list) {
        dom::object camera;
        const bool object = c.get_object().get(camera) == simdjson::SUCCESS;
        cameraList.push_back(object ? NoteOf(camera) : ConversionSettings::CameraNote{});
      }
    } else if (cameraField.get_object().get(byId) == simdjson::SUCCESS) {
      for (auto [id, c] : byId) {
        dom::object camera;
        if (c.get_object().get(camera) == simdjson::SUCCESS) cameras[std::string(id)] = NoteOf(camera);
      }
    }
  }

  // The names of the meshes (version 2), and those the reader named
  // "meshes[i]" without one, which the converter names instead.
  std::vector<std::string> meshNames;
  dom::array meshList;
  if (!version1 && root["meshes"].get_array().get(meshList) == simdjson::SUCCESS) {
    for (dom::element m : meshList) {
      dom::object mesh;
      meshNames.push_back(m.get_object().get(mesh) == simdjson::SUCCESS ? Text(mesh, "name") : std::string());
    }
    for (unsigned i = 0; i < (scene.mMeshes ? scene.mNumMeshes : 0); ++i) {
      // "meshes[i]", or "meshes[i]-p" for each primitive p of a mesh of several.
      const std::string_view name = scene.mMeshes[i]->mName.C_Str();
      std::size_t index = 0;
      const auto [end, ec] = std::from_chars(name.data() + std::min<std::size_t>(7, name.size()),
                                             name.data() + name.size(), index);
      if (name.starts_with("meshes[") && ec == std::errc() && *end == ']' && index < meshNames.size() &&
          meshNames[index].empty() && (end + 1 == name.data() + name.size() || end[1] == '-'))
        scene.mMeshes[i]->mName.Clear();
    }
  }

  // COLOR_0 given as RGB (VEC3) has no alpha, but the version 2 reader
  // leaves its alpha 0, which would read as a transparency left out: it is
  // opaque. The reader makes one mesh of each primitive, in order.
  dom::array accessors, meshes;
  if (!version1 && colours && root["accessors"].get_array().get(accessors) == simdjson::SUCCESS &&
      root["meshes"].get_array().get(meshes) == simdjson::SUCCESS) {
    std::vector<char> rgb;  // per primitive: whether its COLOR_0 is a VEC3
    for (dom::element m : meshes) {
      dom::array primitives;
      if (m["primitives"].get_array().get(primitives) != simdjson::SUCCESS) continue;
      for (dom::element p : primitives) {
        std::uint64_t accessor = 0;
        std::string_view type;
        rgb.push_back(p["attributes"]["COLOR_0"].get_uint64().get(accessor) == simdjson::SUCCESS &&
                      accessor < accessors.size() &&
                      accessors.at(accessor)["type"].get_string().get(type) == simdjson::SUCCESS && type == "VEC3");
      }
    }
    for (unsigned i = 0; rgb.size() == scene.mNumMeshes && i < scene.mNumMeshes; ++i) {
      aiMesh& mesh = *scene.mMeshes[i];
      if (!rgb[i] || mesh.mColors[0] == nullptr) continue;
      for (unsigned v = 0; v < mesh.mNumVertices; ++v) mesh.mColors[0][v].a = 1;
    }
  }

  // The nodes by the names the reader gives them: version 2, their own name
  // or "nodes[i]"; version 1, their id.
  std::map<std::string, NodeNote> notes;
  const auto readNode = [&](const std::string& readerName, dom::object node) {
    NodeNote& note = notes[readerName];
    note.name = Text(node, "name");
    // A node without a name of its own takes its mesh's.
    std::uint64_t meshIndex = 0;
    note.unnamed = note.name.empty();
    if (note.unnamed && node["mesh"].get_uint64().get(meshIndex) == simdjson::SUCCESS &&
        meshIndex < meshNames.size())
      note.name = meshNames[meshIndex];
    std::uint64_t cameraIndex = 0;
    std::string_view cameraId;
    if (node["camera"].get_uint64().get(cameraIndex) == simdjson::SUCCESS) {
      if (cameraIndex < cameraList.size()) note.camera = &cameraList[cameraIndex];
    } else if (node["camera"].get_string().get(cameraId) == simdjson::SUCCESS) {
      const auto it = cameras.find(std::string(cameraId));
      if (it != cameras.end()) note.camera = &it->second;
    }
    double t[3] = {0, 0, 0}, r[4] = {0, 0, 0, 1}, s[3] = {1, 1, 1};
    if (node["matrix"].error() == simdjson::SUCCESS) return;
    const bool moved = Numbers(node, "translation", t, 3);
    const bool turned = Numbers(node, "rotation", r, 4);
    const bool scaled = Numbers(node, "scale", s, 3);
    if (!moved && !turned && !scaled) return;
    note.composed = true;
    note.transform = aiMatrix4x4(aiVector3D(ai_real(s[0]), ai_real(s[1]), ai_real(s[2])),
                                 aiQuaternion(ai_real(r[3]), ai_real(r[0]), ai_real(r[1]), ai_real(r[2])),
                                 aiVector3D(ai_real(t[0]), ai_real(t[1]), ai_real(t[2])));
  };
  dom::element nodeField;
  if (root["nodes"].get(nodeField) == simdjson::SUCCESS) {
    dom::array list;
    dom::object byId;
    if (nodeField.get_array().get(list) == simdjson::SUCCESS) {
      std::size_t i = 0;
      for (dom::element n : list) {
        dom::object node;
        if (n.get_object().get(node) == simdjson::SUCCESS) {
          const std::string own = Text(node, "name");
          readNode(own.empty() ? "nodes[" + std::to_string(i) + "]" : own, node);
        }
        ++i;
      }
    } else if (nodeField.get_object().get(byId) == simdjson::SUCCESS) {
      for (auto [id, n] : byId) {
        dom::object node;
        if (n.get_object().get(node) == simdjson::SUCCESS) readNode(std::string(id), node);
      }
    }
  }

  // Version 1 materials, too, are named by their ids.
  dom::object materials;
  if (version1 && scene.mMaterials && root["materials"].get_object().get(materials) == simdjson::SUCCESS) {
    for (unsigned i = 0; i < scene.mNumMaterials; ++i) {
      aiMaterial& material = *scene.mMaterials[i];
      aiString id;
      dom::object source;
      if (material.Get(AI_MATKEY_NAME, id) != AI_SUCCESS ||
          materials[id.C_Str()].get_object().get(source) != simdjson::SUCCESS)
        continue;
      const std::string own = Text(source, "name");
      if (own.empty()) continue;
      const aiString name(own);
      material.AddProperty(&name, AI_MATKEY_NAME);
    }
  }

  std::map<std::string, std::string> renamed;  // the reader's name -> the node's own
  if (scene.mRootNode) Visit(*scene.mRootNode, version1, notes, renamed);
  for (unsigned i = 0; i < cameraCount; ++i) {
    aiCamera& camera = *scene.mCameras[i];
    const auto note = notes.find(camera.mName.C_Str());
    if (note == notes.end()) continue;
    if (const auto name = renamed.find(note->first); name != renamed.end()) camera.mName.Set(name->second);
    if (!note->second.camera) continue;
    ConversionSettings::CameraNote own = *note->second.camera;
    // A camera no name tells apart is counted.
    if (own.name.empty() && note->second.unnamed && note->second.name.empty())
      own.name = "Camera " + std::to_string(i + 1);
    settings.cameras[camera.mName.C_Str()] = own;
  }
}

}  // namespace

void MendGltfScene(const std::string& path, aiScene& scene, ConversionSettings& settings) {
  // What cannot be read (memory short for the JSON, say) leaves the
  // reader's figures.
  try {
    Mend(path, scene, settings);
  } catch (const std::exception&) {
  }
}

}  // namespace tessary
