// Locale-independent number text for the VRML writer.
//
// Every number in a document goes through these functions. They give the
// same bytes as the C library's "%.*f" in the "C" locale (decimal point "."),
// whatever locale the process runs in, and never touch the heap.
#pragma once

#include <cstddef>

namespace vrml {

// Room needed for any result of the functions below: the largest finite
// double has 309 integer digits, plus sign, point and up to kMaxPrecision
// decimals.
inline constexpr int kMaxPrecision = 17;
inline constexpr std::size_t kNumberCapacity = 340;

// Writes `value` in fixed notation with `precision` decimals (clamped to
// 0..kMaxPrecision), exactly as "%.*f" would, into `out`, which must hold
// kNumberCapacity chars. A value that is not finite (nan, inf) is written as
// if it were 0. Returns the number of chars written; no terminating zero.
std::size_t FixedToChars(char* out, double value, int precision);

// As FixedToChars, then trailing zeros are dropped, stopping at the first
// char that is not "0" (the first char is never dropped), and a point left
// last is dropped too: 1.5 -> "1.5", 100 -> "100", -0.0004 at 3 -> "-0".
// At precision 0 there is no point and nothing is dropped.
std::size_t TrimmedToChars(char* out, double value, int precision);

// TrimmedToChars(out, value, 3): the writer's coordinates.
std::size_t ThousandthsToChars(char* out, double value);

}  // namespace vrml
