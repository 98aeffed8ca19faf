// What only Windows raises: structured exceptions that are not faults of the processor.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>

#include "platform/fault_guard.h"

namespace {

// Reads a page that the system guards, as it guards the end of a thread's stack.
void touchGuardPage() {
  void* page = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE | PAGE_GUARD);
  ASSERT_NE(page, nullptr);
  volatile char read = *static_cast<volatile char*>(page);
  (void)read;
}

TEST(FaultGuardWin32Test, EveryStructuredExceptionEndsTheBody) {
  const struct {
    const char* name;
    std::function<void()> body;
  } cases[] = {
      {"raised by a program", [] { RaiseException(0xE0545456, 0, 0, nullptr); }},
      {"raised as not continuable", [] { RaiseException(0xE0545457, EXCEPTION_NONCONTINUABLE, 0, nullptr); }},
      {"guard page", [] { touchGuardPage(); }},
  };
  for (const auto& c : cases) {
    int reached = 0;
    bool completed = platform::guarded([&] {
      ++reached;
      c.body();
      ++reached;
    });
    EXPECT_FALSE(completed) << c.name;
    EXPECT_EQ(reached, 1) << c.name;
  }
  EXPECT_TRUE(platform::guarded([] {})) << "the guard works on after them";
}

// The debugger output raises an exception of its own that the system takes back when nobody
// listens; the body goes on.
TEST(FaultGuardWin32Test, DebuggerOutputDoesNotEndTheBody) {
  int reached = 0;
  bool completed = platform::guarded([&] {
    OutputDebugStringA("fault guard test: narrow\n");
    OutputDebugStringW(L"fault guard test: wide\n");
    ++reached;
  });
  EXPECT_TRUE(completed);
  EXPECT_EQ(reached, 1);
}

}  // namespace
