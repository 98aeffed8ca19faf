#pragma once
#include "platform/seam.h"

namespace platform {

// Libraries loaded by name while the program runs.
class Libraries {
 public:
  virtual ~Libraries() = default;
  // Loads the library known on Windows as `name` ("skin.dll"; elsewhere it is "libskin.so") from the
  // program's own folder, or on Windows from the system folders, but never from the current
  // folder, where anyone could have put a file of that name. It stays loaded until the process
  // ends. False when it could not be loaded.
  virtual bool loadAndKeep(const char* name) = 0;
};

template <>
Libraries& Seam<Libraries>::real();

inline Libraries& libraries() { return Seam<Libraries>::get(); }

}  // namespace platform
