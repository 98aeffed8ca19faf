#include "platform/code_page.h"

#include <string_view>

#include "base/unicode.h"

namespace platform {
namespace {

// Narrow text is UTF-8 on every system, whatever the ANSI code page or the locale says: then no
// character is ever mapped to a look-alike or to a default character, and a text reads the same in
// every process that gets it. What is not well formed is refused, never repaired.
class Utf8CodePage : public CodePage {
 public:
  uint32_t narrowToWide(const char* in, uint32_t inLength, UTL_WChar* out, uint32_t outUnits,
                        uint32_t& error) override {
    if (in == nullptr || inLength == 0 || (out == nullptr) != (outUnits == 0))
      return fail(error, ERROR_CODE_INVALID_PARAMETER);
    const std::string_view text(in, inLength);
    uint64_t units = 0;
    uint32_t codePoint = 0;
    for (size_t at = 0; at < text.size();) {
      if (!base::decodeUtf8(text, at, codePoint)) return fail(error, ERROR_CODE_NO_UNICODE_TRANSLATION);
      bool full = false;
      base::putUtf16(codePoint, [&](uint32_t unit) {
        if (out != nullptr) {
          if (units >= outUnits) {
            full = true;
            return;
          }
          out[units] = static_cast<UTL_WChar>(unit);
        }
        ++units;
      });
      if (full) return fail(error, ERROR_CODE_INSUFFICIENT_BUFFER);
    }
    if (units > UINT32_MAX) return fail(error, ERROR_CODE_INVALID_PARAMETER);
    error = 0;
    return static_cast<uint32_t>(units);
  }

  uint32_t wideToNarrow(const UTL_WChar* in, uint32_t inLength, char* out, uint32_t outBytes,
                        uint32_t& error) override {
    if (in == nullptr || inLength == 0 || (out == nullptr) != (outBytes == 0))
      return fail(error, ERROR_CODE_INVALID_PARAMETER);
    uint64_t bytes = 0;
    std::string piece;
    for (uint32_t i = 0; i < inLength; ++i) {
      bool pair = false;
      const uint32_t next = i + 1 < inLength ? in[i + 1] : 0;
      const uint32_t codePoint = base::utf16Character(in[i], next, pair, base::LoneSurrogates::Carried);
      if (base::isHighSurrogate(codePoint) || base::isLowSurrogate(codePoint)) {
        return fail(error, ERROR_CODE_NO_UNICODE_TRANSLATION);  // a lone surrogate is no character
      }
      i += pair;
      piece.clear();
      base::appendUtf8(piece, codePoint);
      if (out != nullptr) {
        if (bytes + piece.size() > outBytes) return fail(error, ERROR_CODE_INSUFFICIENT_BUFFER);
        piece.copy(out + bytes, piece.size());
      }
      bytes += piece.size();
    }
    if (bytes > UINT32_MAX) return fail(error, ERROR_CODE_INVALID_PARAMETER);
    error = 0;
    return static_cast<uint32_t>(bytes);
  }

 private:
  static uint32_t fail(uint32_t& error, uint32_t code) {
    error = code;
    return 0;
  }
};

}  // namespace

template <>
CodePage& Seam<CodePage>::real() {
  static Utf8CodePage codePage;
  return codePage;
}

}  // namespace platform
