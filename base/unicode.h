#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// UTF-8 and UTF-16, with one rule for text that is not well formed, wherever it is met:
// - UTF-8 is read in its shortest form only, up to U+10FFFF. An overlong sequence, a byte that
//   starts none, or one cut short is ill-formed: its longest well-formed start (at least one
//   byte) stands for U+FFFD, as the Unicode standard recommends, or the caller refuses the text.
// - A surrogate is no character. A lone one in UTF-16 becomes U+FFFD in UTF-8, and a surrogate's
//   own three-byte form in UTF-8 is ill-formed. Only text that must come back unit for unit
//   (the registry files: Windows' registry holds whatever units it is given) carries a lone
//   surrogate as the three bytes its number would take, and reads them back so.
namespace base {

const uint32_t REPLACEMENT_CHARACTER = 0xFFFD;

enum class LoneSurrogates { Replaced, Carried };

inline bool isHighSurrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
inline bool isLowSurrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Reads the UTF-8 sequence at `at` and moves `at` past it; false when it is ill-formed, with `at`
// past its longest well-formed start and `codePoint` U+FFFD.
inline bool decodeUtf8(std::string_view text, size_t& at, uint32_t& codePoint,
                       LoneSurrogates surrogates = LoneSurrogates::Replaced) {
  const unsigned char lead = static_cast<unsigned char>(text[at++]);
  codePoint = REPLACEMENT_CHARACTER;
  if (lead < 0x80) {
    codePoint = lead;
    return true;
  }
  size_t following = 0;
  unsigned char low = 0x80;  // the range of the second byte; the others are 80..BF
  unsigned char high = 0xBF;
  uint32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    following = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    following = 2;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED && surrogates == LoneSurrogates::Replaced) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    following = 3;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return false;
  }
  for (size_t i = 0; i < following; ++i, low = 0x80, high = 0xBF) {
    if (at == text.size()) return false;
    const unsigned char next = static_cast<unsigned char>(text[at]);
    if (next < low || next > high) return false;
    value = (value << 6) | (next & 0x3F);
    ++at;
  }
  codePoint = value;
  return true;
}

// Whether the whole text is well-formed UTF-8.
inline bool isUtf8(std::string_view text, LoneSurrogates surrogates = LoneSurrogates::Replaced) {
  uint32_t codePoint = 0;
  for (size_t at = 0; at < text.size();)
    if (!decodeUtf8(text, at, codePoint, surrogates)) return false;
  return true;
}

// A code point in UTF-8; a surrogate's number takes the three bytes of its form.
inline void appendUtf8(std::string& out, uint32_t codePoint) {
  if (codePoint < 0x80) {
    out.push_back(static_cast<char>(codePoint));
  } else if (codePoint < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else if (codePoint < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  }
}

// The UTF-16 units of a code point, one or a pair, handed to `put` one by one.
template <class Put>
void putUtf16(uint32_t codePoint, Put put) {
  if (codePoint < 0x10000) {
    put(codePoint);
  } else {
    codePoint -= 0x10000;
    put(0xD800 | (codePoint >> 10));
    put(0xDC00 | (codePoint & 0x3FF));
  }
}

// The character of a unit and the one after it (`next` is 0 when there is none): a pair makes one,
// and `pair` tells so; a lone surrogate stays its own number or becomes U+FFFD.
inline uint32_t utf16Character(uint32_t unit, uint32_t next, bool& pair,
                               LoneSurrogates surrogates = LoneSurrogates::Replaced) {
  pair = isHighSurrogate(unit) && isLowSurrogate(next);
  if (pair) return 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
  const bool lone = isHighSurrogate(unit) || isLowSurrogate(unit);
  return lone && surrogates == LoneSurrogates::Replaced ? REPLACEMENT_CHARACTER : unit;
}

// UTF-16 units as UTF-8, a lone surrogate as U+FFFD.
template <class Unit>
std::string utf8Of(const Unit* units, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    bool pair = false;
    appendUtf8(out, utf16Character(units[i], i + 1 < count ? units[i + 1] : 0, pair));
    i += pair;
  }
  return out;
}

}  // namespace base
