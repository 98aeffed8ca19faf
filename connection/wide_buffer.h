#pragma once
#include <cstdint>
#include <memory>

#include "base/wide_char.h"

// An owned wide buffer from the strings' allocator, so that a test can make it fail like theirs.
struct WideBufferRelease {
  void operator()(UTL_WChar* block) const;
};
using WideBuffer = std::unique_ptr<UTL_WChar[], WideBufferRelease>;

// A zero-filled buffer of `units` wide characters; null when there is no memory for it.
WideBuffer allocateWideBuffer(uint32_t units);

// The number of units before the terminating NUL.
uint32_t wideLength(const UTL_WChar* text);
