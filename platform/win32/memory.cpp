// Memory: the Windows half of platform/memory.h.
#include "platform/memory.h"

namespace platform {

// The heap commits its pages ahead of use; there is nothing to ask for.
void prepareForWriting(void*, size_t) {}

}  // namespace platform
