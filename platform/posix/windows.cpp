// Windows: the POSIX half of platform/windows.h.
#include "platform/windows.h"

namespace platform {
namespace {

// No window manager stands between a process and the programs it starts here: every step of
// taking the foreground simply succeeds.
class PosixWindows : public Windows {
 public:
  bool registerClass(const char*) override { return true; }
  Window createHiddenWindow(const char*) override { return &m_window; }
  Window foregroundWindow() override { return &m_window; }
  uint32_t currentThreadId() override { return 1; }
  uint32_t windowThreadId(Window) override { return 1; }
  bool attachThreadInput(uint32_t, uint32_t, bool) override { return true; }
  bool setForegroundWindow(Window) override { return true; }
  bool bringWindowToTop(Window) override { return true; }

 private:
  char m_window = 0;
};

}  // namespace

template <>
Windows& Seam<Windows>::real() {
  static PosixWindows windows;
  return windows;
}

}  // namespace platform
