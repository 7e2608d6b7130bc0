// Turns a scene the import library read into the stand-in's model.
#pragma once

#include "ListGeometry.h"
#include "ModelStore.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct aiMesh;
struct aiScene;

namespace tessary {

class ExtractedTextures;

struct ConversionSettings {
  // False when the format's normals are one per face (STL's facet normals)
  // and so say nothing about which edges are smooth.
  bool normalsShowSmoothing = true;
  // The model's unit, when the format tells it.
  std::optional<TSModelUnits> units;
  // What the file says of a camera where the reader's figures fall short,
  // by the name of the camera in the scene (that of the node placing it).
  struct CameraNote {
    std::string name;           // the camera's own name; empty: the node's
    double verticalAngle = 0;   // radians; 0: the reader's
    double viewHeight = 0;      // orthographic; 0: the reader's
  };
  std::map<std::string, CameraNote> cameras;
  // False when the file itself gives points in single precision (as glTF,
  // STL, PLY and 3DS files do), so that the import library's own single
  // precision loses nothing of them.
  bool pointsFinerThanSingle = true;
  // The model's up axis, for the camera made for a file that has none: +y
  // unless the file says +z.
  bool zUp = false;
  // A mesh whose faces are given as flatFaces instead of its own.
  const aiMesh* flatMesh = nullptr;
  FlatFaces* flatFaces = nullptr;
  // Colours of the faces of a mesh (red, green, blue and alpha for each of
  // its faces) that the mesh itself does not hold.
  const aiMesh* faceColourMesh = nullptr;
  const std::uint8_t* faceColours = nullptr;
};

// Fills model (a new, empty one) from the scene, as docs/import.md
// describes: node hierarchy to groups, meshes used by several nodes to
// component definitions, materials, cameras to scenes, the colours of
// faces and vertices to materials. False, with the reason in error, when
// the scene holds numbers that are not finite where the model needs them,
// or is larger than the model's indices allow. Appends what it had to change
// or leave out (one line each) to `notes`.
bool ConvertScene(const aiScene& scene, const ConversionSettings& settings,
                  ExtractedTextures& textures, Model& model, std::string& error,
                  std::vector<std::string>& notes);

}  // namespace tessary
