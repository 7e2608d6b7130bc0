// What the import library's COLLADA reader leaves out of cameras, read from
// the document itself.
#pragma once

#include "SceneConverter.h"

#include <string>

struct aiScene;

namespace tessary {

// Notes in settings, for each camera of the scene read from the COLLADA
// document at path, the camera's own name (the reader names it after the
// node that places it), and its vertical angle or view height as the
// document gives them (the reader loses an angle given only as yfov, and
// every orthographic view). A document that cannot be read adds nothing.
void NoteColladaCameras(const std::string& path, const aiScene& scene, ConversionSettings& settings);

}  // namespace tessary
