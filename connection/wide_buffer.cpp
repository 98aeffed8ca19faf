#include "connection/wide_buffer.h"

#include <cstring>

#include "utl/utl_allocator.h"

namespace {

UTL_Allocator& allocator() { return platform::Seam<UTL_Allocator>::get(); }

}  // namespace

void WideBufferRelease::operator()(UTL_WChar* block) const { allocator().release(block); }

WideBuffer allocateWideBuffer(uint32_t units) {
  if (units == 0 || units > UINT32_MAX / sizeof(UTL_WChar)) return WideBuffer();
  void* block = allocator().allocate(units * sizeof(UTL_WChar));
  if (block == nullptr) return WideBuffer();
  std::memset(block, 0, units * sizeof(UTL_WChar));
  return WideBuffer(static_cast<UTL_WChar*>(block));
}

uint32_t wideLength(const UTL_WChar* text) {
  uint32_t length = 0;
  while (text[length] != 0) ++length;
  return length;
}
