#include "platform/debug_output.h"

#include <windows.h>

namespace platform {
namespace {

class Win32DebugOutput : public DebugOutput {
 public:
  void write(const char* text) override { OutputDebugStringA(text); }
};

}  // namespace

template <>
DebugOutput& Seam<DebugOutput>::real() {
  static Win32DebugOutput output;
  return output;
}

}  // namespace platform
