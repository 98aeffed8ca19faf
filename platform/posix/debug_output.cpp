// Debugger output: the POSIX half of platform/debug_output.h.
#include "platform/debug_output.h"

#include <unistd.h>

#include <cstring>

#include "platform/posix/interrupted.h"

namespace platform {
namespace {

// There is no debugger channel here: the text goes to standard error exactly as given.
class PosixDebugOutput : public DebugOutput {
 public:
  void write(const char* text) override {
    size_t left = std::strlen(text);
    while (left > 0) {
      const ssize_t written = retryOnInterrupt([&] { return ::write(STDERR_FILENO, text, left); });
      if (written <= 0) return;
      text += written;
      left -= static_cast<size_t>(written);
    }
  }
};

}  // namespace

template <>
DebugOutput& Seam<DebugOutput>::real() {
  static PosixDebugOutput output;
  return output;
}

}  // namespace platform
