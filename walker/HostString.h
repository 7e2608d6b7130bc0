// Reading text out of the host through its string objects.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "host/TessaryAPI.h"
#include "support/UString.h"
#include "walker/HostQuery.h"

// Calls `get(stringRef)` with a fresh host string object and returns its
// UTF-16 text; empty when creating the object, the getter or the read fails
// (each failure counted, see HostQuery.h; the getter counts its own).
// The string object is always released.
template <class Getter>
ostra_ustring ReadHostString(Getter&& get) {
  TSStringRef string = nullptr;
  if (TSY_ASK(TSStringCreate, &string) != TS_OK || string == nullptr) return {};
  ostra_ustring text;
  std::size_t length = 0;
  if (get(string) == TS_OK && TSY_ASK(TSStringGetUTF16Length, string, &length) == TS_OK && length > 0) {
    std::uint16_t small[128];
    std::vector<std::uint16_t> large;
    std::uint16_t* units = small;
    if (length > sizeof(small) / sizeof(small[0])) {
      large.resize(length);
      units = large.data();
    }
    std::size_t count = 0;
    if (TSY_ASK(TSStringGetUTF16, string, length, units, &count) == TS_OK && count <= length) {
      text.resize(count);
      std::memcpy(text.data(), units, count * sizeof(std::uint16_t));
    }
  }
  TSStringRelease(&string);
  return text;
}
