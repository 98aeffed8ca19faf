// Standard input: the POSIX half of platform/standard_input.h.
#include "platform/standard_input.h"

#include <unistd.h>

#include "platform/posix/interrupted.h"

namespace platform {
namespace {

class PosixStandardInput : public StandardInput {
 public:
  int32_t read(void* buffer, uint32_t size) override {
    if (size > INT32_MAX) size = INT32_MAX;
    const ssize_t n = retryOnInterrupt([&] { return ::read(STDIN_FILENO, buffer, size); });
    return n >= 0 ? static_cast<int32_t>(n) : -1;
  }
};

}  // namespace

template <>
StandardInput& Seam<StandardInput>::real() {
  static PosixStandardInput input;
  return input;
}

}  // namespace platform
