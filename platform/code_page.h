#pragma once
#include <cstdint>

#include "platform/seam.h"
#include "base/wide_char.h"

namespace platform {

// Error codes a conversion reports, with the values Windows gives them.
const uint32_t ERROR_CODE_INVALID_PARAMETER = 87;
const uint32_t ERROR_CODE_INSUFFICIENT_BUFFER = 122;
const uint32_t ERROR_CODE_NO_UNICODE_TRANSLATION = 1113;

// Conversion between narrow text, which is UTF-8 on every system, and UTF-16: input of explicit
// length, no terminator converted. With a null output (size 0) a call is a size query. A call
// returns the number of units written (or needed), or 0 with the reason in `error`. Nothing is
// ever substituted: bytes that are not UTF-8 and lone surrogates fail with
// ERROR_CODE_NO_UNICODE_TRANSLATION.
class CodePage {
 public:
  virtual ~CodePage() = default;
  virtual uint32_t narrowToWide(const char* in, uint32_t inLength, UTL_WChar* out, uint32_t outUnits,
                                uint32_t& error) = 0;
  virtual uint32_t wideToNarrow(const UTL_WChar* in, uint32_t inLength, char* out, uint32_t outBytes,
                                uint32_t& error) = 0;
};

template <>
CodePage& Seam<CodePage>::real();

inline CodePage& codePage() { return Seam<CodePage>::get(); }

}  // namespace platform
