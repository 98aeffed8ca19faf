#pragma once
// Real faults of the processor, for the catch-all to take. Left out of the undefined-behaviour
// checks of a sanitizer build, which would otherwise report them before the processor faults.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "platform/fault_guard.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace launcher_test {

// A body that faults is abandoned with whatever it had allocated, by design; the leak checker of a
// sanitizer build looks away from what is allocated while one of these lives.
class AbandonedAllocations {
 public:
#if defined(__SANITIZE_ADDRESS__)
  AbandonedAllocations() { __lsan_disable(); }
  ~AbandonedAllocations() { __lsan_enable(); }
#else
  AbandonedAllocations() {}
#endif
  AbandonedAllocations(const AbandonedAllocations&) = delete;
  AbandonedAllocations& operator=(const AbandonedAllocations&) = delete;
};

// Volatile all through: the compiler may not drop a store or load that it can see leads nowhere.
__attribute__((no_sanitize("undefined"))) inline void writeThroughNull() {
  volatile int* volatile nowhere = nullptr;
  *nowhere = 7;
}

__attribute__((no_sanitize("undefined"))) inline int readThroughNull() {
  volatile int* volatile nowhere = nullptr;
  return *nowhere;
}

__attribute__((no_sanitize("undefined"))) inline int divideByZero() {
  volatile int zero = 0;
  volatile int quotient = 10 / zero;
  return quotient;
}

// A row of a table of bodies run under the guard: whether the body must run to its end. One that
// does not must stop exactly where it was ended.
struct GuardedBody {
  const char* name;
  std::function<void()> body;
  bool completes;
};

inline void expectGuardedRuns(const std::vector<GuardedBody>& cases) {
  for (const GuardedBody& c : cases) {
    int reached = 0;
    bool completed = platform::guarded([&] {
      ++reached;
      c.body();
      ++reached;
    });
    EXPECT_EQ(completed, c.completes) << c.name;
    EXPECT_EQ(reached, c.completes ? 2 : 1) << c.name;
  }
}

}  // namespace launcher_test
