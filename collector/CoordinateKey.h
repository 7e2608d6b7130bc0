// Exact identity of coordinates for the connection graphs.
//
// Two coordinates are the same when the C library prints them alike with
// "%.16g": equal after rounding to 16 significant digits (ties to even, as
// printf rounds the exact binary value), with 0 and -0 apart, every NaN of one
// sign alike. CoordinateKey gives that identity as one integer, computed
// without building text for all but extreme magnitudes.
#pragma once

#include <cstdint>

namespace tsy::collector {

// A 64-bit value equal for two doubles exactly when their "%.16g" texts are
// equal. Layout (callers only compare keys): sign bit, then a 10-bit decimal
// exponent (biased by 324, all ones for zero, infinity and NaN), then the
// 16-digit rounded mantissa less 10^15.
std::uint64_t CoordinateKey(double value) noexcept;

// The same key, always derived from the "%.15e" digits (the rounding step of
// "%.16g"). CoordinateKey uses it for magnitudes outside its integer fast
// path; exposed so the two can be checked against each other.
std::uint64_t CoordinateKeyFromText(double value) noexcept;

}  // namespace tsy::collector
