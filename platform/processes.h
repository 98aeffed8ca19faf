#pragma once
#include <cstdint>

#include "platform/seam.h"

namespace platform {

// Starting programs. Paths and command lines are narrow text (UTF-8), handed to the system
// unchanged in its wide form. Every call
// returns true on success, or false with the reason in lastError().
class Processes {
 public:
  virtual ~Processes() = default;

  // A new process at normal priority, inheriting no handles, with the caller's environment and
  // current folder, shown normally when `showNormal`. With no application name the program is the
  // first word of the command line (quoted when it holds blanks); with one, the command line is
  // handed over as it stands. With `wait`, returns only when the process has ended. The new
  // process's identifier goes to `processId` when one is given.
  virtual bool start(const char* applicationName, const char* commandLine, bool showNormal, bool wait,
                     uint32_t* processId) = 0;

  // Starts a program with the "runas" verb, which asks the user for elevation, shown with
  // `showNormal` (else plainly shown). With `wait`, returns when it has ended. The process's
  // identifier goes to `processId` when one is given and the system tells it.
  virtual bool startElevated(const char* file, const char* parameters, bool showNormal, bool wait,
                             uint32_t* processId) = 0;

  // The OS's major version: 6 and above is Vista or later.
  virtual uint32_t windowsMajorVersion() = 0;

  // Whether the file can be opened for reading at this moment, sharing nothing.
  virtual bool canOpenExclusively(const char* path) = 0;
};

template <>
Processes& Seam<Processes>::real();

inline Processes& processes() { return Seam<Processes>::get(); }

}  // namespace platform
