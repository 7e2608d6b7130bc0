// The check at the top of every TS* function that lets a test fail or answer
// it (see TessaryTestHooks.h).
#pragma once

#include <string>

#include "TessaryTestHooks.h"

namespace tessary::testhook {

// Set while any failure or answer is registered.
extern bool armed;

struct Hook {
  std::string name;
  int failOn = -1;         // fail this call of it (1-based); 0: every call; -1: never
  int calls = 0;           // calls seen since registered
  void (*answer)(void) = nullptr;
};

// The hook registered for `name`, or null.
Hook* Find(const char* name);
// Counts a call of the hook's function; true when it is to fail.
bool Fails(Hook& hook);

// The armed path of TS_TEST_POINT, kept out of the calls' common path: what
// the call ends with, or TS_TEST_CONTINUE when it goes on.
template <class Fn, class... Args>
[[gnu::cold, gnu::noinline]] TSResult Intercept(const char* name, Fn*, Args... args) {
  Hook* hook = Find(name);
  if (hook == nullptr) return TS_TEST_CONTINUE;
  if (hook->answer != nullptr) return reinterpret_cast<Fn*>(hook->answer)(args...);
  return Fails(*hook) ? TS_ERROR_INTERNAL : TS_TEST_CONTINUE;
}

}  // namespace tessary::testhook

#define TS_TEST_POINT(fn, ...)                                                             \
  do {                                                                                     \
    if (tessary::testhook::armed) [[unlikely]] {                                           \
      const TSResult hooked_ = tessary::testhook::Intercept(#fn, &fn, __VA_ARGS__);        \
      if (hooked_ != TS_TEST_CONTINUE) return hooked_;                                     \
    }                                                                                      \
  } while (false)
