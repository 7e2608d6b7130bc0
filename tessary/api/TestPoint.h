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

}  // namespace tessary::testhook

#define TS_TEST_POINT(fn, ...)                                                                    \
  do {                                                                                            \
    if (tessary::testhook::armed) [[unlikely]] {                                                  \
      if (tessary::testhook::Hook* hook_ = tessary::testhook::Find(#fn)) {                        \
        if (hook_->answer != nullptr) {                                                           \
          const TSResult answered_ = reinterpret_cast<decltype(&fn)>(hook_->answer)(__VA_ARGS__); \
          if (answered_ != TS_TEST_CONTINUE) return answered_;                                    \
        } else if (tessary::testhook::Fails(*hook_)) {                                            \
          return TS_ERROR_INTERNAL;                                                               \
        }                                                                                         \
      }                                                                                           \
    }                                                                                             \
  } while (false)
