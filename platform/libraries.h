#pragma once
#include <string>

#include "platform/seam.h"

namespace platform {

// What was found when a library was looked at.
struct LibraryProbe {
  std::string path;        // the file looked at
  bool loaded = false;     // a program of this build can load it, as far as could be seen
  bool hasMarker = false;  // it exports the symbol asked about
  std::string error;       // the system's reason, when it cannot be loaded
  std::string unsafe;      // who else than administrators can change it, when that kept it from being loaded
};

// Libraries loaded by name while the program runs.
class Libraries {
 public:
  virtual ~Libraries() = default;
  // Loads the library known on Windows as `name` ("skin.dll"; elsewhere it is "libskin.so") from the
  // program's own folder, or on Windows from the system folders, but never from the current
  // folder, where anyone could have put a file of that name. It stays loaded until the process
  // ends. False when it could not be loaded.
  virtual bool loadAndKeep(const char* name) = 0;

  // Looks at the library known on Windows as `name` ("hollin.dll"; elsewhere "libhollin.so") in
  // `folder` (narrow text as the system gives it, with its closing separator; a backslash is a
  // folder separator everywhere): whether a program of this build can load it, and whether it
  // exports `marker`. No code of it runs as the one who asks, unless only administrators can
  // change it: Windows reads its headers and export table without running it; Linux loads it (its
  // initialisation runs, none of its functions) only when the file and every folder above it belong
  // to root and no group or other user may write them, and otherwise says so in `unsafe`.
  virtual LibraryProbe probe(const char* folder, const char* name, const char* marker) = 0;
};

template <>
Libraries& Seam<Libraries>::real();

inline Libraries& libraries() { return Seam<Libraries>::get(); }

}  // namespace platform
