// Memory: the POSIX half of platform/memory.h.
#include "platform/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace platform {

void prepareForWriting(void* block, size_t size) {
#ifdef MADV_POPULATE_WRITE
  // Only the whole pages inside the block: the others are shared with what lies around it.
  static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t start = (reinterpret_cast<uintptr_t>(block) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + size) & ~(page - 1);
  // A kernel without it refuses the advice (EINVAL); the pages then fault in one by one as before.
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
#else
  (void)block;
  (void)size;
#endif
}

}  // namespace platform
