// Opens a binary PLY of about one million triangles (a wavy 709 x 709 grid,
// written once) through TSModelCreateFromFileWithStatus and releases it.
//
//   importer_bench [PLY]   PLY: where to write the grid (default
//                          /tmp/tsy-grid-1m.ply); it is kept, so the same
//                          file can be exported end to end afterwards.
#include "TessaryAPI.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Writes a wavy grid of triangles to gPath as a binary little-endian PLY, then times three opens
// of that file through TSModelCreateFromFileWithStatus, each followed by TSModelRelease. main lets
// the benchmark library take its own flags, reads an optional path, writes the file and runs the
// benchmark, and the file stays on disk afterwards.
std::string gPath = "/tmp/tsy-grid-1m.ply";
// With 709 vertices per side there are 708 x 708 cells of two triangles each, giving 502,681
// vertices and 1,002,528 triangles.
constexpr int kSide = 709;  // vertices per side: 2 * 708 * 708 triangles

bool WriteGrid(const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  const int cells = kSide - 1;
  out << "ply\nformat binary_little_endian 1.0\nelement vertex " << kSide * kSide
      << "\nproperty float x\nproperty float y\nproperty float z\nelement face "
      << 2 * cells * cells << "\nproperty list uchar int vertex_indices\nend_header\n";
  std::vector<char> bytes;
  for (int j = 0; j < kSide; ++j) {
    for (int i = 0; i < kSide; ++i) {
      // x and y run from 0 to 10 across the grid, and z = sin(x) * cos(y) makes the surface wavy.
      const float p[3] = {
          10.0f * i / cells, 10.0f * j / cells,
          static_cast<float>(std::sin(10.0 * i / cells) * std::cos(10.0 * j / cells))};
      bytes.insert(bytes.end(), reinterpret_cast<const char*>(p),
                   reinterpret_cast<const char*>(p + 3));
    }
  }
  for (int j = 0; j < cells; ++j) {
    for (int i = 0; i < cells; ++i) {
      const std::int32_t a = j * kSide + i, b = a + 1, c = a + kSide, d = c + 1;
      const std::int32_t triangles[2][3] = {{a, b, d}, {a, d, c}};
      for (const auto& triangle : triangles) {
        // Each face record is a one-byte count (3) followed by three 32-bit indices, 13 bytes in
        // all, as the header's 'list uchar int' property says.
        bytes.push_back(3);
        bytes.insert(bytes.end(), reinterpret_cast<const char*>(triangle),
                     reinterpret_cast<const char*>(triangle + 3));
      }
    }
  }
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

void BM_OpenMillionTrianglePly(benchmark::State& state) {
  TSInitialize();
  for (auto _ : state) {
    TSModelRef model = nullptr;
    // On failure the error text goes to SkipWithError and the loop stops, so the run is marked
    // skipped with that text.
    if (TSModelCreateFromFileWithStatus(&model, gPath.c_str(), nullptr) != TS_OK) {
      state.SkipWithError(TessaryStandInLastError());
      break;
    }
    TSModelRelease(&model);
  }
  TSTerminate();
  state.counters["triangles"] = 2.0 * (kSide - 1) * (kSide - 1);
}
BENCHMARK(BM_OpenMillionTrianglePly)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize has already removed the flags it recognises, so argv[1] is the grid path when one
  // is given.
  if (argc > 1) gPath = argv[1];
  if (!WriteGrid(gPath)) {
    std::fprintf(stderr, "cannot write %s\n", gPath.c_str());
    return 1;
  }
  std::printf("grid: %s\n", gPath.c_str());
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
