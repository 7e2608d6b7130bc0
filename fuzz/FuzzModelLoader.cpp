// Any bytes given to the model loader either load or are refused with a
// reason; nothing crashes, leaks or reads out of bounds.
#include <cstdint>
#include <cstring>

#include "FuzzInput.h"
#include "TessaryAPI.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = tsy::fuzz::WriteInput("model.tsym", data, size);
  TSInitialize();
  TSModelRef model = nullptr;
  TSModelLoadStatus status{};
  const TSResult result = TSModelCreateFromFileWithStatus(&model, path.c_str(), &status);
  if (result == TS_OK) {
    if (model == nullptr) __builtin_trap();
    TSModelRelease(&model);
  } else if (model != nullptr || std::strlen(TessaryStandInLastError()) == 0) {
    __builtin_trap();  // a refusal must say why and hand out nothing
  }
  TSTerminate();
  return 0;
}
