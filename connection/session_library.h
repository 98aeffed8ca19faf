#pragma once
#include <cstdint>

#include "base/wide_char.h"
#include "product/session_stand_in.h"

// The session-client library ("hollin"), linked at load time. It runs the remote session for one
// command line; what its arguments other than the command line and the instantiator mean is its
// own business, and the program passes them as 0 or empty.

extern "C" {

// Stores the library's session instantiator, possibly null, in `*instantiator`.
int32_t createSessionInstantiator(void** instantiator);

// Runs the session for `commandLine` and returns when it is over.
int32_t startExW(const UTL_WChar* commandLine, intptr_t reserved2, const UTL_WChar* reservedText3,
                 intptr_t reserved4, intptr_t reserved5, intptr_t reserved6, intptr_t reserved7, intptr_t reserved8,
                 void* instantiator);
}

// The two calls as the program makes them, so that tests can stand in for the library.
using CreateSessionInstantiatorCall = decltype(&createSessionInstantiator);
using StartExWCall = decltype(&startExW);
struct SessionCalls {
  CreateSessionInstantiatorCall createSessionInstantiator;
  StartExWCall startExW;
};
