// Load time and memory of a large model: writes a grid of quads with the
// builder, then opens it through TSModelCreateFromFileWithStatus several
// times and prints the median wall time and heap bytes per face.
//
//   model_load_bench [faces-per-side=1000] [runs=3] [file=/tmp/grid.tsym]
#include "ModelBuilder.h"
#include "TessaryAPI.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

// Bytes the glibc allocator has handed out: in-use chunks of the main arena plus blocks it mapped
// on their own. The difference taken around a load is charged to the model.
std::size_t HeapInUse() { return mallinfo2().uordblks + mallinfo2().hblkhd; }

}  // namespace

int main(int argc, char** argv) {
  int side = argc > 1 ? std::atoi(argv[1]) : 1000;
  int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  std::string path = argc > 3 ? argv[3] : "/tmp/grid.tsym";
  if (side < 1 || runs < 1) {
    std::fprintf(stderr, "usage: %s [faces-per-side] [runs] [file]\n", argv[0]);
    return 2;
  }
  {
    // The builder lives only in this block, so its memory is freed before the first heap reading.
    tessary::ModelBuilder builder;
    tessary::EntitiesDesc& root = builder.Root();
    root.vertices.reserve(std::size_t(side + 1) * (side + 1));
    // (side + 1)^2 vertices, row by row, with heights between 0 and 1 in 0.25 steps. Side 2 gives
    // 9 vertices.
    for (int y = 0; y <= side; ++y)
      for (int x = 0; x <= side; ++x) root.vertices.push_back({double(x), double(y), 0.25 * ((x * 7 + y * 3) % 5)});
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x) {
        // Each quad's corners go counter-clockwise from vertex a. With side 2, the quad at x 0, y
        // 0 uses vertices 0, 1, 4 and 3.
        tessary::Index a = tessary::Index(y * (side + 1) + x);
        tessary::Index row = tessary::Index(side + 1);
        root.faces.push_back({{a, a + 1, a + 1 + row, a + row}, {}, {}, {}, {}, false, {}, {}});
      }
    std::string error;
    if (!builder.Save(path, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
  }
  const double faces = double(side) * side;
  std::vector<double> seconds, cpu, bytes;
  for (int run = 0; run < runs; ++run) {
    std::size_t before = HeapInUse();
    auto start = std::chrono::steady_clock::now();
    std::clock_t cpuStart = std::clock();
    TSModelRef model = nullptr;
    if (TSModelCreateFromFileWithStatus(&model, path.c_str(), nullptr) != TS_OK) {
      std::fprintf(stderr, "%s\n", TessaryStandInLastError());
      return 1;
    }
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    cpu.push_back(double(std::clock() - cpuStart) / CLOCKS_PER_SEC);
    // Heap growth of this load, spread over all faces. The model is released before the next run.
    bytes.push_back(double(HeapInUse() - before) / faces);
    TSModelRelease(&model);
  }
  // Each list is sorted on its own, so the three medians can come from different runs. With an
  // even count, the upper of the two middle values is printed.
  std::sort(seconds.begin(), seconds.end());
  std::sort(bytes.begin(), bytes.end());
  std::sort(cpu.begin(), cpu.end());
  std::printf("%.0f faces: load %.3f s wall, %.3f s CPU (medians of %d), %.0f heap bytes per face\n",
              faces, seconds[seconds.size() / 2], cpu[cpu.size() / 2], runs, bytes[bytes.size() / 2]);
  return 0;
}
