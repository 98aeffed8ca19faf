#pragma once
#include <cstddef>

#include "platform/seam.h"

// Where the buffers of a string come from: the general-purpose allocator (malloc and free). It is
// reached through the seam so that a test can make an allocation fail or see what is still held.
// A stand-in must hand out and take back blocks of the general-purpose allocator itself, because
// a string may be made before the stand-in is put in place and freed while it is there.
class UTL_Allocator {
 public:
  virtual ~UTL_Allocator() = default;
  // Null when the allocator has nothing to give.
  virtual void* allocate(size_t bytes) = 0;
  virtual void release(void* block) = 0;
};

namespace platform {
template <>
UTL_Allocator& Seam<UTL_Allocator>::real();
}  // namespace platform
