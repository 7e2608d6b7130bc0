// Wide text as used throughout the plug-in, and its conversions to and from
// UTF-8 (the encoding at the host boundary and in the output file).
#pragma once

#include <cstring>
#include <string>
#include <string_view>

// UTF-16 text; every string inside the plug-in is one of these.
using ostra_ustring = std::u16string;

namespace ostra::utils {

// a == b, compared as bytes: the standard comparison of 16-bit text goes
// unit by unit, and some hot paths compare a name per face.
inline bool SameText(const ostra_ustring& a, const ostra_ustring& b) noexcept {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0;
}

// UTF-8 -> UTF-16.
//
// Decoding is strict: an overlong form, a truncated or stray sequence, an
// encoded surrogate (U+D800..U+DFFF) or a value above U+10FFFF makes the whole
// input invalid. A zero byte is decoded as U+0000 and does not end the input.

// Converts all of `utf8`. Invalid input gives an empty string.
ostra_ustring Utf8ToUtf16(std::string_view utf8);

// Converts `utf8` up to (not including) its first zero byte, or all of it when
// it holds none. Invalid input gives an empty string. This is the conversion
// used for paths and other C-style text coming from the host.
ostra_ustring Utf8ToUtf16UntilZero(std::string_view utf8);

// Appends the conversion of all of `utf8` to `out` and returns true. On
// invalid input `out` is left exactly as it was and the result is false.
// Does not allocate when `out` already has the capacity.
bool AppendUtf8ToUtf16(std::string_view utf8, ostra_ustring& out);

// UTF-16 -> UTF-8.
//
// Never fails: a surrogate pair becomes one 4-byte sequence; an unpaired
// surrogate (a high one not followed by a low one, or a lone low one) is
// encoded on its own as a 3-byte sequence.

std::string Utf16ToUtf8(std::u16string_view utf16);

// Appends the conversion of `utf16` to `out`. Does not allocate when `out`
// already has the capacity; meant for per-line use in writers.
void AppendUtf16ToUtf8(std::u16string_view utf16, std::string& out);

}  // namespace ostra::utils
