// The registry behind TessaryTestHooks.h: a short list of named hooks, looked
// up only while one is registered.
#include "TestPoint.h"

#include <string>
#include <vector>

namespace tessary::testhook {

// Stays true from the first registration until a null-name TSTestFailCall, so TS_TEST_POINT pays
// only this flag test while no hook was ever set.
bool armed = false;

namespace {

std::vector<Hook> hooks;
std::size_t failed = 0;

Hook& Entry(const char* name) {
  if (Hook* found = Find(name)) return *found;
  hooks.push_back(Hook{name});
  armed = true;
  return hooks.back();
}

}  // namespace

Hook* Find(const char* name) {
  for (Hook& hook : hooks) {
    if (hook.name == name) return &hook;
  }
  return nullptr;
}

// Counts every call, failing or not: with failOn 2 the calls go 1 pass, 2 fail, 3 pass; failOn 0
// fails each call.
bool Fails(Hook& hook) {
  ++hook.calls;
  if (hook.failOn < 0 || (hook.failOn != 0 && hook.calls != hook.failOn)) return false;
  ++failed;
  return true;
}

}  // namespace tessary::testhook

using namespace tessary::testhook;

extern "C" {

void TSTestFailCall(const char* name, int nth) {
  if (name == nullptr) {
    hooks.clear();
    armed = false;
    failed = 0;
    return;
  }
  Hook& hook = Entry(name);
  // Any negative nth means never; the count restarts, so nth counts from this call on.
  hook.failOn = nth < 0 ? -1 : nth;
  hook.calls = 0;
}

void TSTestAnswerCall(const char* name, void (*answer)(void)) {
  if (name == nullptr) return;
  Entry(name).answer = answer;
}

size_t TSTestFailedCalls(void) { return failed; }

}  // extern "C"
