#include "collector/CoordinateKey.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>

namespace tsy::collector {
namespace {

using u128 = unsigned __int128;

constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;
constexpr int kExponentShift = 53;
constexpr int kExponentBias = 324;  // the smallest subnormal prints as 4.9...e-324
constexpr std::uint64_t kSpecialExponent = 1023;
constexpr std::uint64_t kZero = 0;
constexpr std::uint64_t kInfinity = 1;
constexpr std::uint64_t kNaN = 2;
constexpr std::uint64_t kLowest16 = 1'000'000'000'000'000ULL;  // 10^15
constexpr std::uint64_t kAbove16 = 10 * kLowest16;             // 10^16

constexpr std::array<u128, 39> MakePowersOfTen() {
  std::array<u128, 39> powers{};
  u128 p = 1;
  for (auto& entry : powers) {
    entry = p;
    p *= 10;
  }
  return powers;
}
constexpr std::array<u128, 39> kPow10 = MakePowersOfTen();

std::uint64_t Pack(bool negative, int exponent10, std::uint64_t mantissa16) noexcept {
  return (negative ? kSignBit : 0) |
         (static_cast<std::uint64_t>(exponent10 + kExponentBias) << kExponentShift) |
         (mantissa16 - kLowest16);
}

std::uint64_t PackSpecial(bool negative, std::uint64_t kind) noexcept {
  return (negative ? kSignBit : 0) | (kSpecialExponent << kExponentShift) | kind;
}

enum class Scaled { Done, TooLarge, TooSmall, Unsupported };

// Rounds m * 2^e * 10^(15 - k) to an integer, ties to even, exactly. Done
// when the result lies in [10^15, 10^16] (10^16 after rounding up is left to
// the caller); TooLarge or TooSmall when `k` is not the decimal exponent of
// the value; Unsupported when the numbers leave 128 bits.
Scaled ScaleAndRound(std::uint64_t m, int e, int k, std::uint64_t& out) noexcept {
  const int p = 15 - k;
  if (p > 22 || p < -38 || e > 74 || e < -127 || (e < 0 && p < 0)) return Scaled::Unsupported;
  u128 num = m;
  if (e > 0) num <<= e;
  if (p > 19)
    num *= kPow10[p];  // m < 2^53, 10^22 < 2^74: fits
  else if (p > 0)
    num *= static_cast<std::uint64_t>(kPow10[p]);
  u128 q = num;
  int cmp = -1;  // remainder against one half: -1 below, 0 tie, 1 above
  if (e < 0) {
    const int s = -e;
    q = num >> s;
    const u128 rem = num & ((u128{1} << s) - 1);
    const u128 half = u128{1} << (s - 1);
    cmp = rem < half ? -1 : (rem == half ? 0 : 1);
  } else if (p < 0) {
    const u128 d = kPow10[-p];
    q = num / d;
    const u128 twice = (num % d) * 2;
    cmp = twice < d ? -1 : (twice == d ? 0 : 1);
  }
  if (q >= kAbove16) return Scaled::TooLarge;
  if (q < kLowest16) return Scaled::TooSmall;
  if (cmp > 0 || (cmp == 0 && (q & 1) != 0)) ++q;
  out = static_cast<std::uint64_t>(q);
  return Scaled::Done;
}

}  // namespace

std::uint64_t CoordinateKeyFromText(double value) noexcept {
  const bool negative = std::signbit(value);
  if (std::isnan(value)) return PackSpecial(negative, kNaN);
  if (std::isinf(value)) return PackSpecial(negative, kInfinity);
  if (value == 0.0) return PackSpecial(negative, kZero);
  // "d.ddddddddddddddde[+-]x..." : the 16 digits and exponent of "%.16g".
  char text[40];
  const auto result = std::to_chars(text, text + sizeof text, std::fabs(value), std::chars_format::scientific, 15);
  const char* p = text;
  std::uint64_t mantissa = static_cast<std::uint64_t>(*p++ - '0');
  ++p;  // '.'
  for (int i = 0; i < 15; ++i) mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p++ - '0');
  ++p;  // 'e'
  const bool negativeExponent = *p++ == '-';
  int exponent = 0;
  while (p < result.ptr) exponent = exponent * 10 + (*p++ - '0');
  return Pack(negative, negativeExponent ? -exponent : exponent, mantissa);
}

std::uint64_t CoordinateKey(double value) noexcept {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
  const bool negative = (bits & kSignBit) != 0;
  const int biased = static_cast<int>((bits >> 52) & 0x7ff);
  std::uint64_t m = bits & ((std::uint64_t{1} << 52) - 1);
  if (biased == 0x7ff) return PackSpecial(negative, m != 0 ? kNaN : kInfinity);
  if (biased == 0) {
    if (m == 0) return PackSpecial(negative, kZero);
    return CoordinateKeyFromText(value);  // subnormal
  }
  m |= std::uint64_t{1} << 52;
  const int e = biased - 1075;  // |value| = m * 2^e, 2^(e+52) <= |value| < 2^(e+53)
  // floor((e + 52) * log10(2)), or one off; ScaleAndRound tells which way.
  int k = ((e + 52) * 78913) >> 18;
  std::uint64_t mantissa = 0;
  Scaled scaled = ScaleAndRound(m, e, k, mantissa);
  for (int retry = 0; retry < 2 && (scaled == Scaled::TooLarge || scaled == Scaled::TooSmall); ++retry)
    scaled = ScaleAndRound(m, e, scaled == Scaled::TooLarge ? ++k : --k, mantissa);
  if (scaled != Scaled::Done) return CoordinateKeyFromText(value);
  if (mantissa == kAbove16) {  // rounded up into the next decade: 9.99...95 -> 1.0e+1
    mantissa = kLowest16;
    ++k;
  }
  return Pack(negative, k, mantissa);
}

}  // namespace tsy::collector
