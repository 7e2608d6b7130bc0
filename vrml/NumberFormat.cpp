#include "vrml/NumberFormat.h"

#include <charconv>
#include <cmath>

namespace vrml {

std::size_t FixedToChars(char* out, double value, int precision) {
  if (precision < 0) precision = 0;
  if (precision > kMaxPrecision) precision = kMaxPrecision;
  if (!std::isfinite(value)) value = 0.0;
  // std::to_chars with a precision rounds the exact binary value, as glibc's
  // printf does, and always uses ".": the locale plays no part.
  auto result = std::to_chars(out, out + kNumberCapacity, value, std::chars_format::fixed, precision);
  return static_cast<std::size_t>(result.ptr - out);
}

std::size_t TrimmedToChars(char* out, double value, int precision) {
  std::size_t n = FixedToChars(out, value, precision);
  // Without a point (precision 0) every digit is significant.
  if (precision <= 0) return n;
  while (n > 1 && out[n - 1] == '0') --n;
  if (n > 1 && out[n - 1] == '.') --n;
  return n;
}

}  // namespace vrml
