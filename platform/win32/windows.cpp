// Windows: the Windows half of platform/windows.h.
#include "platform/windows.h"

#include <windows.h>

#include <cstring>

static_assert(sizeof(void*) != 4 || sizeof(WNDCLASSEXA) == 48, "WNDCLASSEXA is not the 32-bit layout");

namespace platform {
namespace {

class Win32Windows : public Windows {
 public:
  bool registerClass(const char* className) override {
    WNDCLASSEXA windowClass;
    std::memset(&windowClass, 0, sizeof windowClass);
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_OWNDC;
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = className;
    return RegisterClassExA(&windowClass) != 0;
  }

  Window createHiddenWindow(const char* className) override {
    return CreateWindowExA(0, className, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, GetModuleHandleA(nullptr),
                           nullptr);
  }

  Window foregroundWindow() override { return GetForegroundWindow(); }
  uint32_t currentThreadId() override { return GetCurrentThreadId(); }
  uint32_t windowThreadId(Window window) override {
    return GetWindowThreadProcessId(static_cast<HWND>(window), nullptr);
  }
  bool attachThreadInput(uint32_t thread, uint32_t toThread, bool attach) override {
    return AttachThreadInput(thread, toThread, attach ? TRUE : FALSE) != 0;
  }
  bool setForegroundWindow(Window window) override { return SetForegroundWindow(static_cast<HWND>(window)) != 0; }
  bool bringWindowToTop(Window window) override { return BringWindowToTop(static_cast<HWND>(window)) != 0; }
};

}  // namespace

template <>
Windows& Seam<Windows>::real() {
  static Win32Windows windows;
  return windows;
}

}  // namespace platform
