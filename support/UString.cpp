/*
 * Converts between UTF-8 and UTF-16 by sizing the output for the worst case, writing through a raw
 * pointer, then trimming to what was written. The Append functions do the work; the returning
 * forms wrap them, so invalid UTF-8 gives an empty string because a failed decode puts `out` back
 * to its starting length.
 */
#include "support/UString.h"

#include <cstring>

namespace ostra::utils {

bool AppendUtf8ToUtf16(std::string_view utf8, ostra_ustring& out) {
  const std::size_t start = out.size();
  // UTF-16 never needs more units than UTF-8 has bytes.
  out.resize(start + utf8.size());
  char16_t* dst = out.data() + start;
  const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
  const auto* end = s + utf8.size();
  while (s < end) {
    const unsigned c = *s;
    if (c < 0x80) {
      *dst++ = static_cast<char16_t>(c);
      ++s;
      continue;
    }
    unsigned cp;
    int extra;
    unsigned min;
    // Lead bytes C0 and C1 could only begin overlong two-byte forms, F5 and above only values past
    // U+10FFFF, and 80 to BF are stray continuation bytes, so all of them fall to the rejection
    // below.
    if (c >= 0xC2 && c <= 0xDF) {
      cp = c & 0x1F;
      extra = 1;
      min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      cp = c & 0x0F;
      extra = 2;
      min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      cp = c & 0x07;
      extra = 3;
      min = 0x10000;
    } else {
      out.resize(start);
      return false;
    }
    // The lead needs `extra` more bytes after it: a three-byte lead E2 with only two bytes left
    // gives end - s = 2 <= 2, a truncated sequence, rejected.
    if (end - s <= extra) {
      out.resize(start);
      return false;
    }
    for (int i = 1; i <= extra; ++i) {
      const unsigned cc = s[i];
      if ((cc & 0xC0) != 0x80) {
        out.resize(start);
        return false;
      }
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Example: E0 80 80 decodes to 0, below the minimum 0x800 for three bytes, an overlong form,
    // so the input is rejected.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.resize(start);
      return false;
    }
    s += extra + 1;
    if (cp < 0x10000) {
      *dst++ = static_cast<char16_t>(cp);
    } else {
      // Example: U+1F600 less 0x10000 is 0xF600; its top ten bits 0x3D give the high unit D83D,
      // its low ten bits 0x200 give DE00.
      cp -= 0x10000;
      *dst++ = static_cast<char16_t>(0xD800 + (cp >> 10));
      *dst++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    }
  }
  out.resize(static_cast<std::size_t>(dst - out.data()));
  return true;
}

ostra_ustring Utf8ToUtf16(std::string_view utf8) {
  ostra_ustring out;
  AppendUtf8ToUtf16(utf8, out);
  return out;
}

ostra_ustring Utf8ToUtf16UntilZero(std::string_view utf8) {
  const void* zero = utf8.empty() ? nullptr : std::memchr(utf8.data(), 0, utf8.size());
  if (zero != nullptr) utf8 = utf8.substr(0, static_cast<std::size_t>(static_cast<const char*>(zero) - utf8.data()));
  return Utf8ToUtf16(utf8);
}

void AppendUtf16ToUtf8(std::u16string_view utf16, std::string& out) {
  const std::size_t start = out.size();
  // At most three bytes per unit (a pair of two units takes four).
  out.resize(start + utf16.size() * 3);
  char* dst = out.data() + start;
  const char16_t* s = utf16.data();
  const char16_t* end = s + utf16.size();
  while (s < end) {
    unsigned cp = *s++;
    if (cp < 0x80) {
      *dst++ = static_cast<char>(cp);
      continue;
    }
    if (cp < 0x800) {
      *dst++ = static_cast<char>(0xC0 | (cp >> 6));
      *dst++ = static_cast<char>(0x80 | (cp & 0x3F));
      continue;
    }
    // Only a high surrogate directly followed by a low one joins into a four-byte code point; a
    // lone surrogate of either kind falls through to the three-byte form.
    if (cp >= 0xD800 && cp <= 0xDBFF && s < end && *s >= 0xDC00 && *s <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<unsigned>(*s++) - 0xDC00);
      *dst++ = static_cast<char>(0xF0 | (cp >> 18));
      *dst++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *dst++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *dst++ = static_cast<char>(0x80 | (cp & 0x3F));
      continue;
    }
    *dst++ = static_cast<char>(0xE0 | (cp >> 12));
    *dst++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *dst++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  out.resize(static_cast<std::size_t>(dst - out.data()));
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  AppendUtf16ToUtf8(utf16, out);
  return out;
}

}  // namespace ostra::utils
