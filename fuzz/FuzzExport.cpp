// A whole export of a fuzzed model through the plug-in, as the host runs it.
// A model that loads must give a document the independent VRML reader
// accepts, with every file written inside the output's folder; a failed
// export must leave nothing behind.
#include <Inventor/SoDB.h>
#include <Inventor/SoInput.h>
#include <Inventor/VRMLnodes/SoVRMLImageTexture.h>
#include <Inventor/errors/SoReadError.h>
#include <Inventor/nodes/SoSeparator.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "FuzzInput.h"
#include "TessaryAPI.h"
#include "TessaryExporterInterface.h"

namespace fs = std::filesystem;

extern "C" TessaryModelExporterInterface* GetTessaryModelExporterInterface();

namespace {

bool readFailed = false;

void OnReadError(const SoError* error, void*) {
  if (std::string(error->getDebugString().getString()).find("Could not read texture file") ==
      std::string::npos) {
    std::fprintf(stderr, "VRML reader: %s\n", error->getDebugString().getString());
    readFailed = true;
  }
}

bool ReaderAccepts(const std::string& text) {
  SoInput input;
  input.setBuffer(text.data(), text.size());
  if (!input.isFileVRML2()) return false;
  readFailed = false;
  SoSeparator* root = SoDB::readAll(&input);
  if (root == nullptr) return false;
  root->ref();
  root->unref();
  return !readFailed;
}

const char16_t* const kOptionKeys[] = {
    u"ExportDoubleSidedFaces", u"ExportCameras", u"ExportUseVRMLOrientation", u"ExportEdges",
    u"ExportTextureMaps", u"ExportAllowMirroredComponents", u"ExportMaterialOverrides",
    u"ExportCompactGeometry"};

}  // namespace

// Coin keeps objects for the life of the process.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libCoin.so\n";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Stored options go to the work folder, never to the user's.
  ::setenv("TESSARY_CONFIG_HOME", (tsy::fuzz::WorkFolder() / "prefs").c_str(), 1);
  SoDB::init();
  SoVRMLImageTexture::setDelayFetchURL(TRUE);
  SoReadError::setHandlerCallback(OnReadError, nullptr);
  // Two images the fuzzed models can name, one good and one not an image.
  const fs::path source = fs::path(TSY_SOURCE_DIR) / "examples/house/textures/brick.png";
  std::error_code ignored;
  fs::copy_file(source, tsy::fuzz::WorkFolder() / "brick.png", fs::copy_options::overwrite_existing, ignored);
  std::ofstream(tsy::fuzz::WorkFolder() / "bad.png") << "not an image";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string model = tsy::fuzz::WriteInput("model.tsym", data, size);
  // Only models that load are of interest here; the loader has its own target.
  TSInitialize();
  TSModelRef probe = nullptr;
  const bool loads = TSModelCreateFromFileWithStatus(&probe, model.c_str(), nullptr) == TS_OK;
  if (loads) TSModelRelease(&probe);
  TSTerminate();
  if (!loads) return -1;  // not worth keeping in the corpus

  const fs::path outFolder = tsy::fuzz::WorkFolder() / "out";
  fs::remove_all(outFolder);
  fs::create_directories(outFolder);
  const fs::path output = outFolder / "model.wrl";

  // The options follow from the input's size, so every combination is met.
  TessaryOptionsDictionary options;
  for (std::size_t i = 0; i < std::size(kOptionKeys); ++i) options[kOptionKeys[i]] = ((size >> i) & 1) != 0;

  static TessaryModelExporterInterface* exporter = GetTessaryModelExporterInterface();
  const bool ok = exporter->ConvertModel(model, output.string(), nullptr, &options);

  // Nothing but the model, the two images, the preferences and the output
  // folder may be in the work folder.
  for (const auto& entry : fs::directory_iterator(tsy::fuzz::WorkFolder())) {
    const std::string name = entry.path().filename().string();
    if (name != "model.tsym" && name != "brick.png" && name != "bad.png" && name != "prefs" && name != "out") {
      std::fprintf(stderr, "written outside the output folder: %s\n", name.c_str());
      __builtin_trap();
    }
  }
  if (!ok) {
    if (!fs::is_empty(outFolder)) {
      std::fprintf(stderr, "failed export left files behind\n");
      __builtin_trap();
    }
    return 0;
  }
  for (const auto& entry : fs::recursive_directory_iterator(outFolder))
    if (!entry.is_regular_file()) __builtin_trap();  // no sub-folders either
  std::ifstream in(output, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (!ReaderAccepts(text.str())) {
    std::fprintf(stderr, "the written document does not parse\n");
    __builtin_trap();
  }
  return 0;
}
