// Reading the host's lists, which come in two calls: how many, then that
// many. The calls are passed bound to their owner, as in
// FetchHostList(faces, std::bind_front(TSEntitiesGetNumFaces, entities),
//               std::bind_front(TSEntitiesGetFaces, entities)).
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "host/TessaryAPI.h"

// Fills `items` with the list (fewer items when the host hands out fewer than
// it counted). False, with `items` empty, when either call fails; an empty
// list is no failure.
template <class Item, class CountCall, class ListCall>
bool FetchHostList(std::vector<Item>& items, CountCall&& countCall, ListCall&& listCall) {
  std::size_t count = 0;
  if (countCall(&count) != TS_OK) {
    items.clear();
    return false;
  }
  // Only the items the host writes are kept: what the list held before
  // need not be cleared first.
  items.resize(count);
  if (count == 0) return true;
  std::size_t fetched = 0;
  if (listCall(items.size(), items.data(), &fetched) != TS_OK) {
    items.clear();
    return false;
  }
  items.resize(std::min(fetched, count));
  return true;
}

// The list as FetchHostList reads it; empty when a call fails.
template <class Item, class CountCall, class ListCall>
std::vector<Item> HostList(CountCall&& countCall, ListCall&& listCall) {
  std::vector<Item> items;
  FetchHostList(items, countCall, listCall);
  return items;
}
