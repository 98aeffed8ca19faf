#pragma once
#include <vector>

#include "base/wide_char.h"

namespace platform {

// What the OS hands a program at start. Windows gives the text after the program's name (narrow
// to WinMain, wide to wWinMain); POSIX gives the words already split, which the entry also joins
// into a text for programs that want one.
struct StartupArguments {
  const char* commandLine = nullptr;
  const UTL_WChar* wideCommandLine = nullptr;
  int argumentCount = 0;
  const char* const* arguments = nullptr;  // the words after the program's name, or null
  // Where every user of the machine can read a process's argument words (ps, /proc/<pid>/cmdline),
  // overwrites the words of `arguments` at these positions with a mask in the process's own memory.
  // Null where the system keeps a command line from other users.
  void (*concealArguments)(const std::vector<int>& positions) = nullptr;
};

}  // namespace platform

// Defined by each program; the OS entry point calls it and ends the process with its result.
int programMain(const platform::StartupArguments& startup);
