#include "product/json_reader.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/unicode.h"

namespace json {

// In the order of the members: byte-order mark, comments, line breaks in strings, \x escapes, lone
// surrogates, finite numbers, ill-formed text replaced, depth.
const Dialect FIREFOX = {true, false, false, false, true, false, false, 0};
const Dialect CHROMIUM = {true, true, true, true, false, true, false, 200};
const Dialect MESSAGE = {false, false, false, false, false, false, false, 0};

namespace {

using Byte = const unsigned char*;

int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// A byte as a reader would name it: printable ASCII between quotes, anything else by its number.
std::string shown(unsigned char c) {
  if (c > 0x20 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
  static const char DIGITS[] = "0123456789ABCDEF";
  return std::string("byte 0x") + DIGITS[c >> 4] + DIGITS[c & 15];
}

// Where the reader stands in an array or object it has opened.
enum class Open : char { Array = '[', Object = '{' };

class Reader {
 public:
  Reader(std::string_view bytes, const Dialect& dialect, Document& document)
      : m_begin(reinterpret_cast<Byte>(bytes.data())),
        m_p(m_begin),
        m_end(m_begin + bytes.size()),
        m_dialect(dialect),
        m_document(document) {}

  bool read() {
    if (m_end - m_p >= 3 && std::memcmp(m_p, "\xEF\xBB\xBF", 3) == 0) {
      if (!m_dialect.byteOrderMark) return fail(m_p, "a byte-order mark, which this JSON reader does not allow");
      m_p += 3;
      m_textBegin = m_p;
    }
    if (!space()) return false;
    // A loop rather than recursion, so that deep nesting costs memory, never the stack.
    for (;;) {
      if (!value()) return false;
      if (m_valueFollows) {
        m_valueFollows = false;
        continue;
      }
      if (!afterValue()) return false;
      if (m_open.empty()) return true;
    }
  }

  // The fault, with its line and column.
  Fault fault() const {
    Fault fault;
    fault.reason = m_reason;
    fault.line = 1;
    Byte lineBegin = m_textBegin;
    for (Byte p = m_textBegin; p < m_faultAt; ++p) {
      if (*p == '\n') {
        ++fault.line;
        lineBegin = p + 1;
      }
    }
    fault.column = 1;
    for (Byte p = lineBegin; p < m_faultAt; ++p) fault.column += (*p & 0xC0) != 0x80;
    return fault;
  }

 private:
  bool fail(Byte at, const std::string& reason) {
    m_faultAt = at;
    m_reason = reason;
    return false;
  }

  // Past white space and, where allowed, comments.
  bool space() {
    for (;;) {
      while (m_p != m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r')) ++m_p;
      if (m_p == m_end || *m_p != '/') return true;
      if (!m_dialect.comments) return fail(m_p, "a comment or '/', which JSON does not have");
      if (m_end - m_p < 2 || (m_p[1] != '/' && m_p[1] != '*')) return fail(m_p, "a '/' that starts no comment");
      Byte start = m_p;
      if (m_p[1] == '/') {
        while (m_p != m_end && *m_p != '\n') ++m_p;
        continue;
      }
      for (m_p += 2;; ++m_p) {
        if (m_end - m_p < 2) return fail(start, "a comment that is not closed");
        if (m_p[0] == '*' && m_p[1] == '/') break;
      }
      m_p += 2;
    }
  }

  // What the value the reader is at becomes, as far as anyone reads it.
  enum class Target { Document, Member, Item, None };
  Target target() const {
    if (m_open.empty()) return Target::Document;
    if (m_open[0] != Open::Object) return Target::None;
    if (m_open.size() == 1) return Target::Member;
    return m_open.size() == 2 && m_open[1] == Open::Array ? Target::Item : Target::None;
  }

  void note(Kind kind, Text* text) {
    switch (target()) {
      case Target::Document:
        m_document.kind = kind;
        if (text != nullptr) m_document.text = std::move(*text);
        break;
      case Target::Member:
        m_document.members.back().kind = kind;
        if (text != nullptr) m_document.members.back().text = std::move(*text);
        break;
      case Target::Item:
        if (text != nullptr) {
          m_document.members.back().strings.push_back(std::move(*text));
        } else {
          m_document.members.back().onlyStrings = false;
        }
        break;
      case Target::None:
        break;
    }
  }

  // One value, or the opening of an array or object up to its first value.
  bool value() {
    if (m_p == m_end) return fail(m_p, "the text ends where a value should stand");
    const unsigned char c = *m_p;
    if (c == '[' || c == '{') {
      if (m_dialect.maxDepth != 0 && m_open.size() >= m_dialect.maxDepth) {
        return fail(m_p, "arrays and objects nested more than " + std::to_string(m_dialect.maxDepth) + " deep");
      }
      note(c == '[' ? Kind::Array : Kind::Object, nullptr);
      m_open.push_back(static_cast<Open>(c));
      ++m_p;
      if (!space()) return false;
      const unsigned char close = c == '[' ? ']' : '}';
      if (m_p != m_end && *m_p == close) {
        ++m_p;
        m_open.pop_back();
        return true;
      }
      if (c == '{' && !memberName()) return false;
      m_valueFollows = true;
      return true;
    }
    if (c == '"') {
      Text text;
      if (!string(text)) return false;
      note(Kind::String, &text);
      return true;
    }
    if (c == '-' || isDigit(c)) {
      if (!number()) return false;
      note(Kind::Number, nullptr);
      return true;
    }
    for (const char* literal : {"true", "false", "null"}) {
      const size_t length = std::strlen(literal);
      if (static_cast<size_t>(m_end - m_p) >= length && std::memcmp(m_p, literal, length) == 0) {
        m_p += length;
        note(literal[0] == 'n' ? Kind::Null : Kind::Boolean, nullptr);
        return true;
      }
    }
    return fail(m_p, shown(c) + " where a value should stand");
  }

  // After a value: the closing brackets, then the text's end, or a comma and the reader at the next value.
  bool afterValue() {
    for (;;) {
      if (!space()) return false;
      if (m_open.empty()) return m_p == m_end || fail(m_p, shown(*m_p) + " after the end of the JSON value");
      const bool object = m_open.back() == Open::Object;
      if (m_p == m_end) return fail(m_p, object ? "the text ends inside an object" : "the text ends inside an array");
      if (*m_p == (object ? '}' : ']')) {
        ++m_p;
        m_open.pop_back();
        continue;
      }
      if (*m_p != ',')
        return fail(m_p, shown(*m_p) + (object ? " where ',' or '}' should stand" : " where ',' or ']' should stand"));
      Byte comma = m_p++;
      if (!space()) return false;
      if (m_p != m_end && (*m_p == '}' || *m_p == ']')) return fail(comma, "a comma before a closing bracket");
      if (object && !memberName()) return false;
      return true;
    }
  }

  // A member's name and its colon; the reader then stands at the value.
  bool memberName() {
    if (m_p == m_end) return fail(m_p, "the text ends inside an object");
    if (*m_p != '"') return fail(m_p, shown(*m_p) + " where a member name in double quotes should stand");
    Text name;
    if (!string(name)) return false;
    if (m_open.size() == 1) {
      m_document.members.emplace_back();
      m_document.members.back().name = std::move(name);
    }
    if (!space()) return false;
    if (m_p == m_end || *m_p != ':') {
      return fail(m_p, m_p == m_end ? "the text ends inside an object" : shown(*m_p) + " where ':' should stand");
    }
    ++m_p;
    return space();
  }

  // Four hex digits after "\u" at `p`; -1 when they are not there.
  int32_t unicodeEscape(Byte p) const {
    if (m_end - p < 6 || p[0] != '\\' || p[1] != 'u') return -1;
    int32_t value = 0;
    for (int i = 2; i < 6; ++i) {
      int digit = hexValue(p[i]);
      if (digit < 0) return -1;
      value = value * 16 + digit;
    }
    return value;
  }

  bool string(Text& text) {
    Byte open = m_p++;
    for (;;) {
      if (m_p == m_end) return fail(open, "a string that is not closed");
      const unsigned char c = *m_p;
      if (c == '"') {
        ++m_p;
        return true;
      }
      if (c < 0x20) {
        if ((c == '\n' || c == '\r') && m_dialect.lineBreaksInStrings) {
          text += c;
          ++m_p;
          continue;
        }
        return fail(
            m_p, (c == '\n' || c == '\r' ? std::string("a line break") : "a raw control character (" + shown(c) + ")") +
                     " inside a string; JSON writes it as an escape");
      }
      if (c >= 0x80) {
        std::string_view rest(reinterpret_cast<const char*>(m_p), static_cast<size_t>(m_end - m_p));
        size_t at = 0;
        uint32_t codePoint = 0;
        if (!base::decodeUtf8(rest, at, codePoint) && !m_dialect.replaceIllFormed) {
          return fail(m_p, shown(c) + ", which is not UTF-8");
        }
        base::putUtf16(codePoint, [&text](uint32_t unit) { text += static_cast<UTL_WChar>(unit); });
        m_p += at;
        continue;
      }
      if (c != '\\') {
        text += c;
        ++m_p;
        continue;
      }
      if (!escape(text)) return false;
    }
  }

  // The escape at the reader's backslash.
  bool escape(Text& text) {
    if (m_end - m_p < 2) return fail(m_p, "a string that is not closed");
    static const char SHORT[] = "\"\"\\\\//b\bf\fn\nr\rt\t";
    for (const char* pair = SHORT; *pair != 0; pair += 2) {
      if (m_p[1] == static_cast<unsigned char>(pair[0])) {
        text += static_cast<UTL_WChar>(pair[1]);
        m_p += 2;
        return true;
      }
    }
    if (m_p[1] == 'x' && m_dialect.xEscapes) {
      int high = m_end - m_p >= 4 ? hexValue(m_p[2]) : -1;
      int low = m_end - m_p >= 4 ? hexValue(m_p[3]) : -1;
      if (high < 0 || low < 0) return fail(m_p, "a \\x escape without two hex digits");
      text += static_cast<UTL_WChar>(high * 16 + low);
      m_p += 4;
      return true;
    }
    if (m_p[1] != 'u') {
      return fail(m_p, std::string("an escape \\") +
                           (m_p[1] > 0x20 && m_p[1] < 0x7F ? std::string(1, m_p[1]) : shown(m_p[1])) +
                           " that JSON does not have");
    }
    const int32_t unit = unicodeEscape(m_p);
    if (unit < 0) return fail(m_p, "a \\u escape without four hex digits");
    if (base::isHighSurrogate(unit)) {
      const int32_t next = unicodeEscape(m_p + 6);
      if (next >= 0 && base::isLowSurrogate(next)) {
        text += static_cast<UTL_WChar>(unit);
        text += static_cast<UTL_WChar>(next);
        m_p += 12;
        return true;
      }
    }
    if (base::isHighSurrogate(unit) || base::isLowSurrogate(unit)) {
      if (m_dialect.replaceIllFormed) {
        text += static_cast<UTL_WChar>(base::REPLACEMENT_CHARACTER);
      } else if (m_dialect.loneSurrogates) {
        text += static_cast<UTL_WChar>(unit);
      } else {
        return fail(m_p, "a \\u escape of a lone surrogate, which is no character");
      }
    } else {
      text += static_cast<UTL_WChar>(unit);
    }
    m_p += 6;
    return true;
  }

  bool number() {
    Byte start = m_p;
    if (*m_p == '-') ++m_p;
    if (m_p == m_end || !isDigit(*m_p)) return fail(start, "a number without digits");
    if (*m_p++ == '0' && m_p != m_end && isDigit(*m_p)) return fail(start, "a number with a leading zero");
    while (m_p != m_end && isDigit(*m_p)) ++m_p;
    if (m_p != m_end && *m_p == '.') {
      if (++m_p == m_end || !isDigit(*m_p)) return fail(start, "a number without digits after its '.'");
      while (m_p != m_end && isDigit(*m_p)) ++m_p;
    }
    if (m_p != m_end && (*m_p == 'e' || *m_p == 'E')) {
      if (++m_p != m_end && (*m_p == '+' || *m_p == '-')) ++m_p;
      if (m_p == m_end || !isDigit(*m_p)) return fail(start, "a number without digits in its exponent");
      while (m_p != m_end && isDigit(*m_p)) ++m_p;
    }
    // The C locale's decimal point is JSON's: the programs change no numeric locale.
    if (m_dialect.finiteNumbers &&
        std::isinf(std::strtod(std::string(reinterpret_cast<const char*>(start), m_p - start).c_str(), nullptr))) {
      return fail(start, "a number too large for this reader");
    }
    return true;
  }

  Byte m_begin;
  Byte m_textBegin = m_begin;
  Byte m_p;
  Byte m_end;
  const Dialect& m_dialect;
  Document& m_document;
  std::vector<Open> m_open;
  bool m_valueFollows = false;
  Byte m_faultAt = nullptr;
  std::string m_reason;
};

}  // namespace

const Member* Document::member(const char* name) const {
  for (auto member = members.rbegin(); member != members.rend(); ++member) {
    if (equals(member->name, name)) return &*member;
  }
  return nullptr;
}

bool read(std::string_view bytes, const Dialect& dialect, Document& document, Fault& fault) {
  document = Document();
  Reader reader(bytes, dialect, document);
  if (reader.read()) return true;
  fault = reader.fault();
  document = Document();
  return false;
}

std::string utf8(const Text& text) { return base::utf8Of(text.data(), text.size()); }

bool equals(const Text& text, const char* ascii) {
  const size_t length = std::strlen(ascii);
  if (text.size() != length) return false;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] != static_cast<unsigned char>(ascii[i])) return false;
  }
  return true;
}

}  // namespace json
