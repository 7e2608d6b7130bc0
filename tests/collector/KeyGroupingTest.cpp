#include "collector/KeyGrouping.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

namespace {

struct Identity {
  std::uint64_t operator()(std::uint64_t k) const noexcept { return tsy::collector::MixBits(k); }
};

// Lists of both length classes the grouping treats apart (one partition, many
// partitions), with few and with many repeats; the numbers must be those of
// first appearance, as a plain map gives them.
TEST(KeyGrouping, NumbersByFirstAppearanceAtEverySize) {
  std::mt19937_64 random(11);
  tsy::collector::CKeyGrouping<std::uint64_t, Identity> grouping;  // reused, as the graphs reuse theirs
  for (const std::size_t count : {0u, 1u, 5000u, 100000u, 300001u}) {
    for (const std::uint64_t pool : {std::uint64_t{7}, std::uint64_t{count / 2 + 1}, std::uint64_t{1} << 40}) {
      std::vector<std::uint64_t> keys(count);
      for (auto& k : keys) k = random() % pool;
      std::vector<std::uint32_t> groupOf(count);
      const std::uint32_t groups = grouping.Group(keys, groupOf);
      std::unordered_map<std::uint64_t, std::uint32_t> first;
      std::vector<std::uint32_t> expected(count);
      for (std::size_t i = 0; i < count; ++i) {
        expected[i] = first.try_emplace(keys[i], static_cast<std::uint32_t>(first.size())).first->second;
      }
      EXPECT_EQ(groups, first.size()) << count << " keys from " << pool;
      ASSERT_EQ(groupOf, expected) << count << " keys from " << pool;
    }
  }
}

}  // namespace
