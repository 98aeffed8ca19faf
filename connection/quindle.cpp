#include "connection/connection_program.h"
#include "connection/session_library.h"

int programMain(const platform::StartupArguments& startup) {
  return runConnectionProgram(startup, SessionCalls{createSessionInstantiator, startExW});
}
