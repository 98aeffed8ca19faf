#include "base/printable.h"

#include "base/unicode.h"

std::string printable(std::string_view text, TextForm form, size_t limit) {
  static const char DIGITS[] = "0123456789abcdef";
  std::string out;
  for (size_t at = 0; at < text.size();) {
    const size_t start = at;
    uint32_t codePoint = 0;
    bool wellFormed = true;
    if (form == TextForm::Ansi) {
      codePoint = static_cast<unsigned char>(text[at++]);
      if (codePoint >= 0x80) codePoint = base::REPLACEMENT_CHARACTER;  // a character of the code page
    } else {
      wellFormed = base::decodeUtf8(text, at, codePoint);
    }
    // C0, DEL and C1 controls steer a terminal; so does a lone byte of C1's range where the
    // terminal does not read UTF-8.
    std::string piece;
    if (wellFormed && codePoint >= 0x20 && (codePoint < 0x7F || codePoint > 0x9F)) {
      piece.assign(text, start, at - start);
    } else {
      for (size_t i = start; i < at; ++i) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        piece += std::string("\\x") + DIGITS[byte >> 4] + DIGITS[byte & 15];
      }
    }
    if (limit != std::string::npos && out.size() + piece.size() > limit) break;
    out += piece;
  }
  return out;
}
