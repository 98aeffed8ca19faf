#pragma once
#include <cstdint>
#include <string>

#include "platform/seam.h"
#include "base/wide_char.h"

namespace platform {

enum class PathKind { Missing, File, Folder, Other };

// Files named by what the program was given on its command line, or found in a manifest.
class Files {
 public:
  virtual ~Files() = default;
  // The whole content of the regular file at `path`, when it holds at most `limit` bytes. False for
  // anything else: no such file, a folder, a pipe or a device (which could block or never end),
  // a larger file, or one that cannot be read.
  virtual bool readSmallFile(const UTL_WChar* path, uint32_t limit, std::string& content) = 0;

  // The calls below take a path in narrow text, UTF-8 as every narrow text of the programs, in
  // which a backslash is a folder separator everywhere.

  // readSmallFile for such a path.
  virtual bool readSmallFileNarrow(const char* path, uint32_t limit, std::string& content) = 0;

  // What is at `path`; links are followed.
  virtual PathKind pathKind(const char* path) = 0;

  // A path a browser takes from a manifest, as Unicode text, in the programs' narrow form (UTF-8);
  // empty when it cannot be that (a lone surrogate).
  virtual std::string systemPathOf(const std::basic_string<UTL_WChar>& path) = 0;
};

template <>
Files& Seam<Files>::real();

inline Files& files() { return Seam<Files>::get(); }

}  // namespace platform
