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

  // Makes room for `expected` keys without growing again.
  void Reserve(std::size_t expected) {
    const std::size_t capacity = CapacityFor(expected);
    if (capacity > slots.size()) Rehash(capacity);
  }

  // The number of `key`; a new key gets the next number (0, 1, 2, ...).
  std::uint32_t FindOrAdd(const Key& key) {
    if ((count + 1) * 2 > slots.size()) Rehash(slots.size() * 2);
    std::size_t index = Hasher{}(key) & mask;
    for (;;) {
      Slot& slot = slots[index];
      if (slot.id == kNone) {
        slot.key = key;
        slot.id = static_cast<std::uint32_t>(count);
        return static_cast<std::uint32_t>(count++);
      }
      if (slot.key == key) return slot.id;
      index = (index + 1) & mask;
    }
  }

  std::size_t Size() const noexcept { return count; }

private:
  struct Slot {
    Key key{};
    std::uint32_t id = kNone;
  };

  static std::size_t CapacityFor(std::size_t expected) noexcept {
    std::size_t capacity = 16;
    while (capacity < expected * 2) capacity *= 2;
    return capacity;
  }

  void Rehash(std::size_t capacity) {
    std::vector<Slot> old(capacity);
    old.swap(slots);
    mask = capacity - 1;
    for (const Slot& s : old) {
      if (s.id == kNone) continue;
      std::size_t index = Hasher{}(s.key) & mask;
      while (slots[index].id != kNone) index = (index + 1) & mask;
      slots[index] = s;
    }
  }

  std::vector<Slot> slots;
  std::size_t mask = 0;
  std::size_t count = 0;
};

}  // namespace tsy::collector
