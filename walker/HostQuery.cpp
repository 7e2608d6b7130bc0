// The failed host queries of the running walk.
#include "walker/HostQuery.h"

namespace tsy::walk {

namespace {

HostFailures noted;

}  // namespace

const HostFailures& NotedHostFailures() { return noted; }

void ClearHostFailures() { noted = HostFailures{}; }

void NoteHostFailure(const char* query) {
  if (noted.count == 0) noted.first = query;
  if (noted.count < UINT32_MAX) ++noted.count;
}

}  // namespace tsy::walk
