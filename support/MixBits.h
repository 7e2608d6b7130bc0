// A 64-bit finaliser that spreads every input bit over the whole word, for
// hash tables keyed by numbers or by the bits of coordinates.
#pragma once

#include <cstdint>

namespace ostra::utils {

inline std::uint64_t MixBits(std::uint64_t h) noexcept {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

}  // namespace ostra::utils
