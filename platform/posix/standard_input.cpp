#include "platform/standard_input.h"

#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

class PosixStandardInput : public StandardInput {
 public:
  int32_t read(void* buffer, uint32_t size) override {
    if (size > INT32_MAX) size = INT32_MAX;
    for (;;) {
      ssize_t n = ::read(STDIN_FILENO, buffer, size);
      if (n >= 0) return static_cast<int32_t>(n);
      if (errno != EINTR) return -1;
    }
  }
};

}  // namespace

template <>
StandardInput& Seam<StandardInput>::real() {
  static PosixStandardInput input;
  return input;
}

}  // namespace platform
