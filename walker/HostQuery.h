// Host queries whose failure the walk counts. A query that fails leaves the
// caller's default in place and its step skipped, so the document lacks what
// the answer would have given: the run notes it, and reports the count and the
// first query's name when it ends, so that an incomplete document is never
// taken for a complete one.
//
//   if (TSY_ASK(TSFaceGetOuterLoop, face, &loop) == TS_OK) ...
//   std::bind_front(TSY_QUERY(TSEntitiesGetNumFaces), entities)
//
// TSY_ASK_OR_NONE is for the queries whose documented "nothing there" answer
// (TS_ERROR_NO_VALUE, or TS_ERROR_NOT_SUPPORTED where the call says so) is no
// failure.
#pragma once

#include <cstdint>
#include <utility>

#include "host/TessaryAPI.h"

namespace tsy::walk {

// The failures noted since the last ClearHostFailures. One walk runs at a
// time, on one thread.
struct HostFailures {
  std::uint32_t count = 0;
  const char* first = nullptr;  // a string literal: the first failed query's name
};

const HostFailures& NotedHostFailures();
void ClearHostFailures();
void NoteHostFailure(const char* query);

// `result`, noted as a failure of `query` unless it is TS_OK.
inline TSResult Asked(TSResult result, const char* query) {
  if (result != TS_OK) [[unlikely]]
    NoteHostFailure(query);
  return result;
}

// `result`, noted as a failure of `query` unless it is TS_OK or `none`, the
// query's way of saying there is nothing to answer.
inline TSResult AskedOrNone(TSResult result, TSResult none, const char* query) {
  if (result != TS_OK && result != none) [[unlikely]]
    NoteHostFailure(query);
  return result;
}

}  // namespace tsy::walk

#define TSY_ASK(fn, ...) ::tsy::walk::Asked(fn(__VA_ARGS__), #fn)
#define TSY_ASK_OR_NONE(none, fn, ...) ::tsy::walk::AskedOrNone(fn(__VA_ARGS__), none, #fn)
// The query as a callable that notes its failures, for the list readers.
#define TSY_QUERY(fn) \
  [](auto&&... args_) { return ::tsy::walk::Asked(fn(std::forward<decltype(args_)>(args_)...), #fn); }
