// Files of the common 3-D formats opened through the host API: the first
// byte picks the extension (and so the import library's reader), the rest is
// the file. Loads or is refused with a reason; never crashes. The import
// runs in a child process, as for every user of the host: a crash of the
// import library there is a refusal with a reason, not a crash of this
// process.
#include <cstdint>
#include <cstring>

#include "FuzzInput.h"
#include "TessaryAPI.h"

namespace {
constexpr const char* kExtensions[] = {"obj", "ply", "stl", "off", "dae", "gltf", "glb", "3ds", "x", "ac"};
}

// The import library's readers leak some of their own objects when they give
// up on a broken file (its PLY reader, for one); those are not ours to report.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libassimp.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const char* extension = kExtensions[data[0] % (sizeof kExtensions / sizeof *kExtensions)];
  const std::string path = tsy::fuzz::WriteInput(std::string("model.") + extension, data + 1, size - 1);
  TSInitialize();
  TSModelRef model = nullptr;
  if (TSModelCreateFromFileWithStatus(&model, path.c_str(), nullptr) == TS_OK) {
    if (model == nullptr) __builtin_trap();
    TSModelRelease(&model);
  } else if (model != nullptr || std::strlen(TessaryStandInLastError()) == 0) {
    __builtin_trap();
  }
  TSTerminate();
  return 0;
}
