// The locale's character set, through iconv.
#include "platform/posix/locale_charset.h"

#include <errno.h>
#include <iconv.h>
#include <langinfo.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "base/unicode.h"
#include "platform/posix/user_locale.h"

namespace platform {
namespace {

const char* const UTF16 = "UTF-16LE";
const UTL_WChar REPLACEMENT_CHARACTER = 0xFFFD;
const char DEFAULT_CHARACTER = '?';

// One conversion direction between the locale's character set and UTF-16, reopened when the
// locale's character set changes.
class Converter {
 public:
  Converter(bool toWide) : m_toWide(toWide) {}
  ~Converter() { close(); }

  iconv_t descriptor() {
    adoptUserLocaleIfWanted();
    const char* codeset = nl_langinfo(CODESET);
    if (m_descriptor == invalid() || m_codeset != codeset) {
      close();
      m_codeset = codeset;
      m_descriptor = m_toWide ? iconv_open(UTF16, codeset) : iconv_open(codeset, UTF16);
    }
    if (m_descriptor != invalid()) iconv(m_descriptor, nullptr, nullptr, nullptr, nullptr);
    return m_descriptor;
  }

 private:
  static iconv_t invalid() { return reinterpret_cast<iconv_t>(-1); }
  void close() {
    if (m_descriptor != invalid()) iconv_close(m_descriptor);
    m_descriptor = invalid();
  }

  bool m_toWide;
  std::string m_codeset;
  iconv_t m_descriptor = invalid();
};

// Where converted output goes: the caller's buffer, or a small scratch area that is only counted
// when the call is a size query.
class Sink {
 public:
  Sink(char* buffer, size_t size) : m_buffer(buffer), m_size(size) { rewind(); }

  bool counting() const { return m_buffer == nullptr; }
  char** cursor() { return &m_cursor; }
  size_t* left() { return &m_left; }
  size_t bytes() const { return m_done + static_cast<size_t>(m_cursor - start()); }

  // The output is full: a size query moves on, a conversion cannot.
  bool makeRoom() {
    if (!counting()) return false;
    m_done += static_cast<size_t>(m_cursor - start());
    rewind();
    return true;
  }

  bool put(const void* item, size_t size) {
    if (m_left < size && !makeRoom()) return false;
    std::memcpy(m_cursor, item, size);
    m_cursor += size;
    m_left -= size;
    return true;
  }

 private:
  char* start() { return counting() ? m_scratch : m_buffer; }
  const char* start() const { return counting() ? m_scratch : m_buffer; }
  void rewind() {
    m_cursor = start();
    m_left = counting() ? sizeof m_scratch : m_size;
  }

  char* m_buffer;
  size_t m_size;
  char m_scratch[512];
  char* m_cursor;
  size_t m_left;
  size_t m_done = 0;
};

using base::isHighSurrogate;
using base::isLowSurrogate;

// Runs iconv over the whole input. `unitSize` is the size of one input unit; `skip` tells how
// many input bytes an unconvertible sequence at the cursor spans, and `substitute` what stands in
// for it in the output.
template <class Skip>
uint32_t convert(iconv_t cd, const char* in, size_t inBytes, Sink& sink, const void* substitute, size_t substituteSize,
                 size_t unitSize, Skip skip, uint32_t& error) {
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    error = ERROR_CODE_INVALID_PARAMETER;
    return 0;
  }
  char* cursor = const_cast<char*>(in);
  size_t left = inBytes;
  while (left > 0) {
    if (iconv(cd, &cursor, &left, sink.cursor(), sink.left()) != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      if (!sink.makeRoom()) {
        error = ERROR_CODE_INSUFFICIENT_BUFFER;
        return 0;
      }
    } else if (errno == EILSEQ || errno == EINVAL) {
      if (!sink.put(substitute, substituteSize)) {
        error = ERROR_CODE_INSUFFICIENT_BUFFER;
        return 0;
      }
      size_t span = skip(cursor, left);
      cursor += span;
      left -= span;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    } else {
      error = ERROR_CODE_INVALID_PARAMETER;
      return 0;
    }
  }
  // A count that does not fit the result would come back wrapped, far too small.
  size_t units = sink.bytes() / unitSize;
  if (units > UINT32_MAX) {
    error = ERROR_CODE_INVALID_PARAMETER;
    return 0;
  }
  error = 0;
  return static_cast<uint32_t>(units);
}

// Plain ASCII reads the same in every character set a locale uses, so it needs no converter: the
// common case (option names, host names, ports) then costs a copy, and iconv's modules are not even
// loaded. Returns false when the text holds anything else.
template <class From, class To>
bool copyAscii(const From* in, uint32_t inLength, To* out, uint32_t outSize, uint32_t& count, uint32_t& error) {
  for (uint32_t i = 0; i < inLength; ++i) {
    if (static_cast<uint32_t>(static_cast<typename std::make_unsigned<From>::type>(in[i])) >= 0x80) return false;
  }
  if (out == nullptr) {
    count = inLength;
  } else if (outSize < inLength) {
    count = 0;
    error = ERROR_CODE_INSUFFICIENT_BUFFER;
    return true;
  } else {
    for (uint32_t i = 0; i < inLength; ++i) out[i] = static_cast<To>(in[i]);
    count = inLength;
  }
  error = 0;
  return true;
}

class IconvLocaleCharset : public LocaleCharset {
 public:
  uint32_t narrowToWide(const char* in, uint32_t inLength, UTL_WChar* out, uint32_t outUnits,
                        uint32_t& error) override {
    if (in == nullptr || inLength == 0 || (out == nullptr) != (outUnits == 0)) {
      error = ERROR_CODE_INVALID_PARAMETER;
      return 0;
    }
    uint32_t count = 0;
    if (copyAscii(in, inLength, out, outUnits, count, error)) return count;
    Sink sink(reinterpret_cast<char*>(out), size_t{outUnits} * sizeof(UTL_WChar));
    // An invalid byte becomes U+FFFD and is passed over on its own.
    auto skip = [](const char*, size_t) -> size_t { return 1; };
    return convert(m_toWide.descriptor(), in, inLength, sink, &REPLACEMENT_CHARACTER, sizeof(UTL_WChar),
                   sizeof(UTL_WChar), skip, error);
  }

  uint32_t wideToNarrow(const UTL_WChar* in, uint32_t inLength, char* out, uint32_t outBytes,
                        uint32_t& error) override {
    if (in == nullptr || inLength == 0 || (out == nullptr) != (outBytes == 0)) {
      error = ERROR_CODE_INVALID_PARAMETER;
      return 0;
    }
    uint32_t count = 0;
    if (copyAscii(in, inLength, out, outBytes, count, error)) return count;
    Sink sink(out, outBytes);
    // A character the character set lacks becomes '?': a whole surrogate pair, or one lone unit.
    auto skip = [](const char* at, size_t left) -> size_t {
      UTL_WChar units[2] = {0, 0};
      std::memcpy(units, at, left >= sizeof units ? sizeof units : sizeof(UTL_WChar));
      bool pair = left >= sizeof units && isHighSurrogate(units[0]) && isLowSurrogate(units[1]);
      return pair ? sizeof units : sizeof(UTL_WChar);
    };
    return convert(m_fromWide.descriptor(), reinterpret_cast<const char*>(in), size_t{inLength} * sizeof(UTL_WChar),
                   sink, &DEFAULT_CHARACTER, 1, 1, skip, error);
  }

 private:
  Converter m_toWide{true};
  Converter m_fromWide{false};
};

}  // namespace

template <>
LocaleCharset& Seam<LocaleCharset>::real() {
  thread_local IconvLocaleCharset charset;
  return charset;
}

}  // namespace platform
