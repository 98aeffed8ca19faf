#pragma once
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace telvio_test {

// UTF-16LE bytes, as the registry holds text: utf16(u"caf\u00e9") is "c\0a\0f\0\xe9\0".
inline std::string utf16(std::u16string_view text) {
  std::string bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

// A text value as the registry holds it: UTF-16LE with its terminating NUL.
inline std::string utf16Text(std::u16string_view text) { return utf16(text) + std::string(2, '\0'); }

// A file as regedit exports it: UTF-16LE behind its byte-order mark.
inline std::string utf16File(std::u16string_view text) { return "\xFF\xFE" + utf16(text); }

// A registry file as the layer makes it new, from its text in UTF-8 with LF line ends: UTF-16LE
// behind its mark, with CR LF, as regedit writes a "5.00" file.
inline std::string newRegFile(std::string_view text) {
  std::u16string wide;
  for (size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    uint32_t code = length == 1 ? lead : lead & (0x3F >> (length - 1));
    for (size_t k = 1; k < length && i + k < text.size(); ++k)
      code = code << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += length;
    if (code == '\n') wide.push_back(u'\r');
    if (code >= 0x10000) {
      wide.push_back(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
      wide.push_back(static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
    } else {
      wide.push_back(static_cast<char16_t>(code));
    }
  }
  return utf16File(wide);
}

// The whole content of a file, byte for byte; nothing when it cannot be opened.
inline std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces a file's content with `text`, byte for byte.
inline void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace telvio_test
