// Triangulation of large faces: a fine circle, a spiky star (many edges
// crossing any sweep line) and a comb, each with a grid of square holes.
#include "FaceTriangulator.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

using tessary::mesh::Point;

enum Shape { kCircle, kStar, kComb };

struct Face {
  std::vector<Point> points;
  std::vector<std::size_t> sizes;
  std::size_t holes = 0;
};

Face MakeFace(Shape shape, int n, int holesPerSide) {
  Face f;
  const double pi = 3.14159265358979323846;
  if (shape == kComb) {
    const int teeth = n / 4;
    f.points.push_back({0, -40, 0});
    f.points.push_back({4.0 * teeth, -40, 0});
    for (int k = teeth - 1; k >= 0; --k) {
      f.points.push_back({4.0 * k + 3, 40, 0});
      f.points.push_back({4.0 * k + 2, 40, 0});
      f.points.push_back({4.0 * k + 2, 0, 0});
      if (k > 0) f.points.push_back({4.0 * k + 1, 0, 0});
    }
  } else {
    for (int i = 0; i < n; ++i) {
      const double a = 2 * pi * i / n;
      const double r = shape == kStar && i % 2 ? 1000 : 900;
      f.points.push_back({r * std::cos(a), r * std::sin(a), 0});
    }
  }
  f.sizes.push_back(f.points.size());
  // Holes inside the solid part of every shape.
  const double x0 = shape == kComb ? 10 : -400, y0 = shape == kComb ? -35 : -400;
  const double step = shape == kComb ? 4.0 * (n / 4) / (holesPerSide + 1) : 800.0 / holesPerSide;
  for (int i = 0; i < holesPerSide; ++i) {
    for (int j = 0; j < (shape == kComb ? 1 : holesPerSide); ++j) {
      const double x = x0 + i * step, y = y0 + j * step;
      f.points.insert(f.points.end(), {{x, y, 0}, {x, y + 2, 0}, {x + 2, y + 2, 0}, {x + 2, y, 0}});
      f.sizes.push_back(4);
      ++f.holes;
    }
  }
  return f;
}

void BM_Triangulate(benchmark::State& state) {
  const Face face = MakeFace(static_cast<Shape>(state.range(0)), static_cast<int>(state.range(1)), 10);
  tessary::mesh::CFaceTriangulator triangulator;
  tessary::mesh::Triangulation out;
  for (auto _ : state) {
    if (!triangulator.Triangulate(face.points, face.sizes, {0, 0, 1}, out) ||
        out.TriangleCount() != face.points.size() + 2 * face.holes - 2) {
      state.SkipWithError("wrong triangulation");
      break;
    }
    benchmark::DoNotOptimize(out.indices.data());
  }
  state.counters["vertices"] = static_cast<double>(face.points.size());
  state.counters["vertices/s"] = benchmark::Counter(static_cast<double>(face.points.size()),
                                                    benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_Triangulate)
    ->ArgNames({"shape", "n"})
    ->ArgsProduct({{kCircle, kStar, kComb}, {1000, 100000}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
