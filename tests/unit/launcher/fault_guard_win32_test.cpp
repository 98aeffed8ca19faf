// What only Windows raises: structured exceptions that are not faults of the processor, and those
// that code inside the body raises and handles itself, as system libraries do.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "faults.h"

namespace {

// The code that the body's own handler takes; every other code passes it by.
DWORD t_ownCode = 0;

}  // namespace

// A frame-based handler of the body's own, such as a library built by another compiler has: it
// takes its own code and lets the raise return.
extern "C" EXCEPTION_DISPOSITION NTAPI faultGuardTestResumeOwnCode(EXCEPTION_RECORD* record, PVOID, CONTEXT*, PVOID) {
  if (record->ExceptionCode != t_ownCode || (record->ExceptionFlags & (EXCEPTION_UNWIND | EXCEPTION_NONCONTINUABLE)))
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

// Raises `raised` inside a frame whose handler takes `own`.
void raiseUnderOwnHandler(DWORD own, DWORD raised) {
  t_ownCode = own;
  EXCEPTION_REGISTRATION_RECORD record;
  record.Next = handlerChain();
  record.Handler = faultGuardTestResumeOwnCode;
  setHandlerChain(&record);
  RaiseException(raised, 0, 0, nullptr);
  setHandlerChain(record.Next);
}
#elif defined(__x86_64__)
}  // namespace

// 64-bit Windows finds a frame's handler in the unwind tables, by the code address.
extern "C" void faultGuardTestCallUnderOwnHandler(void (*call)(DWORD), DWORD code);
asm(R"(
  .text
  .globl faultGuardTestCallUnderOwnHandler
  .def faultGuardTestCallUnderOwnHandler; .scl 2; .type 32; .endef
  .seh_proc faultGuardTestCallUnderOwnHandler
faultGuardTestCallUnderOwnHandler:
  subq $40, %rsp
  .seh_stackalloc 40
  .seh_endprologue
  .seh_handler faultGuardTestResumeOwnCode, @except
  movq %rcx, %rax
  movl %edx, %ecx
  call *%rax
  nop
  addq $40, %rsp
  ret
  .seh_endproc
)");

namespace {

void raise(DWORD code) { RaiseException(code, 0, 0, nullptr); }

void raiseUnderOwnHandler(DWORD own, DWORD raised) {
  t_ownCode = own;
  faultGuardTestCallUnderOwnHandler(raise, raised);
}
#endif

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
