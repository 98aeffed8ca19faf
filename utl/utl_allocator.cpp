/*
 * Backs the allocator seam with malloc and free, through a single shared object created on first
 * use.
 */
#include "utl/utl_allocator.h"

#include <cstdlib>

namespace {

class GeneralAllocator : public UTL_Allocator {
 public:
  void* allocate(size_t bytes) override { return std::malloc(bytes); }
  void release(void* block) override { std::free(block); }
};

}  // namespace

template <>
UTL_Allocator& platform::Seam<UTL_Allocator>::real() {
  static GeneralAllocator general;
  return general;
}
