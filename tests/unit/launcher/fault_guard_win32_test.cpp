// What only Windows raises: structured exceptions that are not faults of the processor, and those
// that code inside the body raises and handles itself, as system libraries do.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "faults.h"

namespace {

// The code that the body's own handler takes; every other code passes it by.
DWORD t_ownCode = 0;
// How often that handler was called to unwind its frame.
int t_unwinds = 0;

}  // namespace

// A frame-based handler of the body's own, such as a library built by another compiler has: it
// takes its own code and lets the raise return, and counts the calls that unwind its frame.
extern "C" EXCEPTION_DISPOSITION NTAPI faultGuardTestHandlerInBetween(EXCEPTION_RECORD* record, PVOID, CONTEXT*,
                                                                      PVOID) {
  if (record->ExceptionFlags & EXCEPTION_UNWIND) {
    ++t_unwinds;
    return ExceptionContinueSearch;
  }
  if (record->ExceptionCode != t_ownCode || (record->ExceptionFlags & EXCEPTION_NONCONTINUABLE))
    return ExceptionContinueSearch;
  return ExceptionContinueExecution;
}

namespace {

#if defined(__i386__)
// 32-bit Windows keeps frame-based handlers in a chain of records on the stack, its head at fs:0.
EXCEPTION_REGISTRATION_RECORD* handlerChain() {
  EXCEPTION_REGISTRATION_RECORD* head;
  asm volatile("movl %%fs:0, %0" : "=r"(head));
  return head;
}

void setHandlerChain(EXCEPTION_REGISTRATION_RECORD* head) { asm volatile("movl %0, %%fs:0" : : "r"(head) : "memory"); }

// Calls `call(argument)` inside a frame with the handler in between.
void callUnderOwnHandler(void (*call)(DWORD), DWORD argument) {
  EXCEPTION_REGISTRATION_RECORD record;
  record.Next = handlerChain();
  record.Handler = faultGuardTestHandlerInBetween;
  setHandlerChain(&record);
  call(argument);
  setHandlerChain(record.Next);
}
#elif defined(__x86_64__)
}  // namespace

// 64-bit Windows finds a frame's handler in the unwind tables, by the code address; the handler is
// called both while the system looks for one that takes the exception and while it unwinds.
extern "C" void faultGuardTestCallUnderOwnHandler(void (*call)(DWORD), DWORD argument);
asm(R"(
  .text
  .globl faultGuardTestCallUnderOwnHandler
  .def faultGuardTestCallUnderOwnHandler; .scl 2; .type 32; .endef
  .seh_proc faultGuardTestCallUnderOwnHandler
faultGuardTestCallUnderOwnHandler:
  subq $40, %rsp
  .seh_stackalloc 40
  .seh_endprologue
  .seh_handler faultGuardTestHandlerInBetween, @except, @unwind
  movq %rcx, %rax
  movl %edx, %ecx
  call *%rax
  nop
  addq $40, %rsp
  ret
  .seh_endproc
)");

namespace {

void callUnderOwnHandler(void (*call)(DWORD), DWORD argument) { faultGuardTestCallUnderOwnHandler(call, argument); }
#endif

void raise(DWORD code) { RaiseException(code, 0, 0, nullptr); }

// Raises `raised` inside a frame whose handler takes `own`.
void raiseUnderOwnHandler(DWORD own, DWORD raised) {
  t_ownCode = own;
  callUnderOwnHandler(raise, raised);
}

// Reads a page that the system guards, as it guards the end of a thread's stack.
void touchGuardPage() {
  void* page = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE | PAGE_GUARD);
  ASSERT_NE(page, nullptr);
  volatile char read = *static_cast<volatile char*>(page);
  (void)read;
}

// Address space that is reserved and not committed: every access to it faults.
void* reservedPage() {
  static void* page = VirtualAlloc(nullptr, 4096, MEM_RESERVE, PAGE_NOACCESS);
  return page;
}

const DWORD OWN_CODE = 0xE0545458;
const DWORD OTHER_COMPILERS_CPP_EXCEPTION = 0xE06D7363;

// Exceptions raised and handled below the guard are none of its business: libraries and system
// calls raise and take their own all the time.
TEST(FaultGuardWin32Test, WhatTheBodyHandlesItselfDoesNotEndIt) {
  ASSERT_NE(reservedPage(), nullptr);
  ASSERT_TRUE(IsBadReadPtr(reservedPage(), 1)) << "the probe outside any guard";
  launcher_test::expectGuardedRuns({
      {"own code raised and handled", [] { raiseUnderOwnHandler(OWN_CODE, OWN_CODE); }, true},
      {"another compiler's C++ exception, thrown and caught",
       [] { raiseUnderOwnHandler(OTHER_COMPILERS_CPP_EXCEPTION, OTHER_COMPILERS_CPP_EXCEPTION); }, true},
      {"remote call status raised and handled",
       [] { raiseUnderOwnHandler(RPC_S_SERVER_UNAVAILABLE, RPC_S_SERVER_UNAVAILABLE); }, true},
      {"system call that probes a reserved page", [] { EXPECT_TRUE(IsBadReadPtr(reservedPage(), 1)); }, true},
      {"system call that probes it for writing", [] { EXPECT_TRUE(IsBadWritePtr(reservedPage(), 1)); }, true},
      {"narrow debugger output", [] { OutputDebugStringA("fault guard test: narrow\n"); }, true},
      {"wide debugger output", [] { OutputDebugStringW(L"fault guard test: wide\n"); }, true},
  });
}

// Objects of a frame that the fault leaves behind; the unwind passes through it.
void faultWithObjectsOnTheStack() {
  std::string held(100, 'x');
  launcher_test::writeThroughNull();
  held += 'y';
}

TEST(FaultGuardWin32Test, EveryStructuredExceptionThatLeavesTheBodyEndsIt) {
  launcher_test::AbandonedAllocations abandoned;
  launcher_test::expectGuardedRuns({
      {"raised by a program", [] { RaiseException(0xE0545456, 0, 0, nullptr); }, false},
      {"raised as not continuable", [] { RaiseException(0xE0545457, EXCEPTION_NONCONTINUABLE, 0, nullptr); }, false},
      {"another compiler's C++ exception, not caught",
       [] { RaiseException(OTHER_COMPILERS_CPP_EXCEPTION, 0, 0, nullptr); }, false},
      {"passed by a handler inside the body", [] { raiseUnderOwnHandler(OWN_CODE, 0xE0545456); }, false},
      {"guard page", [] { touchGuardPage(); }, false},
      {"fault below a frame with objects", [] { faultWithObjectsOnTheStack(); }, false},
  });
  EXPECT_TRUE(platform::guarded([] {})) << "the guard works on after them";
}

// When the guard takes an exception, every handler between it and the fault is called once to
// unwind its frame, as the system's own way of handling would call it: a library's handler that
// holds a lock or a resource gives it back there.
TEST(FaultGuardWin32Test, HandlerInBetweenIsCalledOnceToUnwind) {
  launcher_test::AbandonedAllocations abandoned;
  const struct {
    const char* name;
    void (*call)(DWORD);
  } cases[] = {
      {"raised by a program", raise},
      {"processor fault", [](DWORD) { launcher_test::writeThroughNull(); }},
  };
  for (const auto& c : cases) {
    t_ownCode = OWN_CODE;
    t_unwinds = 0;
    EXPECT_FALSE(platform::guarded([&] { callUnderOwnHandler(c.call, 0xE0545456); })) << c.name;
    EXPECT_EQ(t_unwinds, 1) << c.name;
  }
}

#if defined(__i386__)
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
