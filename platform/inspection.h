#pragma once
#include <cstdint>
#include <string>

#include "platform/registry.h"
#include "platform/seam.h"

namespace platform {

enum class HostSystem { Windows, Linux };

enum class PathKind { Missing, File, Folder, Other };

// The two views of the registry a 64-bit Windows keeps; elsewhere they are one and the same.
enum class RegistryView { Bits32, Bits64 };

// What happened when a library was loaded to be looked at.
struct LibraryProbe {
  std::string path;  // the file tried
  bool loaded = false;
  bool hasMarker = false;  // it exports the symbol asked about
  std::string error;       // the system's reason, when it did not load
};

// What the installation check looks at and the programs only use: it reads and never changes.
class Inspection {
 public:
  virtual ~Inspection() = default;

  virtual HostSystem hostSystem() = 0;

  // What is at `path`, narrow text in which a backslash is a folder separator everywhere; links
  // are followed.
  virtual PathKind pathKind(const char* path) = 0;

  // The text value `name` (null: the default value) of a key, in the given view: 0, or the
  // registry's error code. A text longer than `limit` bytes reads as ERROR_CODE_MORE_DATA.
  virtual int32_t readRegistryText(RegistryRoot root, RegistryView view, const char* path, const char* name,
                                   uint32_t limit, std::string& text) = 0;

  // Loads the library known on Windows as `name` ("hollin.dll"; elsewhere "libhollin.so") from
  // `folder` (with its closing separator) the way a program of this build would, notes whether it
  // exports `marker`, and unloads it. None of its functions is called; its initialisation runs, as in
  // any program that loads it.
  virtual LibraryProbe probeLibrary(const char* folder, const char* name, const char* marker) = 0;
};

template <>
Inspection& Seam<Inspection>::real();

inline Inspection& inspection() { return Seam<Inspection>::get(); }

}  // namespace platform
