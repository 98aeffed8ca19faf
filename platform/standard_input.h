#pragma once
#include <cstdint>

#include "platform/seam.h"

namespace platform {

// The process's standard input as raw bytes: no text-mode translation of line ends or of the byte
// that ends text on Windows, whether it is a pipe, a file or nothing at all.
class StandardInput {
 public:
  virtual ~StandardInput() = default;
  // Reads what is there, up to `size` bytes, waiting for at least one. Gives the number read, 0 at
  // the end of the input and a negative number when there is no input to read.
  virtual int32_t read(void* buffer, uint32_t size) = 0;
};

template <>
StandardInput& Seam<StandardInput>::real();

inline StandardInput& standardInput() { return Seam<StandardInput>::get(); }

}  // namespace platform
