#pragma once
#include <type_traits>

namespace platform {

// Runs `body(context)` and takes whatever ends it early: any C++ exception, and the faults the OS
// raises inside it (access violations, division by zero, illegal instructions...) that nothing in
// the body handles; what a library or a system call raises and handles itself is not the guard's.
// Returns true when the body ran to its end. Guards nest. After a fault the objects of the body
// are abandoned, not destroyed: the guard is for the last line of defence, not for control flow.
bool runGuarded(void (*body)(void*), void* context);

// The part of the guard that needs no help from the OS: any C++ exception ends the body.
bool runCatchingExceptions(void (*body)(void*), void* context);

template <class Body>
bool guarded(Body&& body) {
  return runGuarded([](void* context) { (*static_cast<std::remove_reference_t<Body>*>(context))(); },
                    static_cast<void*>(&body));
}

}  // namespace platform
