// Groups a list of keyed entries by equal keys in time linear in the list,
// with memory access that stays near the cache however long the list is:
// entries are first spread by hash into partitions small enough for a
// cache-sized table, then each partition is grouped on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace tsy::collector {

inline std::uint64_t MixBits(std::uint64_t h) noexcept {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

template <class Key>
struct KeyedEntry {
  Key key;
  std::uint32_t index;  // where the group number goes in `groupOf`
  std::uint32_t value;  // what the group lists as its member
};

// Numbers the distinct keys of `entries` 0, 1, 2, ... and returns how many
// there are. `groupOf` (at least as long as the largest index + 1) gets each
// entry's group number at the entry's index. When `start` and `members` are
// given, members lists the values group by group, each group's values in
// entry order, with group g at [start[g], start[g + 1]).
//
// Group numbers follow partitions, not the order of first appearance.
// `Hasher` maps a Key to 64 bits; keys compare with ==.
template <class Key, class Hasher>
class CKeyGrouping {
public:
  std::uint32_t Group(const std::vector<KeyedEntry<Key>>& entries, std::vector<std::uint32_t>& groupOf,
                      std::vector<std::uint32_t>* start, std::vector<std::uint32_t>* members) {
    const std::size_t count = entries.size();
    if (start != nullptr) {
      start->assign(1, 0);
      members->resize(count);
    }
    groups = 0;
    hashes.resize(count);
    for (std::size_t i = 0; i < count; ++i) hashes[i] = Hasher{}(entries[i].key);
    int bits = 0;
    while ((count >> bits) > kPartitionSize) ++bits;
    if (bits == 0) {
      GroupPartition(entries.data(), hashes.data(), count, groupOf, start, members, 0);
      return groups;
    }

    // Spread the entries by the top bits of their hash, keeping entry order
    // within each partition.
    const std::size_t partitions = std::size_t{1} << bits;
    const int shift = 64 - bits;
    offsets.assign(partitions + 1, 0);
    for (std::size_t i = 0; i < count; ++i) ++offsets[(hashes[i] >> shift) + 1];
    for (std::size_t p = 0; p < partitions; ++p) offsets[p + 1] += offsets[p];
    spread.resize(count);
    spreadHashes.resize(count);
    fill.assign(offsets.begin(), offsets.end() - 1);
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t to = fill[hashes[i] >> shift]++;
      spread[to] = entries[i];
      spreadHashes[to] = hashes[i];
    }
    for (std::size_t p = 0; p < partitions; ++p) {
      GroupPartition(spread.data() + offsets[p], spreadHashes.data() + offsets[p], offsets[p + 1] - offsets[p],
                     groupOf, start, members, offsets[p]);
    }
    return groups;
  }

private:
  static constexpr std::size_t kPartitionSize = 4096;
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

  // Groups the `n` entries of one partition; their members go to `members`
  // from `firstMember` on.
  void GroupPartition(const KeyedEntry<Key>* part, const std::uint64_t* partHashes, std::size_t n,
                      std::vector<std::uint32_t>& groupOf, std::vector<std::uint32_t>* start,
                      std::vector<std::uint32_t>* members, std::size_t firstMember) {
    std::size_t capacity = 16;
    while (capacity < 2 * n) capacity *= 2;
    const std::size_t mask = capacity - 1;
    slots.assign(capacity, kNone);  // the first entry of each group seen
    local.resize(n);
    std::uint32_t distinct = 0;
    for (std::size_t j = 0; j < n; ++j) {
      std::size_t s = partHashes[j] & mask;
      while (slots[s] != kNone && !(part[slots[s]].key == part[j].key)) s = (s + 1) & mask;
      if (slots[s] == kNone) {
        slots[s] = static_cast<std::uint32_t>(j);
        local[j] = distinct++;
      } else {
        local[j] = local[slots[s]];
      }
      groupOf[part[j].index] = groups + local[j];
    }
    if (start != nullptr) {
      sizes.assign(std::size_t{distinct} + 1, 0);
      for (std::size_t j = 0; j < n; ++j) ++sizes[local[j] + 1];
      for (std::uint32_t g = 0; g < distinct; ++g) {
        sizes[g + 1] += sizes[g];
        start->push_back(static_cast<std::uint32_t>(firstMember + sizes[g + 1]));
      }
      for (std::size_t j = 0; j < n; ++j) (*members)[firstMember + sizes[local[j]]++] = part[j].value;
    }
    groups += distinct;
  }

  std::uint32_t groups = 0;
  std::vector<std::uint64_t> hashes, spreadHashes;
  std::vector<std::size_t> offsets, fill;
  std::vector<KeyedEntry<Key>> spread;
  std::vector<std::uint32_t> slots, local, sizes;
};

}  // namespace tsy::collector
