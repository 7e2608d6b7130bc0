// What the import library's glTF readers leave out or get wrong, mended
// from the file's own JSON before the scene is converted.
#pragma once

#include "SceneConverter.h"

#include <string>

struct aiScene;

namespace tessary {

// Mends the scene read from the glTF file at path (.gltf or .glb, version
// 1.0 or 2.0), as docs/import.md describes:
// - version 1.0: a node's translation, rotation and scale are composed in
//   that order (the reader composes them the other way round), and nodes
//   keep their names (the reader names them by their ids);
// - cameras sit at their nodes, look along their -z axis with +y up, keep
//   their own names and their vertical angle or view height, which the
//   settings carry to the converter.
// A file whose JSON cannot be read is left as the reader made it.
void MendGltfScene(const std::string& path, aiScene& scene, ConversionSettings& settings);

}  // namespace tessary
