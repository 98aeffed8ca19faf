#include "connection/browser_message.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "connection/json_text.h"
#include "platform/files.h"
#include "utl/unicode.h"
#include "utl/utl_allocator.h"

namespace {

const UTL_WChar BROWSER_SCHEME[] = UTL_W("chrome-extension");

bool isBlank(UTL_WChar c) { return c == ' ' || c == '\t'; }

// One word of a command line in either form a browser writes: wholly between double quotes, or
// without blanks and double quotes. `p` moves past it; false for anything else.
bool takeWord(const UTL_WChar*& p, const UTL_WChar*& begin, const UTL_WChar*& end) {
  if (*p == '"') {
    begin = ++p;
    while (*p != 0 && *p != '"') ++p;
    if (*p != '"') return false;
    end = p++;
  } else {
    begin = p;
    while (*p != 0 && !isBlank(*p) && *p != '"') ++p;
    end = p;
  }
  return end != begin && (*p == 0 || isBlank(*p));
}

bool isSeparator(UTL_WChar c) { return c == '/' || c == '\\'; }

bool isAsciiLetter(UTL_WChar c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Firefox passes the full path: from the root ("/", a drive letter, or a share).
bool isAbsolutePath(const UTL_WChar* begin, const UTL_WChar* end) {
  if (end - begin >= 1 && begin[0] == '/') return true;
  if (end - begin >= 3 && isAsciiLetter(begin[0]) && begin[1] == ':' && isSeparator(begin[2])) return true;
  return end - begin >= 2 && begin[0] == '\\' && begin[1] == '\\';
}

// The file at the path is a host manifest of ours: Firefox has just read it and found our name in
// it, whatever the file is called (the registry may name any file on Windows).
bool isOurHostManifest(const UTL_WChar* begin, const UTL_WChar* end) {
  try {
    std::basic_string<UTL_WChar> path(begin, end);
    std::string manifest;
    std::basic_string<UTL_WChar> name;
    if (!platform::files().readSmallFile(path.c_str(), HOST_MANIFEST_LIMIT, manifest) ||
        !jsonObjectString(manifest.data(), static_cast<uint32_t>(manifest.size()), "name", name)) {
      return false;
    }
    return name == std::basic_string<UTL_WChar>(BROWSER_HOST_NAME, BROWSER_HOST_NAME + std::strlen(BROWSER_HOST_NAME));
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool isHexDigit(UTL_WChar c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool isIdCharacter(UTL_WChar c) {
  return isAsciiLetter(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

bool holdsChromiumOrigin(const UTL_WChar* commandLine) {
  const uint32_t schemeLength = sizeof BROWSER_SCHEME / sizeof BROWSER_SCHEME[0] - 1;
  for (const UTL_WChar* p = commandLine; *p != 0; ++p) {
    uint32_t i = 0;
    while (i < schemeLength && p[i] == BROWSER_SCHEME[i]) ++i;
    if (i == schemeLength) return true;
  }
  return false;
}

// Exactly the manifest's path and the add-on's id, as Firefox starts a host.
bool isFirefoxHostStart(const UTL_WChar* commandLine) {
  const UTL_WChar* p = commandLine;
  const UTL_WChar *pathBegin, *pathEnd, *idBegin, *idEnd;
  if (!takeWord(p, pathBegin, pathEnd) || !isBlank(*p)) return false;
  while (isBlank(*p)) ++p;
  if (*p == '"' || !takeWord(p, idBegin, idEnd) || *p != 0) return false;
  // The file is read last, and only for a command line of this form.
  return isAbsolutePath(pathBegin, pathEnd) && isAddOnId(idBegin, idEnd) && isOurHostManifest(pathBegin, pathEnd);
}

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

using utl::isHighSurrogate;
using utl::isLowSurrogate;

struct ByteBufferRelease {
  void operator()(char* block) const { platform::Seam<UTL_Allocator>::get().release(block); }
};

}  // namespace

bool isAddOnId(const UTL_WChar* begin, const UTL_WChar* end) {
  if (*begin == '{') {
    static const char GUID_FORM[] = "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}";
    if (static_cast<size_t>(end - begin) != sizeof GUID_FORM - 1) return false;
    for (size_t i = 0; i < sizeof GUID_FORM - 1; ++i) {
      if (GUID_FORM[i] == 'x' ? !isHexDigit(begin[i]) : begin[i] != static_cast<unsigned char>(GUID_FORM[i])) {
        return false;
      }
    }
    return true;
  }
  const UTL_WChar* at = begin;
  while (at != end && isIdCharacter(*at)) ++at;
  if (at == end || *at != '@' || at + 1 == end) return false;
  for (const UTL_WChar* p = at + 1; p != end; ++p) {
    if (!isIdCharacter(*p)) return false;
  }
  return true;
}

bool isBrowserStart(const UTL_WChar* commandLine) {
  return holdsChromiumOrigin(commandLine) || isFirefoxHostStart(commandLine);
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
