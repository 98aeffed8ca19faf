#pragma once
#include <cstdint>

#include "platform/seam.h"

namespace platform {

// The few window-manager steps that make a process the foreground process, so that a program it
// starts may bring its own window to the front. Failing calls set lastError().
class Windows {
 public:
  using Window = void*;
  virtual ~Windows() = default;
  virtual bool registerClass(const char* className) = 0;
  virtual Window createHiddenWindow(const char* className) = 0;  // null on failure
  virtual Window foregroundWindow() = 0;                          // null when there is none
  virtual uint32_t currentThreadId() = 0;
  virtual uint32_t windowThreadId(Window window) = 0;
  virtual bool attachThreadInput(uint32_t thread, uint32_t toThread, bool attach) = 0;
  virtual bool setForegroundWindow(Window window) = 0;
  virtual bool bringWindowToTop(Window window) = 0;
};

template <>
Windows& Seam<Windows>::real();

inline Windows& windows() { return Seam<Windows>::get(); }

}  // namespace platform
