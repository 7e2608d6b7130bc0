// tsyload: opens a model file through the host library and releases it, so
// the end-to-end benchmark can tell the memory the loaded model itself takes
// from what the export adds on top.
//
//   tsyload MODEL
//
// Prints the peak resident size in KiB after the load; exit status 1 when the
// model does not load.
#include <sys/resource.h>

#include <cstdio>

#include "TessaryAPI.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tsyload MODEL\n");
    return 2;
  }
  TSInitialize();
  TSModelRef model = nullptr;
  const bool loaded = TSModelCreateFromFileWithStatus(&model, argv[1], nullptr) == TS_OK;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  if (loaded) TSModelRelease(&model);
  TSTerminate();
  if (!loaded) {
    std::fprintf(stderr, "tsyload: cannot load %s\n", argv[1]);
    return 1;
  }
  std::printf("%ld\n", usage.ru_maxrss);
  return 0;
}
