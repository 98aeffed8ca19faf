#include "platform/fault_guard.h"

#include <windows.h>

namespace platform {
namespace {

// __builtin_setjmp/__builtin_longjmp jump without unwinding, which is what a return from a fault
// needs: there is no well-formed frame chain between the fault and the guard to unwind through.
struct Guard {
  void* jump[5];
  Guard* outer;
};

thread_local Guard* t_guard = nullptr;

bool isFault(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
    case EXCEPTION_DATATYPE_MISALIGNMENT:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_PRIV_INSTRUCTION:
    case EXCEPTION_STACK_OVERFLOW:
      return true;
    default:
      return false;  // C++ exceptions travel as exceptions of their own code: leave them be
  }
}

void returnToGuard() { __builtin_longjmp(t_guard->jump, 1); }

// Resumes the faulting thread in returnToGuard instead of jumping out of the handler itself, so
// the system finishes its exception dispatch first.
LONG CALLBACK onException(EXCEPTION_POINTERS* pointers) {
  if (t_guard == nullptr || !isFault(pointers->ExceptionRecord->ExceptionCode)) return EXCEPTION_CONTINUE_SEARCH;
  CONTEXT* context = pointers->ContextRecord;
  context->Rsp = ((context->Rsp - 256) & ~DWORD64{15}) - 8;
  context->Rip = reinterpret_cast<DWORD64>(&returnToGuard);
  return EXCEPTION_CONTINUE_EXECUTION;
}

void installHandler() {
  static PVOID handler = AddVectoredExceptionHandler(1, onException);
  (void)handler;
}

}  // namespace

bool runGuarded(void (*body)(void*), void* context) {
  installHandler();
  Guard guard;
  guard.outer = t_guard;
  if (__builtin_setjmp(guard.jump) != 0) {
    t_guard = guard.outer;
    return false;
  }
  t_guard = &guard;
  bool completed = runCatchingExceptions(body, context);
  t_guard = guard.outer;
  return completed;
}

}  // namespace platform
