#pragma once
#include <cstdint>
#include <string>

#include "platform/seam.h"
#include "base/wide_char.h"

namespace platform {

// Files named by what the program was given on its command line.
class Files {
 public:
  virtual ~Files() = default;
  // The whole content of the regular file at `path`, when it holds at most `limit` bytes. False for
  // anything else: no such file, a folder, a pipe or a device (which could block or never end),
  // a larger file, or one that cannot be read.
  virtual bool readSmallFile(const UTL_WChar* path, uint32_t limit, std::string& content) = 0;
};

template <>
Files& Seam<Files>::real();

inline Files& files() { return Seam<Files>::get(); }

}  // namespace platform
