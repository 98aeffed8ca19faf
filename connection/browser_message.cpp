#include "connection/browser_message.h"

#include <cstring>
#include <memory>

#include "utl/utl_allocator.h"

namespace {

const UTL_WChar BROWSER_SCHEME[] = UTL_W("chrome-extension");
const uint32_t REPLACEMENT_CHARACTER = 0xFFFD;

bool isJsonSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

const char MANIFEST_SUFFIX[] = ".json";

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

// Whether [begin, end) ends with the ASCII text, unit for unit.
bool endsWith(const UTL_WChar* begin, const UTL_WChar* end, const char* text) {
  size_t length = std::strlen(text);
  if (static_cast<size_t>(end - begin) < length) return false;
  const UTL_WChar* p = end - length;
  for (size_t i = 0; i < length; ++i) {
    if (p[i] != static_cast<unsigned char>(text[i])) return false;
  }
  return true;
}

bool isSeparator(UTL_WChar c) { return c == '/' || c == '\\'; }

bool isAsciiLetter(UTL_WChar c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Firefox passes the full path: from the root ("/", a drive letter, or a share).
bool isAbsolutePath(const UTL_WChar* begin, const UTL_WChar* end) {
  if (end - begin >= 1 && begin[0] == '/') return true;
  if (end - begin >= 3 && isAsciiLetter(begin[0]) && begin[1] == ':' && isSeparator(begin[2])) return true;
  return end - begin >= 2 && begin[0] == '\\' && begin[1] == '\\';
}

// An absolute path whose file name is the host's name and ".json".
bool isOurManifestPath(const UTL_WChar* begin, const UTL_WChar* end) {
  if (!isAbsolutePath(begin, end) || !endsWith(begin, end, MANIFEST_SUFFIX)) return false;
  const UTL_WChar* nameEnd = end - std::strlen(MANIFEST_SUFFIX);
  if (!endsWith(begin, nameEnd, BROWSER_HOST_NAME)) return false;
  const UTL_WChar* name = nameEnd - std::strlen(BROWSER_HOST_NAME);
  return name != begin && isSeparator(name[-1]);
}

bool isHexDigit(UTL_WChar c) { return c < 0x80 && hexValue(static_cast<unsigned char>(c)) >= 0; }

bool isIdCharacter(UTL_WChar c) {
  return isAsciiLetter(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

// The two forms Firefox allows for an add-on id: "{8-4-4-4-12 hex digits}", or an e-mail-like
// name of which only the part after the "@" must not be empty.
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
  return isOurManifestPath(pathBegin, pathEnd) && isAddOnId(idBegin, idEnd);
}

bool isHighSurrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Writes the UTF-16 form of a code point, at most two units.
class Utf16Writer {
 public:
  explicit Utf16Writer(UTL_WChar* out) : m_out(out) {}
  void put(uint32_t codePoint) {
    if (codePoint >= 0x10000) {
      codePoint -= 0x10000;
      unit(0xD800 + (codePoint >> 10));
      unit(0xDC00 + (codePoint & 0x3FF));
    } else {
      unit(codePoint);
    }
  }
  void unit(uint32_t value) { m_out[m_count++] = static_cast<UTL_WChar>(value); }
  uint32_t count() const { return m_count; }

 private:
  UTL_WChar* m_out;
  uint32_t m_count = 0;
};

// The \uXXXX escape at `p` (its backslash), when the four hex digits are all there; -1 otherwise.
int32_t unicodeEscape(const unsigned char* p, const unsigned char* end) {
  if (end - p < 6 || p[0] != '\\' || p[1] != 'u') return -1;
  int32_t value = 0;
  for (int i = 2; i < 6; ++i) {
    int digit = hexValue(p[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// Decodes one UTF-8 sequence starting at `p`, a byte of 0x80 or more. An ill-formed sequence
// gives U+FFFD for its longest well-formed start (at least one byte), and decoding goes on with
// the byte after it, as the Unicode standard recommends.
uint32_t utf8Sequence(const unsigned char*& p, const unsigned char* end) {
  unsigned char lead = *p++;
  int following;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte; the others are 80..BF
  uint32_t codePoint;
  if (lead >= 0xC2 && lead <= 0xDF) {
    following = 1;
    codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    following = 2;
    codePoint = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;  // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    following = 3;
    codePoint = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return REPLACEMENT_CHARACTER;
  }
  for (int i = 0; i < following; ++i, low = 0x80, high = 0xBF) {
    if (p == end || *p < low || *p > high) return REPLACEMENT_CHARACTER;
    codePoint = (codePoint << 6) | (*p++ & 0x3F);
  }
  return codePoint;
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

struct ByteBufferRelease {
  void operator()(char* block) const { platform::Seam<UTL_Allocator>::get().release(block); }
};

}  // namespace

bool isBrowserStart(const UTL_WChar* commandLine) {
  return holdsChromiumOrigin(commandLine) || isFirefoxHostStart(commandLine);
}

bool decodeJsonString(const char* bytes, uint32_t size, UTL_WChar* out, uint32_t& units) {
  units = 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes);
  const unsigned char* end = p + size;
  while (p != end && isJsonSpace(*p)) ++p;
  if (p == end || *p++ != '"') return false;
  Utf16Writer writer(out);
  for (;;) {
    if (p == end) return false;  // no closing quotation mark
    unsigned char c = *p;
    if (c == '"') {
      ++p;
      break;
    }
    if (c < 0x20) return false;  // JSON allows no raw control characters in a string
    if (c >= 0x80) {
      writer.put(utf8Sequence(p, end));
      continue;
    }
    if (c != '\\') {
      writer.unit(c);
      ++p;
      continue;
    }
    if (end - p < 2) return false;
    switch (p[1]) {
      case '"': writer.unit('"'); break;
      case '\\': writer.unit('\\'); break;
      case '/': writer.unit('/'); break;
      case 'b': writer.unit('\b'); break;
      case 'f': writer.unit('\f'); break;
      case 'n': writer.unit('\n'); break;
      case 'r': writer.unit('\r'); break;
      case 't': writer.unit('\t'); break;
      case 'u': {
        int32_t value = unicodeEscape(p, end);
        if (value < 0) return false;
        if (value == 0) return false;
        p += 6;
        if (isHighSurrogate(value)) {
          int32_t next = unicodeEscape(p, end);
          if (next >= 0 && isLowSurrogate(next)) {
            writer.unit(value);
            writer.unit(next);
            p += 6;
          } else {
            writer.unit(REPLACEMENT_CHARACTER);  // the escape after it, if any, is read on its own
          }
        } else {
          writer.unit(isLowSurrogate(value) ? REPLACEMENT_CHARACTER : value);
        }
        continue;
      }
      default:
        return false;
    }
    p += 2;
  }
  while (p != end && isJsonSpace(*p)) ++p;
  if (p != end) return false;
  units = writer.count();
  return true;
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
