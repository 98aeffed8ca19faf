#include "platform/fault_guard.h"

namespace platform {

bool runCatchingExceptions(void (*body)(void*), void* context) {
  try {
    body(context);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace platform
