#pragma once
#include <cstdint>

namespace platform {

// The calling thread's last-error code, as the launcher shows it in "GLE=%d": read it right after
// the call that failed. Every call of the layer that can fail sets it.
uint32_t lastError();
void setLastError(uint32_t code);

}  // namespace platform
