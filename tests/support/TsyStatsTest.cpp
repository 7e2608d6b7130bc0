/*
 * Tests for the export statistics object. Its counters fall into nine walker counters followed by
 * five writer counters, plus a completed flag. Counters lists their addresses in that order, so
 * index i can be checked against the value FillAll gave it. Calling Reset through a base reference
 * clears everything, while the base class's own Reset clears only the flag and the walker
 * counters. GetVRMLStats hands out one object that the whole process shares.
 */
#include "support/TsyStats.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Every counter of the object, walker's first, then the writer's.
std::vector<std::uint32_t*> Counters(CVRMLStats& s) {
  return {&s.groups,   &s.instances, &s.definitions, &s.faces,       &s.images,
          &s.edges,    &s.cameras,   &s.materials,   &s.textures,    &s.vrmlFaces,
          &s.vrmlEdges, &s.vrmlCameras, &s.vrmlMaterials, &s.vrmlTextures};
}
// Counters()[0..8] belong to the walker and the rest to the writer.
constexpr std::size_t kWalkerCounters = 9;

void FillAll(CVRMLStats& s) {
  s.completed = true;
  std::uint32_t n = 1;
  // Counter i gets i + 1, so no field is zero and a cleared field stands out.
  for (std::uint32_t* field : Counters(s)) *field = n++;
}

TEST(TsyStatsTest, NewObjectIsZero) {
  CVRMLStats stats;
  EXPECT_FALSE(stats.completed);
  for (std::uint32_t* field : Counters(stats)) EXPECT_EQ(*field, 0u);
}

TEST(TsyStatsTest, ResetThroughTheBaseClearsEverything) {
  CVRMLStats stats;
  FillAll(stats);
  CTsyStats& base = stats;
  base.Reset();
  EXPECT_FALSE(stats.completed);
  for (std::uint32_t* field : Counters(stats)) EXPECT_EQ(*field, 0u);
}

TEST(TsyStatsTest, BaseResetLeavesWriterCounters) {
  CVRMLStats stats;
  FillAll(stats);
  stats.CTsyStats::Reset();
  EXPECT_FALSE(stats.completed);
  const auto counters = Counters(stats);
  for (std::size_t i = 0; i < counters.size(); ++i) {
    // The writer counters keep their filled values. For example, index 9 (vrmlFaces) still holds
    // 10.
    EXPECT_EQ(*counters[i], i < kWalkerCounters ? 0u : i + 1) << i;
  }
}

TEST(TsyStatsTest, OneObjectForTheProcess) {
  CVRMLStats* stats = GetVRMLStats();
  ASSERT_NE(stats, nullptr);
  EXPECT_EQ(stats, GetVRMLStats());
  stats->faces = 3;
  EXPECT_EQ(GetVRMLStats()->faces, 3u);
  // Because the object is shared by the whole process, it is reset here so later tests start from
  // zero.
  stats->Reset();
}

}  // namespace
