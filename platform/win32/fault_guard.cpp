// The fault guard: the Windows half of platform/fault_guard.h.
#include "platform/fault_guard.h"

#include <windows.h>

// The guard is a frame-based handler of its own frame, so the system offers it an exception only
// after every handler inside the body, a system call's included, has passed it on: what is raised
// and handled below is none of its business. A vectored handler would see everything first, and an
// unhandled-exception filter is one per process and is not reached when a handler further out
// takes the exception. When the guard takes one, it unwinds as a handler of the system's own
// kind would, so that the handlers of the frames in between finish their work, then returns false
// from its frame. GCC has no keywords for either processor's way of registering such a handler.

namespace platform {
namespace {

// Runs the body's C++ half; its result is read only when the body was not ended by the system.
struct Run {
  void (*body)(void*);
  void* context;
  bool completed;
};

void runBody(void* run) {
  Run* r = static_cast<Run*>(run);
  r->completed = runCatchingExceptions(r->body, r->context);
}

}  // namespace
}  // namespace platform

#if defined(__x86_64__)

// 64-bit Windows finds a frame's handler in the unwind tables, by the address of the code: the
// frame is a function of its own, written here so that its table can name the handler. It returns
// 1 when `call` returned, and 0 from its landing point, where the handler's unwind resumes it.
extern "C" int platformGuardFrame(void (*call)(void*), void* argument);
extern "C" char platformGuardLanding[];
extern "C" EXCEPTION_DISPOSITION platformGuardHandler(EXCEPTION_RECORD*, PVOID, CONTEXT*, DISPATCHER_CONTEXT*);

asm(R"(
  .text
  .globl platformGuardFrame
  .globl platformGuardLanding
  .def platformGuardFrame; .scl 2; .type 32; .endef
  .seh_proc platformGuardFrame
platformGuardFrame:
  subq $40, %rsp
  .seh_stackalloc 40
  .seh_endprologue
  .seh_handler platformGuardHandler, @except
  movq %rcx, %rax
  movq %rdx, %rcx
  call *%rax
  movl $1, %eax
  jmp 1f
platformGuardLanding:
  xorl %eax, %eax
1:
  addq $40, %rsp
  ret
  .seh_endproc
)");

// Called only while the system looks for a handler, never during an unwind (@except above).
extern "C" EXCEPTION_DISPOSITION platformGuardHandler(EXCEPTION_RECORD* exception, PVOID frame, CONTEXT*,
                                                      DISPATCHER_CONTEXT* dispatch) {
  RtlUnwindEx(frame, platformGuardLanding, exception, nullptr, dispatch->ContextRecord, dispatch->HistoryTable);
  return ExceptionContinueSearch;  // not reached: the unwind resumes at the landing point
}

namespace platform {

bool runGuarded(void (*body)(void*), void* context) {
  Run run = {body, context, false};
  return platformGuardFrame(runBody, &run) != 0 && run.completed;
}

}  // namespace platform

#elif defined(__i386__)

namespace platform {
namespace {

// 32-bit Windows keeps frame-based handlers in a chain of records on the stack, its head the first
// word of the thread's information block, at fs:0; the record's address names the frame.
struct Frame {
  EXCEPTION_REGISTRATION_RECORD record;
  void* jump[5];  // __builtin_setjmp's: the way back to runGuarded without unwinding again
};

EXCEPTION_REGISTRATION_RECORD* handlerChain() {
  EXCEPTION_REGISTRATION_RECORD* head;
  asm volatile("movl %%fs:0, %0" : "=r"(head));
  return head;
}

void setHandlerChain(EXCEPTION_REGISTRATION_RECORD* head) { asm volatile("movl %0, %%fs:0" : : "r"(head) : "memory"); }

// Calls the unwind of every record above ours and leaves ours at the head. The system may resume at
// the address it is given instead of returning, so it is given the return address.
void unwindTo(EXCEPTION_REGISTRATION_RECORD* record, EXCEPTION_RECORD* exception) {
  void* unwind = reinterpret_cast<void*>(&RtlUnwind);
  asm volatile(
      "pushl $0\n\t"
      "pushl %1\n\t"
      "pushl $1f\n\t"
      "pushl %0\n\t"
      "call *%2\n"
      "1:"
      : "+a"(record), "+c"(exception), "+d"(unwind)
      :
      : "ebx", "esi", "edi", "memory", "cc");
}

EXCEPTION_DISPOSITION NTAPI onEscape(EXCEPTION_RECORD* exception, PVOID establisher, CONTEXT*, PVOID) {
  if (exception->ExceptionFlags & EXCEPTION_UNWIND) return ExceptionContinueSearch;
  Frame* frame = static_cast<Frame*>(establisher);
  unwindTo(&frame->record, exception);
  __builtin_longjmp(frame->jump, 1);
}

}  // namespace

bool runGuarded(void (*body)(void*), void* context) {
  Frame frame;
  frame.record.Next = handlerChain();
  frame.record.Handler = onEscape;
  if (__builtin_setjmp(frame.jump) != 0) {
    setHandlerChain(frame.record.Next);
    return false;
  }
  setHandlerChain(&frame.record);
  Run run = {body, context, false};
  runBody(&run);
  setHandlerChain(frame.record.Next);
  return run.completed;
}

}  // namespace platform

#else
#error "the fault guard knows the frames of x86 and x86-64 only"
#endif
