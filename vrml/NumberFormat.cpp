#include "vrml/NumberFormat.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace vrml {
namespace {

constexpr std::int64_t kPowersOfTen[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
constexpr int kFastPrecision = 9;
// Below this the product value * 10^precision is off by at most 2^-13.
constexpr double kFastLimit = 1099511627776.0;  // 2^40
// Products whose fraction lies this close to one half go the exact way.
constexpr double kTieWindow = 1e-3;

// The two texts of a number 0..999 that formatting three decimals needs:
// as an integer part (no leading zeros) and as thousandths (".d", ".dd" or
// ".ddd" with trailing zeros dropped, "" for 0), each in one copy.
struct ThreeDigits {
  char integer[3];
  std::uint8_t integerLength;
  char decimals[4];
  std::uint8_t decimalsLength;
};
constexpr auto kThreeDigits = [] {
  std::array<ThreeDigits, 1000> table{};
  for (int n = 0; n < 1000; ++n) {
    const char digits[3] = {static_cast<char>('0' + n / 100), static_cast<char>('0' + n / 10 % 10),
                            static_cast<char>('0' + n % 10)};
    ThreeDigits& entry = table[static_cast<std::size_t>(n)];
    const int length = n >= 100 ? 3 : n >= 10 ? 2 : 1;
    for (int i = 0; i < length; ++i) entry.integer[i] = digits[3 - length + i];
    entry.integerLength = static_cast<std::uint8_t>(length);
    int kept = 3;
    while (kept > 0 && digits[kept - 1] == '0') --kept;
    entry.decimals[0] = '.';
    for (int i = 0; i < 3; ++i) entry.decimals[i + 1] = digits[i];
    entry.decimalsLength = static_cast<std::uint8_t>(kept == 0 ? 0 : kept + 1);
  }
  return table;
}();

// FastFixed trimmed, for a precision P of 1 to 9 known when compiled, so
// that its divisions are multiplications. The decimals are written in groups
// of three from the table, as if there were a multiple of three of them
// (scaled up: the zeros added are trimmed anyway), the last group trimmed.
template <int P>
std::size_t FastTrimmed(char* out, double value) {
  static_assert(P >= 1 && P <= kFastPrecision);
  constexpr std::uint64_t kScale = static_cast<std::uint64_t>(kPowersOfTen[P]);
  constexpr int kGroups = (P + 2) / 3;
  constexpr std::uint64_t kPad = static_cast<std::uint64_t>(kPowersOfTen[3 * kGroups - P]);
  const double magnitude = std::fabs(value * static_cast<double>(kScale));
  if (!(magnitude < kFastLimit)) return 0;
  const auto whole = static_cast<std::uint64_t>(magnitude);  // the floor: not negative
  const double fraction = magnitude - static_cast<double>(whole);
  if (std::fabs(fraction - 0.5) < kTieWindow) return 0;
  const std::uint64_t units = whole + (fraction > 0.5 ? 1 : 0);
  char* p = out;
  if (std::signbit(value)) *p++ = '-';  // as printf: -0.0004 gives -0.000
  const std::uint64_t integer = units / kScale;
  if (integer < kThreeDigits.size()) {
    const ThreeDigits& digits = kThreeDigits[integer];
    std::memcpy(p, digits.integer, sizeof digits.integer);
    p += digits.integerLength;
  } else {
    p = std::to_chars(p, out + kNumberCapacity, integer).ptr;
  }
  std::uint64_t decimals = units % kScale * kPad;
  if (decimals == 0) return static_cast<std::size_t>(p - out);
  // The groups, first to last; the last one not 0 ends the text.
  std::uint32_t groups[kGroups];
  for (int g = kGroups - 1; g >= 0; --g) {
    groups[g] = static_cast<std::uint32_t>(decimals % 1000);
    decimals /= 1000;
  }
  int last = kGroups - 1;
  while (groups[last] == 0) --last;
  *p++ = '.';
  for (int g = 0; g < last; ++g) {
    std::memcpy(p, kThreeDigits[groups[g]].decimals + 1, 3);
    p += 3;
  }
  const ThreeDigits& end = kThreeDigits[groups[last]];
  std::memcpy(p, end.decimals + 1, 3);
  return static_cast<std::size_t>(p - out) + end.decimalsLength - 1;
}

// The common case without the general conversion: scale to an integer and
// round. The product is exact to within 2^-13, so its rounding agrees with
// the exact decimal rounding of the binary value unless it lies near a half,
// which is left to the exact path. Returns 0 when it cannot decide.
std::size_t FastFixed(char* out, double value, int precision, bool trim) {
  if (trim) {
    switch (precision) {
      case 1: return FastTrimmed<1>(out, value);
      case 2: return FastTrimmed<2>(out, value);
      case 3: return FastTrimmed<3>(out, value);
      case 4: return FastTrimmed<4>(out, value);
      case 5: return FastTrimmed<5>(out, value);
      case 6: return FastTrimmed<6>(out, value);
      case 7: return FastTrimmed<7>(out, value);
      case 8: return FastTrimmed<8>(out, value);
      case 9: return FastTrimmed<9>(out, value);
      default: break;
    }
  }
  if (precision > kFastPrecision) return 0;
  const double scaled = value * static_cast<double>(kPowersOfTen[precision]);
  const double magnitude = std::fabs(scaled);
  if (!(magnitude < kFastLimit)) return 0;
  const double fraction = magnitude - std::floor(magnitude);
  if (std::fabs(fraction - 0.5) < kTieWindow) return 0;
  // Away from a half, adding one half and truncating rounds to nearest.
  const std::uint64_t units = static_cast<std::uint64_t>(magnitude + 0.5);

  char* p = out;
  if (std::signbit(value)) *p++ = '-';  // as printf: -0.0004 gives -0.000
  const std::uint64_t scale = static_cast<std::uint64_t>(kPowersOfTen[precision]);
  p = std::to_chars(p, out + kNumberCapacity, units / scale).ptr;
  std::uint64_t decimals = units % scale;
  int digits = precision;
  if (trim) {
    while (digits > 0 && decimals % 10 == 0) {
      decimals /= 10;
      --digits;
    }
  }
  if (digits > 0) {
    *p++ = '.';
    for (int i = digits - 1; i >= 0; --i) {
      p[i] = static_cast<char>('0' + decimals % 10);
      decimals /= 10;
    }
    p += digits;
  }
  return static_cast<std::size_t>(p - out);
}

}  // namespace

std::size_t FixedToChars(char* out, double value, int precision) {
  if (precision < 0) precision = 0;
  if (precision > kMaxPrecision) precision = kMaxPrecision;
  if (!std::isfinite(value)) value = 0.0;
  if (std::size_t n = FastFixed(out, value, precision, false)) return n;
  // std::to_chars with a precision rounds the exact binary value, as glibc's
  // printf does, and always uses ".": the locale plays no part.
  auto result = std::to_chars(out, out + kNumberCapacity, value, std::chars_format::fixed, precision);
  return static_cast<std::size_t>(result.ptr - out);
}

std::size_t TrimmedToChars(char* out, double value, int precision) {
  if (precision < 0) precision = 0;
  if (precision > kMaxPrecision) precision = kMaxPrecision;
  if (!std::isfinite(value)) value = 0.0;
  if (std::size_t n = FastFixed(out, value, precision, true)) return n;
  std::size_t n = FixedToChars(out, value, precision);
  // Without a point (precision 0) every digit is significant.
  if (precision <= 0) return n;
  while (n > 1 && out[n - 1] == '0') --n;
  if (n > 1 && out[n - 1] == '.') --n;
  return n;
}

std::size_t ThousandthsToChars(char* out, double value) {
  // Not finite, too large or near a tie: the general way.
  if (std::size_t n = FastTrimmed<3>(out, value)) return n;
  return TrimmedToChars(out, value, 3);
}

}  // namespace vrml
