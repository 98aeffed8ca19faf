#include "platform/code_page.h"

#include <windows.h>

#include <climits>

namespace platform {
namespace {

class Win32CodePage : public CodePage {
 public:
  uint32_t narrowToWide(const char* in, uint32_t inLength, UTL_WChar* out, uint32_t outUnits,
                        uint32_t& error) override {
    if (inLength > INT_MAX || outUnits > INT_MAX) {
      error = ERROR_CODE_INVALID_PARAMETER;
      return 0;
    }
    int n = MultiByteToWideChar(CP_ACP, 0, in, static_cast<int>(inLength), out, static_cast<int>(outUnits));
    error = n > 0 ? 0 : GetLastError();
    return n > 0 ? static_cast<uint32_t>(n) : 0;
  }

  uint32_t wideToNarrow(const UTL_WChar* in, uint32_t inLength, char* out, uint32_t outBytes,
                        uint32_t& error) override {
    if (inLength > INT_MAX || outBytes > INT_MAX) {
      error = ERROR_CODE_INVALID_PARAMETER;
      return 0;
    }
    int n = WideCharToMultiByte(CP_ACP, 0, in, static_cast<int>(inLength), out, static_cast<int>(outBytes),
                                nullptr, nullptr);
    error = n > 0 ? 0 : GetLastError();
    return n > 0 ? static_cast<uint32_t>(n) : 0;
  }
};

}  // namespace

template <>
CodePage& Seam<CodePage>::real() {
  static Win32CodePage codePage;
  return codePage;
}

}  // namespace platform
