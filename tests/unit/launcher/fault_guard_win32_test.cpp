// What only Windows raises: structured exceptions that are not faults of the processor.
#include <windows.h>

#include <gtest/gtest.h>

#include "faults.h"

namespace {

// Reads a page that the system guards, as it guards the end of a thread's stack.
void touchGuardPage() {
  void* page = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE | PAGE_GUARD);
  ASSERT_NE(page, nullptr);
  volatile char read = *static_cast<volatile char*>(page);
  (void)read;
}

// Everything raised ends the body, but for the debugger output, which raises an exception of its
// own that the system takes back when nobody listens.
TEST(FaultGuardWin32Test, EveryStructuredExceptionEndsTheBodyButTheDebuggerOutputs) {
  launcher_test::expectGuardedRuns({
      {"raised by a program", [] { RaiseException(0xE0545456, 0, 0, nullptr); }, false},
      {"raised as not continuable", [] { RaiseException(0xE0545457, EXCEPTION_NONCONTINUABLE, 0, nullptr); }, false},
      {"guard page", [] { touchGuardPage(); }, false},
      {"narrow debugger output", [] { OutputDebugStringA("fault guard test: narrow\n"); }, true},
      {"wide debugger output", [] { OutputDebugStringW(L"fault guard test: wide\n"); }, true},
  });
  EXPECT_TRUE(platform::guarded([] {})) << "the guard works on after them";
}

}  // namespace
