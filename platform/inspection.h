#pragma once
#include <cstdint>
#include <string>

#include "platform/registry.h"
#include "platform/seam.h"
#include "base/wide_char.h"

namespace platform {

enum class HostSystem { Windows, Linux };

enum class PathKind { Missing, File, Folder, Other };

// The two views of the registry a 64-bit Windows keeps; elsewhere they are one and the same.
enum class RegistryView { Bits32, Bits64 };

// What was found when a library was looked at.
struct LibraryProbe {
  std::string path;        // the file looked at
  bool loaded = false;     // a program of this build can load it, as far as could be seen
  bool hasMarker = false;  // it exports the symbol asked about
  std::string error;       // the system's reason, when it cannot be loaded
  std::string unsafe;      // who else than administrators can change it, when that kept it from being loaded
};

// What the installation check looks at and the programs only use: it reads and never changes.
class Inspection {
 public:
  virtual ~Inspection() = default;

  virtual HostSystem hostSystem() = 0;

  // Paths are narrow text as the system gives them to a program (bytes on Linux, the ANSI code page
  // on Windows, as every narrow text of the programs), in which a backslash is a folder separator
  // everywhere.

  // What is at `path`; links are followed.
  virtual PathKind pathKind(const char* path) = 0;

  // The whole regular file at `path` when it holds at most `limit` bytes; false for anything else.
  virtual bool readFile(const char* path, uint32_t limit, std::string& content) = 0;

  // A path a browser takes from a manifest, as Unicode text, in the form the system gets it: UTF-8
  // bytes on Linux, the ANSI code page's text on Windows.
  virtual std::string pathFromUnicode(const std::basic_string<UTL_WChar>& path) = 0;

  // The text value `name` (null: the default value) of a key, in the given view: 0, or the
  // registry's error code. A text longer than `limit` bytes reads as ERROR_CODE_MORE_DATA.
  virtual int32_t readRegistryText(RegistryRoot root, RegistryView view, const char* path, const char* name,
                                   uint32_t limit, std::string& text) = 0;

  // Looks at the library known on Windows as `name` ("hollin.dll"; elsewhere "libhollin.so") in
  // `folder` (with its closing separator): whether a program of this build can load it, and whether
  // it exports `marker`. No code of it runs as the one who asks, unless only administrators can
  // change it: Windows reads its headers and export table without running it; Linux loads it (its
  // initialisation runs, none of its functions) only when the file and every folder above it belong
  // to root and no group or other user may write them, and otherwise says so in `unsafe`.
  virtual LibraryProbe probeLibrary(const char* folder, const char* name, const char* marker) = 0;
};

template <>
Inspection& Seam<Inspection>::real();

inline Inspection& inspection() { return Seam<Inspection>::get(); }

}  // namespace platform
