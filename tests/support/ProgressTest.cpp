/*
 * Checks that SetPosition reports position over total as a percentage, keeps precision with 64-bit
 * counts, and reports nothing for a zero total.
 */
#include "support/Progress.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/common/Progress.h"

namespace {

TEST(ProgressTest, SetPositionReportsPercent) {
  tsy_test::CProgress progress;
  progress.SetPosition(25, 200);
  progress.SetPosition(3, 3);
  progress.SetPosition(std::int64_t{1} << 40, std::int64_t{1} << 41);
  progress.SetPosition(5, 0);  // no meaningful percentage: nothing reported
  EXPECT_EQ(progress.percents, (std::vector<double>{12.5, 100.0, 50.0}));
}

}  // namespace
