#include "connection/json_text.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "utl/unicode.h"

namespace {

using utl::REPLACEMENT_CHARACTER;

using Byte = const unsigned char*;

bool isJsonSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

Byte skipSpace(Byte p, Byte end) {
  while (p != end && isJsonSpace(*p)) ++p;
  return p;
}

int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

using utl::isHighSurrogate;
using utl::isLowSurrogate;

// Writes the UTF-16 form of a code point, at most two units.
class Utf16Writer {
 public:
  explicit Utf16Writer(UTL_WChar* out) : m_out(out) {}
  void put(uint32_t codePoint) {
    utl::putUtf16(codePoint, [this](uint32_t value) { unit(value); });
  }
  void unit(uint32_t value) { m_out[m_count++] = static_cast<UTL_WChar>(value); }
  uint32_t count() const { return m_count; }

 private:
  UTL_WChar* m_out;
  uint32_t m_count = 0;
};

// The \uXXXX escape at `p` (its backslash), when the four hex digits are all there; -1 otherwise.
int32_t unicodeEscape(Byte p, Byte end) {
  if (end - p < 6 || p[0] != '\\' || p[1] != 'u') return -1;
  int32_t value = 0;
  for (int i = 2; i < 6; ++i) {
    int digit = hexValue(p[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// Decodes one UTF-8 sequence starting at `p`, a byte of 0x80 or more; an ill-formed one gives
// U+FFFD and decoding goes on behind its longest well-formed start.
uint32_t utf8Sequence(Byte& p, Byte end) {
  const std::string_view text(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p));
  size_t at = 0;
  uint32_t codePoint = 0;
  utl::decodeUtf8(text, at, codePoint);
  p += at;
  return codePoint;
}

// Decodes the JSON string whose opening quotation mark is at `p`, which then moves past its
// closing one. `writer` gets at most one unit for each byte of the string.
bool decodeString(Byte& p, Byte end, Utf16Writer& writer) {
  if (p == end || *p++ != '"') return false;
  for (;;) {
    if (p == end) return false;  // no closing quotation mark
    unsigned char c = *p;
    if (c == '"') {
      ++p;
      return true;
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
}

// Past the string whose opening quotation mark is at `p`, without decoding it; null when it has
// no end.
Byte skipString(Byte p, Byte end) {
  for (++p; p != end; ++p) {
    if (*p == '"') return p + 1;
    if (*p == '\\' && ++p == end) break;
  }
  return nullptr;
}

// The string at `p` decoded into `text`, `p` moved past it. The room is the string's own extent,
// so that reading every member of a large file stays linear.
bool decodeStringInto(Byte& p, Byte end, std::basic_string<UTL_WChar>& text) {
  Byte stringEnd = skipString(p, end);
  if (stringEnd == nullptr) return false;
  text.assign(static_cast<size_t>(stringEnd - p), 0);
  Utf16Writer writer(&text[0]);
  if (!decodeString(p, end, writer)) return false;
  text.resize(writer.count());
  return true;
}

// Past the value at `p`: a string, an object or array with all it holds, or a number or literal;
// null when it has no end. Only what lies outside strings counts for nesting.
Byte skipValue(Byte p, Byte end) {
  if (p == end) return nullptr;
  if (*p == '"') return skipString(p, end);
  if (*p == '{' || *p == '[') {
    uint32_t depth = 0;
    while (p != end) {
      if (*p == '"') {
        p = skipString(p, end);
        if (p == nullptr) return nullptr;
        continue;
      }
      if (*p == '{' || *p == '[') ++depth;
      if ((*p == '}' || *p == ']') && --depth == 0) return p + 1;
      ++p;
    }
    return nullptr;
  }
  Byte start = p;
  while (p != end && !isJsonSpace(*p) && *p != ',' && *p != '}' && *p != ']') ++p;
  return p != start ? p : nullptr;
}

}  // namespace

bool decodeJsonString(const char* bytes, uint32_t size, UTL_WChar* out, uint32_t& units) {
  units = 0;
  Byte p = reinterpret_cast<Byte>(bytes);
  Byte end = p + size;
  p = skipSpace(p, end);
  Utf16Writer writer(out);
  if (!decodeString(p, end, writer) || skipSpace(p, end) != end) return false;
  units = writer.count();
  return true;
}

namespace {

// Reads the object that the bytes hold, a UTF-8 byte-order mark before it allowed. `take` is called
// for each member named `name` with `p` at its value (never at the end), and either moves `p` past
// the value, or to null when the value is broken, and says whether it was of the wanted kind, or
// leaves `p` alone and says no. Of several members of that name the last counts, as a browser reads
// it. False when the bytes hold no object.
template <class Take>
bool readObjectMember(const char* bytes, uint32_t size, const char* name, Take take, bool& found) {
  Byte p = reinterpret_cast<Byte>(bytes);
  Byte end = p + size;
  found = false;
  if (size >= 3 && std::memcmp(bytes, "\xEF\xBB\xBF", 3) == 0) p += 3;
  p = skipSpace(p, end);
  if (p == end || *p++ != '{') return false;
  std::basic_string<UTL_WChar> wanted(name, name + std::strlen(name));
  std::basic_string<UTL_WChar> key;
  p = skipSpace(p, end);
  if (p != end && *p == '}') {
    ++p;
  } else {
    for (;;) {
      if (p == end || *p != '"' || !decodeStringInto(p, end, key)) return false;
      p = skipSpace(p, end);
      if (p == end || *p++ != ':') return false;
      p = skipSpace(p, end);
      if (key == wanted && p != end) {
        Byte before = p;
        found = take(p, end);
        if (p == before) p = skipValue(p, end);
      } else {
        p = skipValue(p, end);
      }
      if (p == nullptr) return false;
      p = skipSpace(p, end);
      if (p == end) return false;
      if (*p == '}') {
        ++p;
        break;
      }
      if (*p++ != ',') return false;
      p = skipSpace(p, end);
    }
  }
  return skipSpace(p, end) == end;
}

}  // namespace

bool jsonObjectString(const char* bytes, uint32_t size, const char* name, std::basic_string<UTL_WChar>& value) {
  bool found = false;
  bool parsed = readObjectMember(
      bytes, size, name,
      [&value](Byte& p, Byte end) {
        if (*p != '"') return false;
        if (!decodeStringInto(p, end, value)) p = nullptr;  // a broken string: the text is not JSON
        return p != nullptr;
      },
      found);
  return parsed && found;
}

bool isJsonObject(const char* bytes, uint32_t size) {
  bool found = false;
  return readObjectMember(
      bytes, size, "", [](Byte&, Byte) { return false; }, found);
}

bool jsonObjectStringArray(const char* bytes, uint32_t size, const char* name,
                           std::vector<std::basic_string<UTL_WChar>>& items) {
  bool found = false;
  bool parsed = readObjectMember(
      bytes, size, name,
      [&items](Byte& p, Byte end) {
        if (*p != '[') return false;
        std::vector<std::basic_string<UTL_WChar>> read;
        std::basic_string<UTL_WChar> item;
        p = skipSpace(p + 1, end);
        bool strings = true;
        if (p != end && *p == ']') {
          ++p;
        } else {
          for (;;) {
            if (p != end && *p == '"') {
              if (!decodeStringInto(p, end, item)) break;
              read.push_back(item);
            } else {
              strings = false;
              p = skipValue(p, end);
              if (p == nullptr) break;
            }
            p = skipSpace(p, end);
            if (p != end && *p == ']') {
              ++p;
              items = read;
              return strings;
            }
            if (p == end || *p++ != ',') break;
            p = skipSpace(p, end);
          }
          p = nullptr;  // an array that does not end well: the whole text is not JSON
          return false;
        }
        items = read;
        return strings;
      },
      found);
  return parsed && found;
}
