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
};

// Numbers the distinct keys of `entries` 0, 1, 2, ... in the order of their
// first appearance and returns how many there are. `entries` must be in
// increasing order of index; `groupOf` (longer than the largest index) gets
// each entry's group number at the entry's index.
//
// `Hasher` maps a Key to 64 bits; keys compare with ==.
template <class Key, class Hasher>
class CKeyGrouping {
public:
  std::uint32_t Group(const std::vector<KeyedEntry<Key>>& entries, std::vector<std::uint32_t>& groupOf) {
    const std::size_t count = entries.size();
    hashes.resize(count);
    for (std::size_t i = 0; i < count; ++i) hashes[i] = Hasher{}(entries[i].key);
    int bits = 0;
    while ((count >> bits) > kPartitionSize) ++bits;
    local.resize(count);
    if (bits == 0) {  // one partition: first appearance is already the order
      const std::uint32_t groups = NumberPartition(entries.data(), hashes.data(), local.data(), count);
      for (std::size_t i = 0; i < count; ++i) groupOf[entries[i].index] = local[i] & ~kFirst;
      return groups;
    }

    // Spread the entries by the top bits of their hash, keeping their order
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

    // Number each partition on its own; then put the numbers in order of
    // first appearance and hand them out. Passes in entry order read each
    // partition as a stream, in the order its entries were spread.
    bases.resize(partitions);
    std::uint32_t groups = 0;
    for (std::size_t p = 0; p < partitions; ++p) {
      bases[p] = groups;
      groups += NumberPartition(spread.data() + offsets[p], spreadHashes.data() + offsets[p],
                                local.data() + offsets[p], offsets[p + 1] - offsets[p]);
    }
    renumber.resize(groups);
    fill.assign(offsets.begin(), offsets.end() - 1);
    std::uint32_t next = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t p = hashes[i] >> shift;
      const std::uint32_t id = local[fill[p]++];
      if ((id & kFirst) != 0) renumber[bases[p] + (id & ~kFirst)] = next++;
    }
    for (std::size_t p = 0; p < partitions; ++p) {
      for (std::size_t j = offsets[p]; j < offsets[p + 1]; ++j) local[j] = renumber[bases[p] + (local[j] & ~kFirst)];
    }
    fill.assign(offsets.begin(), offsets.end() - 1);
    for (std::size_t i = 0; i < count; ++i) groupOf[entries[i].index] = local[fill[hashes[i] >> shift]++];
    return groups;
  }

private:
  static constexpr std::size_t kPartitionSize = 8192;
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  static constexpr std::uint32_t kFirst = 0x80000000u;  // marks a group's first entry

  // Numbers the distinct keys of `n` entries 0, 1, ... into `out`, the first
  // entry of each group marked with kFirst, and returns how many there are.
  std::uint32_t NumberPartition(const KeyedEntry<Key>* part, const std::uint64_t* partHashes, std::uint32_t* out,
                                std::size_t n) {
    std::size_t capacity = 16;
    while (capacity < 2 * n) capacity *= 2;
    const std::size_t mask = capacity - 1;
    slots.assign(capacity, kNone);  // the first entry of each group seen
    std::uint32_t distinct = 0;
    for (std::size_t j = 0; j < n; ++j) {
      std::size_t s = partHashes[j] & mask;
      while (slots[s] != kNone && !(part[slots[s]].key == part[j].key)) s = (s + 1) & mask;
      if (slots[s] == kNone) {
        slots[s] = static_cast<std::uint32_t>(j);
        out[j] = kFirst | distinct++;
      } else {
        out[j] = out[slots[s]] & ~kFirst;
      }
    }
    return distinct;
  }

  std::vector<std::uint64_t> hashes, spreadHashes;
  std::vector<std::size_t> offsets, fill;
  std::vector<KeyedEntry<Key>> spread;
  std::vector<std::uint32_t> slots, local, bases, renumber;
};

}  // namespace tsy::collector
