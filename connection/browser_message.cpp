#include "connection/browser_message.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "base/unicode.h"
#include "product/json_reader.h"
#include "utl/utl_allocator.h"

namespace {

// Reads exactly `size` bytes; false when the input ends or fails first.
bool readExactly(platform::StandardInput& input, char* buffer, uint32_t size) {
  while (size > 0) {
    int32_t n = input.read(buffer, size);
    if (n <= 0 || static_cast<uint32_t>(n) > size) return false;
    buffer += n;
    size -= static_cast<uint32_t>(n);
  }
  return true;
}

using base::isHighSurrogate;
using base::isLowSurrogate;

struct ByteBufferRelease {
  void operator()(char* block) const { platform::Seam<UTL_Allocator>::get().release(block); }
};

}  // namespace

bool decodeJsonString(const char* bytes, uint32_t size, UTL_WChar* out, uint32_t& units) {
  units = 0;
  try {
    json::Document document;
    json::Fault fault;
    if (!json::read(std::string_view(bytes, size), json::MESSAGE, document, fault) ||
        document.kind != json::Kind::String || document.text.find(UTL_WChar(0)) != json::Text::npos) {
      return false;
    }
    std::memcpy(out, document.text.data(), document.text.size() * sizeof(UTL_WChar));
    units = static_cast<uint32_t>(document.text.size());
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

WideBuffer readBrowserCommandLine(platform::StandardInput& input) {
  char lengthField[4];
  if (!readExactly(input, lengthField, sizeof lengthField)) return WideBuffer();
  uint32_t length;
  std::memcpy(&length, lengthField, sizeof length);  // the browser writes it in native byte order
  if (length > BROWSER_MESSAGE_LIMIT) return WideBuffer();

  std::unique_ptr<char[], ByteBufferRelease> body(
      static_cast<char*>(platform::Seam<UTL_Allocator>::get().allocate(length > 0 ? length : 1)));
  if (!body || !readExactly(input, body.get(), length)) return WideBuffer();

  WideBuffer text = allocateWideBuffer(length + 1);
  uint32_t units = 0;
  if (!text || !decodeJsonString(body.get(), length, text.get(), units)) return WideBuffer();

  // The extension puts one character before the command line: drop it, both halves of a pair.
  uint32_t first = units == 0 ? 0 : (units > 1 && isHighSurrogate(text[0]) && isLowSurrogate(text[1]) ? 2 : 1);
  std::memmove(text.get(), text.get() + first, (units - first) * sizeof(UTL_WChar));
  text[units - first] = 0;
  return text;
}
