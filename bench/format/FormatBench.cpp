// Number formatting: the writer's TrimmedToChars (3 decimals, trailing zeros
// dropped; also at 4 to 9 decimals) against the two plain ways to get the same text, std::to_chars
// with a precision and snprintf("%.3f"), each followed by the same trimming.
// Items per second are numbers formatted.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "vrml/NumberFormat.h"

namespace {

// Coordinates with a realistic spread of digits, a few of them whole.
const std::vector<double>& Values() {
  static const std::vector<double> values = [] {
    std::vector<double> v;
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < 4096; ++i) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      const double unit = static_cast<double>(state >> 11) / static_cast<double>(1ull << 53);
      v.push_back(i % 8 == 0 ? static_cast<double>(i) : unit * 2000.0 - 1000.0);
    }
    return v;
  }();
  return values;
}

std::size_t Trim(char* out, std::size_t n) {
  while (n > 1 && out[n - 1] == '0') --n;
  if (n > 1 && out[n - 1] == '.') --n;
  return n;
}

void Writer(benchmark::State& state) {
  char out[vrml::kNumberCapacity];
  for (auto _ : state) {
    for (double v : Values()) benchmark::DoNotOptimize(vrml::TrimmedToChars(out, v, 3));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(Values().size()));
}

// The same at the precision given (the compact form's 4 to 9 decimals).
void WriterAt(benchmark::State& state) {
  char out[vrml::kNumberCapacity];
  const int precision = static_cast<int>(state.range(0));
  for (auto _ : state) {
    for (double v : Values()) benchmark::DoNotOptimize(vrml::TrimmedToChars(out, v, precision));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(Values().size()));
}

void ToChars(benchmark::State& state) {
  char out[vrml::kNumberCapacity];
  for (auto _ : state) {
    for (double v : Values()) {
      const auto r = std::to_chars(out, out + sizeof out, v, std::chars_format::fixed, 3);
      benchmark::DoNotOptimize(Trim(out, static_cast<std::size_t>(r.ptr - out)));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(Values().size()));
}

void Snprintf(benchmark::State& state) {
  char out[vrml::kNumberCapacity];
  for (auto _ : state) {
    for (double v : Values()) {
      const int n = std::snprintf(out, sizeof out, "%.3f", v);
      benchmark::DoNotOptimize(Trim(out, static_cast<std::size_t>(n)));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(Values().size()));
}

}  // namespace

BENCHMARK(Writer);
BENCHMARK(WriterAt)->Arg(4)->Arg(6)->Arg(7)->Arg(9);
BENCHMARK(ToChars);
BENCHMARK(Snprintf);
