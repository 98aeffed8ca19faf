// The fault guard: the POSIX half of platform/fault_guard.h, by the fault signals.
#include "platform/fault_guard.h"

#include <setjmp.h>
#include <signal.h>

#include <cstdlib>

namespace platform {
namespace {

struct Guard {
  sigjmp_buf jump;
  Guard* outer;
};

thread_local Guard* t_guard = nullptr;

const int FAULT_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

void onFault(int signal) {
  if (t_guard != nullptr) siglongjmp(t_guard->jump, signal);
  // A fault outside every guard ends the process as it would have without us.
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  sigaction(signal, &fallback, nullptr);
  raise(signal);
}

void installHandlers() {
  static bool installed = [] {
    // Its own stack, so that a fault from a stack overflow can still be taken. From the heap, whose
    // untouched pages cost nothing: in the zeroed data it would split the small variables that
    // every start writes over pages of their own.
    const size_t stackSize = 64 * 1024;
    static char* const alternateStack = new char[stackSize];
    stack_t stack = {};
    stack.ss_sp = alternateStack;
    stack.ss_size = stackSize;
    sigaltstack(&stack, nullptr);
    struct sigaction action = {};
    action.sa_handler = onFault;
    action.sa_flags = SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (int signal : FAULT_SIGNALS) sigaction(signal, &action, nullptr);
    return true;
  }();
  (void)installed;
}

}  // namespace

bool runGuarded(void (*body)(void*), void* context) {
  installHandlers();
  Guard guard;
  guard.outer = t_guard;
  if (sigsetjmp(guard.jump, 1) != 0) {
    t_guard = guard.outer;
    return false;
  }
  t_guard = &guard;
  bool completed = runCatchingExceptions(body, context);
  t_guard = guard.outer;
  return completed;
}

}  // namespace platform
