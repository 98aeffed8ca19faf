#pragma once
#include <cstddef>

namespace platform {

// Tells the system that every page of a block just allocated is about to be written, so that it
// can map them all in one call rather than one page fault each. Only a hint: the block is the
// same either way, and where the system offers no such call nothing is done.
void prepareForWriting(void* block, size_t size);

}  // namespace platform
