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

// Set by Intercept just before it lets a hooked call go on: the test point
// at the top of that call passes once.
extern bool passOnce;

// The armed path of TS_TEST_POINT, kept out of the calls' common path so
// that it costs them nothing while unarmed: what the call ends with, its
// answer or failure, or else the call itself, made again past its test point.
template <class Fn, class... Args>
[[gnu::cold, gnu::noinline]] TSResult Intercept(const char* name, Fn* fn, Args... args) {
  if (Hook* hook = Find(name)) {
    if (hook->answer != nullptr) {
      const TSResult answered = reinterpret_cast<Fn*>(hook->answer)(args...);
      if (answered != TS_TEST_CONTINUE) return answered;
    } else if (Fails(*hook)) {
      return TS_ERROR_INTERNAL;
    }
  }
  passOnce = armed;  // an answer may have cleared the hooks
  return fn(args...);
}

}  // namespace tessary::testhook

// The first statement of every TS* function that takes arguments.
#define TS_TEST_POINT(fn, ...)                                                     \
  do {                                                                             \
    if (tessary::testhook::armed) [[unlikely]] {                                   \
      if (!tessary::testhook::passOnce)                                            \
        return tessary::testhook::Intercept(#fn, &fn, __VA_ARGS__);                \
      tessary::testhook::passOnce = false;                                         \
    }                                                                              \
  } while (false)
