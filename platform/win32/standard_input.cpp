// Standard input: the Windows half of platform/standard_input.h.
#include "platform/standard_input.h"

#include <windows.h>

namespace platform {
namespace {

// ReadFile on the handle itself: the C run-time's text mode would drop carriage returns before
// line feeds and stop at a byte of 26, both of which can be bytes of a binary length field.
class Win32StandardInput : public StandardInput {
 public:
  int32_t read(void* buffer, uint32_t size) override {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE) return -1;
    if (size > INT32_MAX) size = INT32_MAX;
    DWORD read = 0;
    if (ReadFile(input, buffer, size, &read, nullptr)) return static_cast<int32_t>(read);
    // The writer closed its end of the pipe: the end of the input.
    return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
  }
};

}  // namespace

template <>
StandardInput& Seam<StandardInput>::real() {
  static Win32StandardInput input;
  return input;
}

}  // namespace platform
