// Time per item of a merged write for the two shapes that make a naive
// connection graph slow: a fan of edges around one vertex (every edge
// neighbours every other) and a circle of triangles around a centre (one
// connected set as deep as the circle is long); and a plain triangle grid as
// a mesh would come. The counter "per_item" should stay flat as the item
// count grows.
//
// Run: bench_collector --benchmark_filter="Fan|Circle"
// GridToDocument adds the writer: the whole of an export's final flush.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "../../tests/collector/ReferenceGraph.h"
#include "collector/CoordinateKey.h"
#include "collector/GeometryCollector.h"
#include "support/UString.h"
#include "vrml/TsyFile.h"
#include "vrml/VRMLFile.h"

namespace {

using Point = ostra::utils::Point3d;

// Counts the face and edge calls and the connected sets; writes nothing.
class CCountingFile : public CTsyFile {
public:
  std::size_t items = 0, sets = 0;
  bool Open(const ostra_ustring&, const ostra_ustring&, float) override { return true; }
  bool Close(bool) override { return true; }
  int RemoveFile() override { return 0; }
  bool BeginGroup(const ostra_ustring&, const Transformation*, bool) override { return true; }
  void EndGroup() override {}
  void BeginGeometryGroup() override { ++sets; }
  void EndGeometryGroup() override {}
  bool WriteEdge(const Point&, const Point&, bool, const ostra_ustring&) override { return ++items, true; }
  bool WriteReserved() override { return false; }
  bool WriteFace(bool, bool, std::span<const Point>, std::span<const Point>, std::span<const Vector>,
                 std::span<const bool>, std::span<const bool>, bool, const ostra_ustring&, std::uint32_t,
                 std::uint32_t) override {
    return ++items, true;
  }
  bool WriteViewpoint(const ostra_ustring&, bool, const Point&, const Point&, const Vector&, double, double, double,
                      double, double) override {
    return true;
  }
  bool AddMaterial(const ostra_ustring&, bool, const Vector&, const Vector&, const Vector&, double,
                   const ostra_ustring*) override {
    return true;
  }
  ostra_ustring& MakeMaterialName(ostra_ustring& out, const ostra_ustring&, bool) override { return out; }
  ostra_ustring& MakeTexturePath(ostra_ustring& out, const ostra_ustring&) override { return out; }
};

Point OnCircle(std::int64_t k, std::int64_t n) {
  const double angle = 2.0 * M_PI * static_cast<double>(k % n) / static_cast<double>(n);
  return {std::cos(angle) * 100.0, std::sin(angle) * 100.0, 3.25};
}

enum class Shape { Fan, Circle, Grid };

// Fills `collector` with about n items of `shape`; returns how many.
std::int64_t Fill(CTsyGeometryCollector& collector, Shape shape, std::int64_t n) {
  const std::vector<Point> uvs(3, Point{0, 0, 1});
  const CTsyGeometryCollector::FlagList flags(3, 1);
  const Point centre{0.0, 0.0, 3.25};
  switch (shape) {
    case Shape::Fan:
      for (std::int64_t k = 0; k < n; ++k) collector.AddEdge(u"", centre, OnCircle(k, n), true, u"COL_a");
      return n;
    case Shape::Circle:
      for (std::int64_t k = 0; k < n; ++k) {
        collector.AddFace(u"", true, true, {centre, OnCircle(k, n), OnCircle(k + 1, n)}, uvs, uvs, flags, flags,
                          true, u"COL_a", 1, 1);
      }
      return n;
    case Shape::Grid: {  // two triangles per cell, cell by cell, row by row, as a mesh comes
      const auto side = static_cast<std::int64_t>(std::sqrt(static_cast<double>(n) / 2.0));
      const auto at = [](std::int64_t i, std::int64_t j) { return Point{i * 0.25, j * 0.25, 1.5}; };
      for (std::int64_t j = 0; j < side; ++j) {
        for (std::int64_t i = 0; i < side; ++i) {
          collector.AddFace(u"", true, true, {at(i, j), at(i + 1, j), at(i + 1, j + 1)}, uvs, uvs, flags, flags,
                            true, u"COL_a", 2, 1);
          collector.AddFace(u"", true, true, {at(i, j), at(i + 1, j + 1), at(i, j + 1)}, uvs, uvs, flags, flags,
                            true, u"COL_a", 2, 2);
        }
      }
      return 2 * side * side;
    }
  }
  return 0;
}

// Only WriteAll is timed; filling the collector is the walker's cost. One
// collector serves every round, as the walker's serves every flush of an
// export, so the rounds after the first find their memory in place.
void MergedWrite(benchmark::State& state, Shape shape) {
  CTsyGeometryCollector collector;
  std::int64_t items = 0;
  {
    Fill(collector, shape, state.range(0));
    CCountingFile warmUp;
    collector.WriteAll(warmUp, true);
  }
  for (auto _ : state) {
    state.PauseTiming();
    items = Fill(collector, shape, state.range(0));
    CCountingFile file;
    state.ResumeTiming();
    collector.WriteAll(file, true);
    state.PauseTiming();
    if (file.items != static_cast<std::size_t>(items) || file.sets != 1) throw std::runtime_error("wrong sets");
    state.ResumeTiming();
  }
  // Seconds per item, printed with an SI prefix (n for nanoseconds).
  state.counters["per_item"] = benchmark::Counter(
      static_cast<double>(items), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void FanOfEdges(benchmark::State& state) { MergedWrite(state, Shape::Fan); }
void CircleOfTriangles(benchmark::State& state) { MergedWrite(state, Shape::Circle); }
void GridOfTriangles(benchmark::State& state) { MergedWrite(state, Shape::Grid); }
BENCHMARK(FanOfEdges)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(CircleOfTriangles)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(GridOfTriangles)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// The grid written whole into a document, as an export's final flush does:
// the connection graph, the visit, and the writer formatting its text and
// writing it to a file in the temporary folder. Wall time, since the writing
// waits on the file system too.
void GridToDocument(benchmark::State& state) {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("bench_collector_" + std::to_string(::getpid()) + ".wrl")).string();
  CTsyGeometryCollector collector;
  std::int64_t items = 0;
  for (auto _ : state) {
    state.PauseTiming();
    items = Fill(collector, Shape::Grid, state.range(0));
    CVRMLFile file;
    std::filesystem::remove(path);  // a new file each time, as an export writes
    state.ResumeTiming();
    if (!file.Open(ostra::utils::Utf8ToUtf16(path), u"Meters", 1.0f)) {
      state.SkipWithError("cannot open the document");
      break;
    }
    collector.WriteAll(file, true);
    if (!file.Close(false)) {
      state.SkipWithError("the writer reported a failure");
      break;
    }
  }
  std::filesystem::remove(path);
  state.counters["per_item"] = benchmark::Counter(
      static_cast<double>(items), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(GridToDocument)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// For contrast: the straightforward graph (text keys, neighbour lists free of
// repeats by a linear search, every neighbour list built in full) on the fan,
// whose time per item grows with the fan.
void FanOfEdgesStraightforward(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  const Point centre{0.0, 0.0, 3.25};
  for (auto _ : state) {
    collector_test::CReferenceGraph graph(false, static_cast<std::size_t>(n));
    for (std::int64_t k = 0; k < n; ++k) graph.AddSegment(static_cast<std::uint32_t>(k), centre, OnCircle(k, n));
    if (graph.ConnectedSets().size() != 1) throw std::runtime_error("wrong sets");
  }
  state.counters["per_item"] = benchmark::Counter(
      static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(FanOfEdgesStraightforward)->Arg(500)->Arg(1'000)->Arg(2'000)->Unit(benchmark::kMillisecond);

// The coordinate key against printing the "%.16g" text it stands for.
std::vector<double> Coordinates() {
  std::mt19937_64 random(1);
  std::uniform_real_distribution<double> value(-5000.0, 5000.0);
  std::vector<double> values(4096);
  for (auto& v : values) v = value(random);
  return values;
}

void KeyInteger(benchmark::State& state) {
  const auto values = Coordinates();
  for (auto _ : state) {
    for (const double v : values) benchmark::DoNotOptimize(tsy::collector::CoordinateKey(v));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(values.size()));
}
void KeyToChars(benchmark::State& state) {
  const auto values = Coordinates();
  char text[32];
  for (auto _ : state) {
    for (const double v : values) {
      benchmark::DoNotOptimize(std::to_chars(text, text + sizeof text, v, std::chars_format::general, 16).ptr);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(values.size()));
}
void KeySnprintf(benchmark::State& state) {
  const auto values = Coordinates();
  char text[32];
  for (auto _ : state) {
    for (const double v : values) benchmark::DoNotOptimize(std::snprintf(text, sizeof text, "%.16g", v));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(values.size()));
}
BENCHMARK(KeyInteger);
BENCHMARK(KeyToChars);
BENCHMARK(KeySnprintf);

}  // namespace
