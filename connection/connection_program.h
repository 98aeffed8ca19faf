#pragma once
#include "connection/session_library.h"
#include "platform/program_entry.h"

// The connection program from start to end: takes its command line (from a browser's message
// when a browser started it), loads the skin library, makes sure the recent list exists and hands
// the command line to the session library. 0 when the session call has returned, -2 when the
// command line could not be copied, or (given as narrow text) is not UTF-8, which standard error
// then says.
int runConnectionProgram(const platform::StartupArguments& startup, const SessionCalls& session);

// What the library's third argument points at: four zero bytes, an empty wide text.
extern const UTL_WChar SESSION_EMPTY_TEXT[2];
