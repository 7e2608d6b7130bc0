// A small open-addressing table that numbers keys in the order they are first
// seen. Used by the connection graphs, where std::map or std::unordered_map
// would cost a node allocation per key.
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

// `Hasher` is a callable Key -> std::uint64_t; keys compare with ==.
template <class Key, class Hasher>
class CFlatIndex {
public:
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

  explicit CFlatIndex(std::size_t expected = 0) { Rehash(CapacityFor(expected)); }

  // The number of `key`; a new key gets the next number (0, 1, 2, ...).
  std::uint32_t FindOrAdd(const Key& key) {
    if ((count + 1) * 2 > ids.size()) Rehash(ids.size() * 2);
    std::size_t slot = Hasher{}(key) & mask;
    while (ids[slot] != kNone) {
      if (keys[slot] == key) return ids[slot];
      slot = (slot + 1) & mask;
    }
    keys[slot] = key;
    ids[slot] = static_cast<std::uint32_t>(count);
    return static_cast<std::uint32_t>(count++);
  }

  std::size_t Size() const noexcept { return count; }

private:
  static std::size_t CapacityFor(std::size_t expected) noexcept {
    std::size_t capacity = 16;
    while (capacity < expected * 2) capacity *= 2;
    return capacity;
  }

  void Rehash(std::size_t capacity) {
    std::vector<Key> oldKeys(capacity);
    std::vector<std::uint32_t> oldIds(capacity, kNone);
    oldKeys.swap(keys);
    oldIds.swap(ids);
    mask = capacity - 1;
    for (std::size_t i = 0; i < oldIds.size(); ++i) {
      if (oldIds[i] == kNone) continue;
      std::size_t slot = Hasher{}(oldKeys[i]) & mask;
      while (ids[slot] != kNone) slot = (slot + 1) & mask;
      keys[slot] = oldKeys[i];
      ids[slot] = oldIds[i];
    }
  }

  std::vector<Key> keys;
  std::vector<std::uint32_t> ids;
  std::size_t mask = 0;
  std::size_t count = 0;
};

}  // namespace tsy::collector
