// The last error: the Windows half of platform/last_error.h.
#include "platform/last_error.h"

#include <windows.h>

namespace platform {

uint32_t lastError() { return GetLastError(); }
void setLastError(uint32_t code) { SetLastError(code); }

}  // namespace platform
