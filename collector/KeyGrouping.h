// Numbers a list of keys by equality in time linear in the list, with memory
// access that stays near the cache however long the list is: entries are
// first spread by hash into partitions small enough for a cache-sized table,
// then each partition is numbered on its own, and the numbers are finally put
// in order of first appearance.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "support/RunBoth.h"

namespace tsy::collector {

inline std::uint64_t MixBits(std::uint64_t h) noexcept {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

// Gives back the memory of a long list that has served: the next user sizes
// it afresh, and the work in between (writing the output) needs room too.
template <class List>
void ReleaseLong(List& list) {
  constexpr std::size_t kLong = std::size_t{1} << 16;
  if (list.capacity() >= kLong) List().swap(list);
}

// Numbers the distinct keys of `keys` 0, 1, 2, ... in the order of their
// first appearance and returns how many there are; `groupOf` (at least as
// long as `keys`) gets each key's number at the key's position.
//
// `Hasher` maps a Key to 64 bits; keys compare with ==. Hashes are worked
// out again where needed rather than kept: that is cheaper than the memory
// a list of them would take. A long list is worked in two halves on two
// threads, with the same result.
template <class Key, class Hasher>
class CKeyGrouping {
public:
  std::uint32_t Group(const std::vector<Key>& keys, std::vector<std::uint32_t>& groupOf) {
    const std::size_t count = keys.size();
    // Partitions of about kPartitionSize keys, but no more of them than the
    // spreading pass can feed without its writes missing the caches: beyond
    // that, partitions grow instead.
    int bits = 0;
    while ((count >> bits) > kPartitionSize && bits < kMaxPartitionBits) ++bits;
    if (bits == 0) {  // one partition: first appearance is already the order
      const std::uint32_t groups = NumberPartition(slots[0], keys.data(), groupOf.data(), count);
      for (std::size_t i = 0; i < count; ++i) groupOf[i] &= ~kFirst;
      return groups;
    }

    // Each pass over the keys goes through the first half on this thread and
    // the second on another; each pass over the partitions splits them so.
    // Within a partition the first half's keys come first, as in one pass.
    const bool parallel = count >= kParallelFrom;
    const std::size_t half = parallel ? count / 2 : count;
    const std::size_t range[2][2] = {{0, half}, {half, count}};
    const std::size_t partitions = std::size_t{1} << bits;
    const std::size_t partitionHalf = partitions / 2;
    const int shift = 64 - bits;
    const auto partitionOf = [shift](const Key& key) { return static_cast<std::size_t>(Hasher{}(key) >> shift); };
    const auto overKeys = [&](auto&& pass) {
      tsy::RunBoth(parallel, [&] { pass(0, range[0][0], range[0][1]); }, [&] { pass(1, range[1][0], range[1][1]); });
    };
    const auto overPartitions = [&](auto&& pass) {
      tsy::RunBoth(parallel, [&] { pass(0, std::size_t{0}, partitionHalf); }, [&] { pass(1, partitionHalf, partitions); });
    };

    // Spread the keys by the top bits of their hash, keeping their order
    // within each partition.
    for (int h = 0; h < 2; ++h) counts[h].assign(partitions, 0);
    overKeys([&](int h, std::size_t from, std::size_t to) {
      for (std::size_t i = from; i < to; ++i) ++counts[h][partitionOf(keys[i])];
    });
    offsets.assign(partitions + 1, 0);
    std::size_t largest = 0;
    for (std::size_t p = 0; p < partitions; ++p) {
      const std::size_t size = counts[0][p] + counts[1][p];
      offsets[p + 1] = offsets[p] + size;
      largest = std::max(largest, size);
    }
    for (int h = 0; h < 2; ++h) starts[h].resize(partitions);
    for (std::size_t p = 0; p < partitions; ++p) {
      starts[0][p] = offsets[p];
      starts[1][p] = offsets[p] + counts[0][p];
    }
    spread.resize(count);
    local.resize(count);
    distinct.resize(partitions);
    for (int h = 0; h < 2; ++h) {
      fill[h] = starts[h];
      slots[h].reserve(SlotCount(largest));  // no allocation on the threads
    }
    overKeys([&](int h, std::size_t from, std::size_t to) {
      std::vector<std::size_t>& at = fill[h];
      for (std::size_t i = from; i < to; ++i) spread[at[partitionOf(keys[i])]++] = keys[i];
    });

    // Number each partition on its own.
    overPartitions([&](int h, std::size_t from, std::size_t to) {
      for (std::size_t p = from; p < to; ++p) {
        distinct[p] = NumberPartition(slots[h], spread.data() + offsets[p], local.data() + offsets[p],
                                      offsets[p + 1] - offsets[p]);
      }
    });
    ReleaseLong(spread);
    bases.resize(partitions);
    std::uint32_t groups = 0;
    for (std::size_t p = 0; p < partitions; ++p) {
      bases[p] = groups;
      groups += distinct[p];
    }

    // Put the numbers in order of first appearance: each half numbers the
    // firsts it holds from 0, the second half's marked and moved up past the
    // first half's when they are handed out. Passes in key order read each
    // partition as a stream, in the order its keys were spread.
    renumber.resize(groups);
    std::uint32_t firsts[2] = {0, 0};
    for (int h = 0; h < 2; ++h) fill[h] = starts[h];
    overKeys([&](int h, std::size_t from, std::size_t to) {
      std::vector<std::size_t>& at = fill[h];
      const std::uint32_t mark = h == 0 ? 0 : kSecondHalf;
      std::uint32_t next = 0;
      for (std::size_t i = from; i < to; ++i) {
        const std::size_t p = partitionOf(keys[i]);
        const std::uint32_t id = local[at[p]++];
        if ((id & kFirst) != 0) renumber[bases[p] + (id & ~kFirst)] = mark | next++;
      }
      firsts[h] = next;
    });
    overPartitions([&](int, std::size_t from, std::size_t to) {
      for (std::size_t p = from; p < to; ++p) {
        for (std::size_t j = offsets[p]; j < offsets[p + 1]; ++j) {
          const std::uint32_t number = renumber[bases[p] + (local[j] & ~kFirst)];
          local[j] = (number & kSecondHalf) != 0 ? (number & ~kSecondHalf) + firsts[0] : number;
        }
      }
    });
    for (int h = 0; h < 2; ++h) fill[h] = starts[h];
    overKeys([&](int h, std::size_t from, std::size_t to) {
      std::vector<std::size_t>& at = fill[h];
      for (std::size_t i = from; i < to; ++i) groupOf[i] = local[at[partitionOf(keys[i])]++];
    });
    ReleaseLong(local);
    ReleaseLong(renumber);
    return groups;
  }

private:
  static constexpr std::size_t kPartitionSize = 8192;
  static constexpr int kMaxPartitionBits = 10;
  // From this many keys on, two threads share the work.
  static constexpr std::size_t kParallelFrom = std::size_t{1} << 17;
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  static constexpr std::uint32_t kFirst = 0x80000000u;       // marks a group's first key
  static constexpr std::uint32_t kSecondHalf = 0x80000000u;  // a first numbered by the second half

  static std::size_t SlotCount(std::size_t n) {
    std::size_t capacity = 16;
    while (capacity < 2 * n) capacity *= 2;
    return capacity;
  }

  // Numbers the distinct keys of `n` keys 0, 1, ... into `out`, the first
  // key of each group marked with kFirst, and returns how many there are.
  static std::uint32_t NumberPartition(std::vector<std::uint32_t>& slots, const Key* part, std::uint32_t* out,
                                       std::size_t n) {
    const std::size_t capacity = SlotCount(n);
    const std::size_t mask = capacity - 1;
    slots.assign(capacity, kNone);  // the first key of each group seen
    std::uint32_t distinct = 0;
    for (std::size_t j = 0; j < n; ++j) {
      std::size_t s = Hasher{}(part[j]) & mask;
      while (slots[s] != kNone && !(part[slots[s]] == part[j])) s = (s + 1) & mask;
      if (slots[s] == kNone) {
        slots[s] = static_cast<std::uint32_t>(j);
        out[j] = kFirst | distinct++;
      } else {
        out[j] = out[slots[s]] & ~kFirst;
      }
    }
    return distinct;
  }

  std::vector<std::size_t> offsets;
  std::vector<std::size_t> counts[2], starts[2], fill[2];  // per half
  std::vector<Key> spread;
  std::vector<std::uint32_t> slots[2];  // per thread
  std::vector<std::uint32_t> local, distinct, bases, renumber;
};

}  // namespace tsy::collector
