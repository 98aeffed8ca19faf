// Debugger output: the Windows half of platform/debug_output.h.
#include "platform/debug_output.h"

#include <windows.h>

namespace platform {
namespace {

class Win32DebugOutput : public DebugOutput {
 public:
  // The line's UTF-8 bytes as they are. The wide call would reach a debugger that asks for narrow
  // text through the ANSI code page, which maps what it lacks to look-alikes.
  void write(const char* text) override { OutputDebugStringA(text); }
};

}  // namespace

template <>
DebugOutput& Seam<DebugOutput>::real() {
  static Win32DebugOutput output;
  return output;
}

}  // namespace platform
