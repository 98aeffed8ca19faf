// The registry files' encodings, through base/unicode.h and the locale's character set.
#include "platform/posix/registry/file_encoding.h"

#include <cstring>
#include <vector>

#include "base/unicode.h"
#include "platform/posix/locale_charset.h"

namespace platform {
namespace reg_text {
namespace {

const std::string_view UTF8_BOM = "\xEF\xBB\xBF";
const std::string_view UTF16_BOM = "\xFF\xFE";
const std::string_view UTF16_BIG_ENDIAN_BOM = "\xFE\xFF";
const char* const NOT_UTF8 = "text that is not UTF-8";

// The files carry a lone surrogate, as the registry holds whatever units it is given.
const base::LoneSurrogates SURROGATES = base::LoneSurrogates::Carried;

void appendWide(std::string& wide, uint32_t code) {
  base::putUtf16(code, [&](uint32_t unit) { appendUnit(wide, unit); });
}

// The character whose units start at byte `at`; `at` moves behind them.
uint32_t nextWideCharacter(std::string_view wide, size_t& at) {
  const uint32_t unit = unitAt(wide, at);
  at += 2;
  bool pair = false;
  const uint32_t code = base::utf16Character(unit, wide.size() - at >= 2 ? unitAt(wide, at) : 0, pair, SURROGATES);
  if (pair) at += 2;
  return code;
}

// UTF-16LE for text this layer made itself; a byte that is not UTF-8 becomes U+FFFD.
std::string wideOfOwnText(std::string_view text) {
  std::string wide;
  wide.reserve(text.size() * 2);
  for (size_t at = 0; at < text.size();) {
    uint32_t code = 0;
    base::decodeUtf8(text, at, code, SURROGATES);
    appendWide(wide, code);
  }
  return wide;
}

size_t lineOf(std::string_view text, size_t at) {
  size_t line = 1;
  for (size_t i = 0; i < at; ++i)
    if (text[i] == '\n') ++line;
  return line;
}

// Checks that a UTF-8 text holds nothing a registry file cannot: a NUL, a byte that is not UTF-8.
bool checkUtf8(std::string_view text, RegFault& fault) {
  for (size_t at = 0; at < text.size();) {
    if (text[at] == '\0') {
      fault = RegFault{lineOf(text, at), "a NUL character"};
      return false;
    }
    const size_t start = at;
    uint32_t code = 0;
    if (!base::decodeUtf8(text, at, code, SURROGATES)) {
      fault = RegFault{lineOf(text, start), NOT_UTF8};
      return false;
    }
  }
  return true;
}

// The text with each surrogate pair that is written as two three-byte forms (as CESU-8 writes
// one) put as the four bytes of the character the pair makes. The registry holds UTF-16 units,
// where the two are one character: a name must read alike from a UTF-8 file and from a UTF-16
// one, and match itself however it was written. Lone surrogates stay as they are.
std::string withSurrogatePairsJoined(std::string_view text) {
  if (text.find('\xED') == std::string_view::npos) return std::string(text);
  std::string joined;
  joined.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const size_t start = at;
    uint32_t code = 0;
    base::decodeUtf8(text, at, code, SURROGATES);
    size_t after = at;
    uint32_t next = 0;
    bool pair = false;
    if (base::isHighSurrogate(code) && at < text.size() && base::decodeUtf8(text, after, next, SURROGATES)) {
      code = base::utf16Character(code, next, pair, SURROGATES);
    }
    if (pair) {
      base::appendUtf8(joined, code);
      at = after;
    } else {
      joined.append(text.substr(start, at - start));
    }
  }
  return joined;
}

bool utf8FromUtf16File(std::string_view wide, std::string& text, RegFault& fault) {
  text.reserve(wide.size() / 2 + wide.size() / 8);
  size_t at = 0;
  while (wide.size() - at >= 2) {
    uint32_t code = nextWideCharacter(wide, at);
    if (code == 0) {
      fault = RegFault{lineOf(text, text.size()), "a NUL character"};
      return false;
    }
    base::appendUtf8(text, code);
  }
  if (at != wide.size()) {
    fault = RegFault{lineOf(text, text.size()), "the file ends inside a UTF-16 character"};
    return false;
  }
  return true;
}

}  // namespace

void appendUnit(std::string& wide, uint32_t unit) {
  wide.push_back(static_cast<char>(unit & 0xFF));
  wide.push_back(static_cast<char>(unit >> 8));
}

uint32_t unitAt(std::string_view wide, size_t at) {
  return static_cast<unsigned char>(wide[at]) | static_cast<uint32_t>(static_cast<unsigned char>(wide[at + 1])) << 8;
}

// UTF-16LE bytes of text in the locale's character set; false when it holds a byte the set has not.
bool wideFromLocale(std::string_view text, std::string& wide) {
  if (text.empty()) return true;
  if (text.size() > UINT32_MAX) return false;
  const uint32_t length = static_cast<uint32_t>(text.size());
  uint32_t error = 0;
  uint32_t units = localeCharset().narrowToWide(text.data(), length, nullptr, 0, error);
  if (units == 0) return false;
  std::vector<UTL_WChar> buffer(units);
  units = localeCharset().narrowToWide(text.data(), length, buffer.data(), units, error);
  for (uint32_t i = 0; i < units; ++i) {
    // What the code page could not read comes back as U+FFFD.
    if (buffer[i] == base::REPLACEMENT_CHARACTER) return false;
    appendUnit(wide, buffer[i]);
  }
  return units != 0;
}

// UTF-16LE bytes in the locale's character set; false when the set lacks one of the characters.
bool localeFromWide(std::string_view wide, std::string& narrow) {
  narrow.clear();
  std::vector<UTL_WChar> units(wide.size() / 2);
  for (size_t i = 0; i < units.size(); ++i) units[i] = static_cast<UTL_WChar>(unitAt(wide, 2 * i));
  if (units.empty()) return true;
  if (units.size() > UINT32_MAX) return false;
  const uint32_t count = static_cast<uint32_t>(units.size());
  uint32_t error = 0;
  uint32_t bytes = localeCharset().wideToNarrow(units.data(), count, nullptr, 0, error);
  if (bytes == 0) return false;
  narrow.resize(bytes);
  narrow.resize(localeCharset().wideToNarrow(units.data(), count, &narrow[0], bytes, error));
  // A character the set lacks was given its default character: reading back tells.
  std::string back;
  return wideFromLocale(narrow, back) && back == wide.substr(0, units.size() * 2);
}

// The narrow text of a "REGEDIT4" file as UTF-16LE: UTF-8 when it is, else in the locale's set.
bool wideFromNarrowFileText(std::string_view text, std::string& wide) {
  const size_t kept = wide.size();
  if (wideFromUtf8(text, wide)) return true;
  wide.resize(kept);
  return wideFromLocale(text, wide);
}

bool decodeRegFile(std::string_view content, RegEncoding& encoding, std::string& text, RegFault& fault) {
  encoding = RegEncoding::Utf8;
  if (content.substr(0, UTF16_BOM.size()) == UTF16_BOM) {
    encoding = RegEncoding::Utf16;
    return utf8FromUtf16File(content.substr(UTF16_BOM.size()), text, fault);
  }
  if (content.substr(0, UTF16_BIG_ENDIAN_BOM.size()) == UTF16_BIG_ENDIAN_BOM) {
    fault = RegFault{1, "UTF-16 big-endian, which regedit does not read either (save it as UTF-16LE or UTF-8)"};
    return false;
  }
  if (content.size() >= 2 && content[0] != '\0' && content[1] == '\0') {
    fault = RegFault{1, "UTF-16 without its byte order mark, which regedit does not read either"};
    return false;
  }
  if (content.substr(0, UTF8_BOM.size()) == UTF8_BOM) {
    encoding = RegEncoding::Utf8WithBom;
    content.remove_prefix(UTF8_BOM.size());
  }
  if (checkUtf8(content, fault)) {
    text = withSurrogatePairsJoined(content);
    return true;
  }
  // Regedit writes a "REGEDIT4" file in the ANSI code page, which is the locale's character set here.
  const bool regedit4 = encoding == RegEncoding::Utf8 &&
                        content.substr(0, std::strlen(REG_FILE_HEADER_REGEDIT4)) == REG_FILE_HEADER_REGEDIT4;
  if (!regedit4 || fault.what != NOT_UTF8) return false;
  std::string wide;
  if (!wideFromLocale(content, wide)) {
    fault.what = "text in neither UTF-8 nor the locale's character set";
    return false;
  }
  encoding = RegEncoding::LocaleCharset;
  text = utf8FromWide(wide);
  return checkUtf8(text, fault);
}

bool encodeRegFile(std::string_view text, RegEncoding encoding, std::string& bytes) {
  switch (encoding) {
    case RegEncoding::Utf8:
      bytes.assign(text);
      return true;
    case RegEncoding::Utf8WithBom:
      bytes = std::string(UTF8_BOM) + std::string(text);
      return true;
    case RegEncoding::Utf16:
      bytes = std::string(UTF16_BOM) + wideOfOwnText(text);
      return true;
    case RegEncoding::LocaleCharset:
      return localeFromWide(wideOfOwnText(text), bytes);
  }
  return false;
}

}  // namespace reg_text

bool wideFromUtf8(std::string_view text, std::string& wide) {
  wide.reserve(wide.size() + text.size() * 2);
  for (size_t at = 0; at < text.size();) {
    uint32_t code = 0;
    if (!base::decodeUtf8(text, at, code, reg_text::SURROGATES)) return false;
    reg_text::appendWide(wide, code);
  }
  return true;
}

std::string utf8FromWide(std::string_view wide) {
  std::string text;
  text.reserve(wide.size() / 2);
  size_t at = 0;
  while (wide.size() - at >= 2) base::appendUtf8(text, reg_text::nextWideCharacter(wide, at));
  return text;
}

}  // namespace platform
