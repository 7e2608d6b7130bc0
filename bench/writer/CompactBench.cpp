// The compact writer on its own: a smooth ring tube of triangles, seen from
// both sides in one appearance, handed to CVRMLFile as the walker hands an
// imported mesh (each corner with its face's unit normal, every side
// smooth), then written. Besides the time it counts the heap: the most
// bytes held at once and all bytes asked for, through the program's own
// operator new, and the fresh pages the process touched (minor faults).
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "support/UString.h"
#include "vrml/VRMLFile.h"

namespace {

std::size_t heapLive = 0, heapPeak = 0, heapAsked = 0;

void* Allocate(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  heapLive += malloc_usable_size(p);
  heapAsked += size;
  if (heapLive > heapPeak) heapPeak = heapLive;
  return p;
}

void Free(void* p) {
  if (p == nullptr) return;
  heapLive -= malloc_usable_size(p);
  std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, std::size_t) noexcept { Free(p); }
void operator delete[](void* p, std::size_t) noexcept { Free(p); }

namespace {

using ostra::utils::Point3d;
using ostra::utils::Vector3d;

struct Tube {
  std::vector<Point3d> points;
  std::vector<std::uint32_t> triangles;  // three point indices each
  std::vector<Vector3d> normals;         // one per triangle
};

// About `faces` triangles on a ring tube (radii 100 and 40), two a cell,
// its points whole thousandths, as the benchmark models are. `shuffled`
// puts the triangles in a random order (the same from run to run).
Tube MakeTube(long long faces, bool shuffled) {
  const long long cells = (faces + 1) / 2;
  const long long around = std::max<long long>(3, std::llround(std::sqrt(static_cast<double>(cells) / 3.0)));
  const long long ring = std::max<long long>(3, (cells + around - 1) / around);
  Tube t;
  for (long long i = 0; i < ring; ++i) {
    const double u = 2.0 * M_PI * static_cast<double>(i) / static_cast<double>(ring);
    for (long long j = 0; j < around; ++j) {
      const double v = 2.0 * M_PI * static_cast<double>(j) / static_cast<double>(around);
      const double r = 100.0 + 40.0 * std::cos(v);
      t.points.push_back({std::round(1000.0 * r * std::cos(u)) / 1000.0, std::round(1000.0 * r * std::sin(u)) / 1000.0,
                          std::round(1000.0 * 40.0 * std::sin(v)) / 1000.0});
    }
  }
  const auto at = [&](long long i, long long j) {
    return static_cast<std::uint32_t>((i % ring) * around + j % around);
  };
  for (long long i = 0; i < ring; ++i) {
    for (long long j = 0; j < around; ++j) {
      const std::uint32_t a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
      for (const std::uint32_t k : {a, b, c, a, c, d}) t.triangles.push_back(k);
    }
  }
  if (shuffled) {
    std::uint64_t state = 0x9e3779b97f4a7c15ULL;
    for (std::size_t k = t.triangles.size() / 3; k > 1; --k) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      const std::size_t other = (state >> 33) % k;
      for (std::size_t c = 0; c < 3; ++c) std::swap(t.triangles[3 * (k - 1) + c], t.triangles[3 * other + c]);
    }
  }
  for (std::size_t f = 0; f < t.triangles.size(); f += 3) {
    const Point3d& p = t.points[t.triangles[f]];
    const Vector3d e1 = t.points[t.triangles[f + 1]] - p, e2 = t.points[t.triangles[f + 2]] - p;
    t.normals.push_back(ostra::utils::Normalized(ostra::utils::Cross(e1, e2)));
  }
  return t;
}

void BM_CompactTube(benchmark::State& state) {
  const Tube tube = MakeTube(state.range(0), state.range(1) != 0);
  const std::string path =
      (std::filesystem::temp_directory_path() / ("bench_compact_" + std::to_string(::getpid()) + ".wrl")).string();
  const bool smooth[3] = {true, true, true};
  std::size_t peak = 0, asked = 0;
  long faults = 0;
  for (auto _ : state) {
    const std::size_t liveBefore = heapLive, askedBefore = heapAsked;
    heapPeak = heapLive;
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    {
      CVRMLFile file;
      file.SetCompactGeometry(true);
      if (!file.Open(ostra::utils::Utf8ToUtf16(path), u"Inches", 1.0f)) {
        state.SkipWithError("cannot open the output");
        break;
      }
      ostra_ustring appearance;
      file.MakeMaterialName(appearance, u"Clay", false);
      file.AddMaterial(appearance, false, {}, {0.8, 0.6, 0.4}, {}, 1.0, nullptr);
      file.BeginGroup(u"Model", nullptr, true);
      Point3d corners[3];
      Vector3d normals[3];
      for (std::size_t f = 0; f < tube.normals.size(); ++f) {
        for (int k = 0; k < 3; ++k) {
          corners[k] = tube.points[tube.triangles[3 * f + static_cast<std::size_t>(k)]];
          normals[k] = tube.normals[f];
        }
        file.WriteFaceBothSides(true, corners, {}, normals, smooth, appearance, 1, 1);
      }
      file.EndGroup();
      if (!file.Close(false)) {
        state.SkipWithError("the writer reported a failure");
        break;
      }
    }
    getrusage(RUSAGE_SELF, &after);
    peak = heapPeak - liveBefore;
    asked = heapAsked - askedBefore;
    faults = after.ru_minflt - before.ru_minflt;
    // Give the freed memory back, so every run starts from fresh pages.
    malloc_trim(0);
  }
  std::filesystem::remove(path);
  state.SetLabel(state.range(1) != 0 ? "shuffled" : "in rows");
  state.counters["heap peak MB"] = static_cast<double>(peak) / 1e6;
  state.counters["heap asked MB"] = static_cast<double>(asked) / 1e6;
  state.counters["minor faults"] = static_cast<double>(faults);
  state.counters["faces/s"] =
      benchmark::Counter(static_cast<double>(tube.normals.size()), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_CompactTube)->Args({1000000, 0})->Args({1000000, 1})->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
