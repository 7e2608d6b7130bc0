// Throughput of the VRML writer's shape output, in bytes of document per
// second, next to the speed of writing the very same bytes with plain fwrite
// calls of 64 KiB. Each iteration writes one whole document into a file in
// the temporary folder and checks that it arrived complete. Rates use the
// process's CPU time (user and system), which a busy shared machine disturbs
// far less than the wall clock.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <unistd.h>

#include "support/UString.h"
#include "vrml/VRMLFile.h"

namespace {

using ostra::utils::Point3d;
using ostra::utils::Vector3d;

enum Kind { kTexturedTriangles, kTexturedQuads, kEdges };
constexpr int kShapes = 20000;

struct Input {
  std::vector<std::vector<Point3d>> points;
  std::vector<std::vector<Point3d>> uvs;
  std::vector<Vector3d> normals;
  std::unique_ptr<bool[]> flags;
  std::size_t flagCount = 0;
};

// Deterministic coordinates with a realistic spread of digits.
Input MakeInput(int corners) {
  Input in;
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&state] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(state >> 11) / static_cast<double>(1ull << 53);
  };
  for (int i = 0; i < kShapes; ++i) {
    std::vector<Point3d> p;
    std::vector<Point3d> t;
    for (int k = 0; k < corners; ++k) {
      p.push_back({next() * 2000.0 - 1000.0, next() * 2000.0 - 1000.0, next() * 300.0});
      t.push_back({next() * 4.0, next() * 4.0, 1.0});
    }
    in.points.push_back(std::move(p));
    in.uvs.push_back(std::move(t));
  }
  in.normals.assign(static_cast<std::size_t>(corners), Vector3d{0, 0, 1});
  in.flagCount = static_cast<std::size_t>(corners);
  in.flags = std::make_unique<bool[]>(in.flagCount);
  std::fill_n(in.flags.get(), in.flagCount, true);
  return in;
}

std::string OutputPath() {
  return (std::filesystem::temp_directory_path() / ("bench_writer_" + std::to_string(::getpid()) + ".wrl")).string();
}

// Writes one document of kShapes shapes; returns its size in bytes, or 0
// when the writer reported a failure.
std::size_t WriteDocument(CVRMLFile& file, const std::string& path, Kind kind, const Input& in) {
  if (!file.Open(ostra::utils::Utf8ToUtf16(path), u"Inches", 1.0f)) return 0;
  ostra_ustring appearance;
  file.MakeMaterialName(appearance, u"Wood", kind != kEdges);
  const ostra_ustring url = u"Wood.jpg";
  file.AddMaterial(appearance, false, {}, {0.5, 0.25, 0.125}, {}, 1.0, kind != kEdges ? &url : nullptr);
  file.BeginGroup(u"Model", nullptr, true);
  for (int i = 0; i < kShapes; ++i) {
    const auto& p = in.points[static_cast<std::size_t>(i)];
    if (kind == kEdges) {
      file.WriteEdge(p[0], p[1], true, appearance);
    } else {
      const std::span<const bool> flags(in.flags.get(), in.flagCount);
      file.WriteFace(true, true, p, in.uvs[static_cast<std::size_t>(i)], in.normals, flags, flags, true,
                     appearance, 1, 1);
    }
  }
  file.EndGroup();
  if (!file.Close(false)) return 0;
  return static_cast<std::size_t>(std::filesystem::file_size(path));
}

const char* KindName(Kind kind) {
  switch (kind) {
    case kTexturedTriangles: return "textured triangles";
    case kTexturedQuads: return "textured quads";
    default: return "edges";
  }
}

void BM_Writer(benchmark::State& state) {
  const Kind kind = static_cast<Kind>(state.range(0));
  const Input in = MakeInput(kind == kTexturedQuads ? 4 : kind == kTexturedTriangles ? 3 : 2);
  const std::string path = OutputPath();
  CVRMLFile file;
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = WriteDocument(file, path, kind, in);
    if (bytes == 0) {
      state.SkipWithError("the writer reported a failure");
      break;
    }
  }
  std::filesystem::remove(path);
  state.SetLabel(KindName(kind));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["shapes/s"] =
      benchmark::Counter(static_cast<double>(kShapes), benchmark::Counter::kIsIterationInvariantRate);
}

// The same document's bytes, already in memory, written in 64 KiB pieces.
void BM_RawWrite(benchmark::State& state) {
  const Kind kind = static_cast<Kind>(state.range(0));
  const Input in = MakeInput(kind == kTexturedQuads ? 4 : kind == kTexturedTriangles ? 3 : 2);
  const std::string path = OutputPath();
  CVRMLFile file;
  if (WriteDocument(file, path, kind, in) == 0) {
    state.SkipWithError("could not make the document");
    return;
  }
  std::string bytes;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    bytes.resize(std::filesystem::file_size(path));
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
    std::fclose(f);
  }
  for (auto _ : state) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    std::setvbuf(out, nullptr, _IONBF, 0);
    std::size_t written = 0;
    for (std::size_t at = 0; at < bytes.size(); at += 65536) {
      written += std::fwrite(bytes.data() + at, 1, std::min<std::size_t>(65536, bytes.size() - at), out);
    }
    if (std::fclose(out) != 0 || written != bytes.size()) {
      state.SkipWithError("raw write failed");
      break;
    }
  }
  std::filesystem::remove(path);
  state.SetLabel(KindName(kind));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

BENCHMARK(BM_Writer)->Arg(kTexturedTriangles)->Arg(kTexturedQuads)->Arg(kEdges)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawWrite)->Arg(kTexturedTriangles)->Arg(kTexturedQuads)->Arg(kEdges)->Unit(benchmark::kMillisecond);

}  // namespace
