// A GUI program's entry: the Windows half of platform/program_entry.h.
//
// A program links as a GUI program and starts in one of the functions below, depending on whether
// it asks for narrow or wide text; the run-time start-up has already cut off the program's own name.
#include <windows.h>

#include "platform/program_entry.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR commandLine, int) {
  platform::StartupArguments startup;
  startup.commandLine = commandLine;
  return programMain(startup);
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR commandLine, int) {
  platform::StartupArguments startup;
  startup.wideCommandLine = commandLine;
  return programMain(startup);
}
