// Two independent pieces of work, on both cores when that pays.
#pragma once

#include <thread>

namespace tsy {

// Runs `first` here and `second` on a thread of its own when `parallel`, and
// returns when both are done; in turn when not, or when no thread starts.
// Neither may throw.
template <class First, class Second>
void RunBoth(bool parallel, First&& first, Second&& second) {
  if (parallel) {
    std::thread other;
    try {
      other = std::thread(second);
    } catch (...) {
      parallel = false;
    }
    if (parallel) {
      first();
      other.join();
      return;
    }
  }
  first();
  second();
}

}  // namespace tsy
