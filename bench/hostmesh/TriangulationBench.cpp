// Triangulation of large faces: a fine circle, a spiky star (many edges
// crossing any sweep line) and a comb, each with a grid of square holes; and
// a square with n holes that repeat or touch (BM_TouchingHoles).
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

enum Touching { kRepeated, kCorners, kNotches, kFan };

// A square face with n holes: one hole repeated; holes on the black squares of a board, touching at their
// corners; notches sharing their bottom edge with the outer loop; thin
// triangles all meeting at the centre. With the number of triangles the
// region inside the outer loop and in no hole needs.
Face MakeTouchingFace(Touching kind, int n, std::size_t& triangles) {
  Face f;
  auto loop = [&f](std::initializer_list<Point> points) {
    f.points.insert(f.points.end(), points);
    f.sizes.push_back(points.size());
  };
  const double pi = 3.14159265358979323846;
  switch (kind) {
    case kRepeated:
      loop({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}});
      for (int h = 0; h < n; ++h) loop({{2, 2, 0}, {2, 8, 0}, {8, 8, 0}, {8, 2, 0}});
      triangles = 8;
      break;
    case kCorners: {
      int side = 2;
      while (side * side / 2 < n) side += 2;
      const double e = side + 2;
      loop({{0, 0, 0}, {e, 0, 0}, {e, e, 0}, {0, e, 0}});
      int made = 0;
      for (int j = 0; j < side && made < n; ++j) {
        for (int i = j % 2; i < side && made < n; i += 2, ++made) {
          const double x = i + 1, y = j + 1;
          loop({{x, y, 0}, {x, y + 1, 0}, {x + 1, y + 1, 0}, {x + 1, y, 0}});
        }
      }
      triangles = 0;  // not checked: depends on where the last row stops
      break;
    }
    case kNotches:
      for (int x = 0; x <= 2 * n + 1; ++x) f.points.push_back({static_cast<double>(x), 0, 0});
      f.points.insert(f.points.end(), {{2.0 * n + 1, 5, 0}, {0, 5, 0}});
      f.sizes.push_back(f.points.size());
      for (int k = 0; k < n; ++k) {
        const double a = 2 * k + 1;
        loop({{a, 0, 0}, {a, 2, 0}, {a + 1, 2, 0}, {a + 1, 0, 0}});
      }
      triangles = 4 * static_cast<std::size_t>(n) + 2;
      break;
    case kFan:
      loop({{-2, -2, 0}, {2, -2, 0}, {2, 2, 0}, {-2, 2, 0}});
      for (int k = 0; k < n; ++k) {
        const double a = 2 * pi * k / n, b = a + pi / n, r = 1 + 0.1 * (k % 7);
        loop({{0, 0, 0}, {r * std::cos(b), r * std::sin(b), 0}, {r * std::cos(a), r * std::sin(a), 0}});
      }
      triangles = 3 * static_cast<std::size_t>(n) + 4;
      break;
  }
  f.holes = f.sizes.size() - 1;
  return f;
}

void BM_TouchingHoles(benchmark::State& state) {
  std::size_t triangles = 0;
  const Face face = MakeTouchingFace(static_cast<Touching>(state.range(0)), static_cast<int>(state.range(1)), triangles);
  tessary::mesh::CFaceTriangulator triangulator;
  tessary::mesh::Triangulation out;
  for (auto _ : state) {
    if (!triangulator.Triangulate(face.points, face.sizes, {0, 0, 1}, out) ||
        (triangles != 0 && out.TriangleCount() != triangles)) {
      state.SkipWithError("wrong triangulation");
      break;
    }
    benchmark::DoNotOptimize(out.indices.data());
  }
  state.counters["holes"] = static_cast<double>(face.holes);
}

BENCHMARK(BM_TouchingHoles)
    ->ArgNames({"kind", "holes"})
    ->ArgsProduct({{kRepeated, kCorners, kNotches, kFan}, {10000, 40000}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
