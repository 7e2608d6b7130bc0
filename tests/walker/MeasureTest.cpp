// Timings of whole exports, not run by default (no assertion on speed):
//   walker_tests --gtest_also_run_disabled_tests --gtest_filter='*Measure*'
#include <chrono>
#include <cstdio>

#include "tests/walker/WalkerFixture.h"

namespace walker_test {
namespace {

// Skipped unless disabled tests are asked for. Each pair is a root group holding one empty group,
// so the model has 2 * pairs groups.
TEST_F(WalkerTest, DISABLED_MeasureGroupsPerSecond) {
  for (int pairs : {10000, 100000, 1000000}) {
    tessary::ModelBuilder b;
    for (int i = 0; i < pairs; ++i) b.Root().AddGroup("").entities.AddGroup("");
    const std::string model = Save(b, "groups" + std::to_string(pairs) + ".tsym");
    file = CRecordingFile();
    // Four lines per pair (a BeginGroup and an EndGroup for each of its two groups) plus slack, so
    // vector growth is not timed.
    file.lines.reserve(4 * static_cast<std::size_t>(pairs) + 16);
    CProbeExporter walker;
    CProgress progress;
    // A steady clock cannot jump while the export runs; the time includes loading the model in
    // RunFileWith.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(RunFileWith(walker, model, {}, &progress));
    const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    std::printf("%8d groups: %9.1f ms, %.2f us per group (model load included)\n", 2 * pairs,
                took.count() / 1000.0, took.count() / (2.0 * pairs));
  }
}

}  // namespace
}  // namespace walker_test
