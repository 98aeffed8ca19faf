#include "platform/fault_guard.h"

#include <windows.h>

namespace platform {
namespace {

// __builtin_setjmp/__builtin_longjmp jump without unwinding, which is what a return from a fault
// needs: there is no well-formed frame chain between the fault and the guard to unwind through.
struct Guard {
  void* jump[5];
  Guard* outer;
#if defined(__i386__)
  // 32-bit Windows keeps its frame-based handlers in a chain of records on the stack. The chain
  // must be as it was when the guard began, or the next exception walks into abandoned frames.
  EXCEPTION_REGISTRATION_RECORD* handlers;
#endif
};

thread_local Guard* t_guard = nullptr;

// The C++ run-time's own exceptions on 64-bit Windows (the throw, the unwind, the forced unwind),
// which its catch handlers take; 32-bit code throws through tables, without the system.
const DWORD CPP_THROW = 0x20474343, CPP_UNWIND = 0x21474343, CPP_FORCED_UNWIND = 0x22474343;

// Everything else ends the body: faults of the processor, raised exceptions, floating-point traps,
// guard pages. Only the debugger output is let through, which raises an exception of its own that
// the system takes back itself when no debugger listens.
bool endsTheBody(DWORD code) {
  switch (code) {
    case DBG_PRINTEXCEPTION_C:
    case DBG_PRINTEXCEPTION_WIDE_C:
    case CPP_THROW:
    case CPP_UNWIND:
    case CPP_FORCED_UNWIND:
      return false;
    default:
      return true;
  }
}

void returnToGuard() { __builtin_longjmp(t_guard->jump, 1); }

// Resumes the faulting thread in returnToGuard, on a fresh stretch of its stack below the fault and
// aligned as at a call, instead of jumping out of the handler itself, so the system finishes its
// exception dispatch first.
LONG CALLBACK onException(EXCEPTION_POINTERS* pointers) {
  if (t_guard == nullptr || !endsTheBody(pointers->ExceptionRecord->ExceptionCode)) return EXCEPTION_CONTINUE_SEARCH;
  CONTEXT* context = pointers->ContextRecord;
#if defined(__x86_64__)
  context->Rsp = ((context->Rsp - 256) & ~DWORD64{15}) - 8;
  context->Rip = reinterpret_cast<DWORD64>(&returnToGuard);
#elif defined(__i386__)
  context->Esp = ((context->Esp - 256) & ~DWORD{15}) - 4;
  context->Eip = reinterpret_cast<DWORD>(&returnToGuard);
#else
#error "the fault guard knows the registers of x86 and x86-64 only"
#endif
  return EXCEPTION_CONTINUE_EXECUTION;
}

void installHandler() {
  static PVOID handler = AddVectoredExceptionHandler(1, onException);
  (void)handler;
}

#if defined(__i386__)
// The head of the chain is the first word of the thread's information block, at fs:0.
EXCEPTION_REGISTRATION_RECORD* handlerChain() {
  EXCEPTION_REGISTRATION_RECORD* head;
  asm volatile("movl %%fs:0, %0" : "=r"(head));
  return head;
}

void restoreHandlerChain(EXCEPTION_REGISTRATION_RECORD* head) { asm volatile("movl %0, %%fs:0" : : "r"(head) : "memory"); }
#endif

}  // namespace

bool runGuarded(void (*body)(void*), void* context) {
  installHandler();
  Guard guard;
  guard.outer = t_guard;
#if defined(__i386__)
  guard.handlers = handlerChain();
#endif
  if (__builtin_setjmp(guard.jump) != 0) {
#if defined(__i386__)
    restoreHandlerChain(guard.handlers);
#endif
    t_guard = guard.outer;
    return false;
  }
  t_guard = &guard;
  bool completed = runCatchingExceptions(body, context);
  t_guard = guard.outer;
  return completed;
}

}  // namespace platform
