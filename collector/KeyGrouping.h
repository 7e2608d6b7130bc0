// Numbers a list of keys by equality in time linear in the list, with memory
// access that stays near the cache however long the list is: entries are
// first spread by hash into partitions small enough for a cache-sized table,
// then each partition is numbered on its own, and the numbers are finally put
// in order of first appearance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "support/MixBits.h"

namespace tsy::collector {

using ostra::utils::MixBits;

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
// a list of them would take.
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
      const std::uint32_t groups = NumberPartition(keys.data(), groupOf.data(), count);
      for (std::size_t i = 0; i < count; ++i) groupOf[i] &= ~kFirst;
      return groups;
    }

    // Spread the keys by the top bits of their hash, keeping their order
    // within each partition.
    const std::size_t partitions = std::size_t{1} << bits;
    const int shift = 64 - bits;
    const auto partitionOf = [shift](const Key& key) { return static_cast<std::size_t>(Hasher{}(key) >> shift); };
    offsets.assign(partitions + 1, 0);
    for (std::size_t i = 0; i < count; ++i) ++offsets[partitionOf(keys[i]) + 1];
    for (std::size_t p = 0; p < partitions; ++p) offsets[p + 1] += offsets[p];
    spread.resize(count);
    fill.assign(offsets.begin(), offsets.end() - 1);
    for (std::size_t i = 0; i < count; ++i) spread[fill[partitionOf(keys[i])]++] = keys[i];

    // Number each partition on its own.
    local.resize(count);
    bases.resize(partitions);
    std::uint32_t groups = 0;
    for (std::size_t p = 0; p < partitions; ++p) {
      bases[p] = groups;
      groups += NumberPartition(spread.data() + offsets[p], local.data() + offsets[p], offsets[p + 1] - offsets[p]);
    }
    ReleaseLong(spread);

    // Put the numbers in order of first appearance and hand them out. Passes
    // in key order read each partition as a stream, in the order its keys
    // were spread.
    renumber.resize(groups);
    fill.assign(offsets.begin(), offsets.end() - 1);
    std::uint32_t next = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t p = partitionOf(keys[i]);
      const std::uint32_t id = local[fill[p]++];
      if ((id & kFirst) != 0) renumber[bases[p] + (id & ~kFirst)] = next++;
    }
    for (std::size_t p = 0; p < partitions; ++p) {
      for (std::size_t j = offsets[p]; j < offsets[p + 1]; ++j) local[j] = renumber[bases[p] + (local[j] & ~kFirst)];
    }
    fill.assign(offsets.begin(), offsets.end() - 1);
    for (std::size_t i = 0; i < count; ++i) groupOf[i] = local[fill[partitionOf(keys[i])]++];
    ReleaseLong(local);
    ReleaseLong(renumber);
    return groups;
  }

private:
  static constexpr std::size_t kPartitionSize = 8192;
  static constexpr int kMaxPartitionBits = 10;
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  static constexpr std::uint32_t kFirst = 0x80000000u;  // marks a group's first key

  // Numbers the distinct keys of `n` keys 0, 1, ... into `out`, the first
  // key of each group marked with kFirst, and returns how many there are.
  std::uint32_t NumberPartition(const Key* part, std::uint32_t* out, std::size_t n) {
    std::size_t capacity = 16;
    while (capacity < 2 * n) capacity *= 2;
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

  std::vector<std::size_t> offsets, fill;
  std::vector<Key> spread;
  std::vector<std::uint32_t> slots, local, bases, renumber;
};

}  // namespace tsy::collector
