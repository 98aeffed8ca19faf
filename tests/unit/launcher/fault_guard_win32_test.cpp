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

#if defined(__i386__)
// 32-bit Windows keeps frame-based handlers in a chain of records on the stack, its head at fs:0.
EXCEPTION_REGISTRATION_RECORD* handlerChain() {
  EXCEPTION_REGISTRATION_RECORD* head;
  asm volatile("movl %%fs:0, %0" : "=r"(head));
  return head;
}

void setHandlerChain(EXCEPTION_REGISTRATION_RECORD* head) { asm volatile("movl %0, %%fs:0" : : "r"(head) : "memory"); }

EXCEPTION_DISPOSITION NTAPI passOn(EXCEPTION_RECORD*, PVOID, CONTEXT*, PVOID) { return ExceptionContinueSearch; }

// A body that faults inside a frame with a handler of its own, as inside a system call that has
// one: the chain is given back as the guard found it, not left pointing into the abandoned body.
TEST(FaultGuardWin32Test, HandlerChainIsAsBeforeAfterAFaultInsideAFrameWithAHandler) {
  EXCEPTION_REGISTRATION_RECORD* before = handlerChain();
  EXPECT_FALSE(platform::guarded([] {
    EXCEPTION_REGISTRATION_RECORD record;
    record.Next = handlerChain();
    record.Handler = passOn;
    setHandlerChain(&record);
    launcher_test::writeThroughNull();
  }));
  EXCEPTION_REGISTRATION_RECORD* after = handlerChain();
  setHandlerChain(before);  // whatever the guard left, the test program's next exception needs a chain
  EXPECT_EQ(after, before);
}
#endif

}  // namespace
