// Writing a document as a registry file's text.
#include "platform/posix/registry/file_write.h"

#include <string_view>

#include "platform/posix/registry/file_encoding.h"

namespace platform {
namespace {

using reg_text::localeFromWide;
using reg_text::unitAt;

const size_t HEX_WRAP_COLUMN = 77;

void appendQuoted(std::string& out, std::string_view text) {
  out.push_back('"');
  for (char c : text) {
    if (c == '\n') {
      out.append("\\n");
    } else if (c == '\r') {
      out.append("\\r");
    } else {
      if (c == '\\' || c == '"') out.push_back('\\');
      out.push_back(c);
    }
  }
  out.push_back('"');
}

// A text value goes between quotes only when it reads back to the same bytes: whole UTF-16 units,
// one terminating NUL, none inside. Line breaks take hex(1), which every regedit reads.
bool writableAsText(const RegValue& value) {
  const std::string& data = value.data;
  if (value.type != REGISTRY_SZ || data.size() < 2 || data.size() % 2 != 0) return false;
  for (size_t at = 0; at < data.size(); at += 2) {
    uint32_t unit = unitAt(data, at);
    if ((unit == 0) != (at + 2 == data.size()) || unit == '\n' || unit == '\r') return false;
  }
  return true;
}

// The length of a UTF-8 text in UTF-16 units, as regedit counts its columns.
size_t unitCount(std::string_view text) {
  size_t units = 0;
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) != 0x80) ++units;
    if (byte >= 0xF0) ++units;
  }
  return units;
}

void appendHexType(std::string& out, uint32_t type) {
  static const char HEX[] = "0123456789abcdef";
  out.append("hex(");
  char digits[8];
  int n = 0;
  do {
    digits[n++] = HEX[type & 0xF];
    type >>= 4;
  } while (type != 0);
  while (n > 0) out.push_back(digits[--n]);
  out.append("):");
}

// Lines kept from the file read, with its line ends.
void appendLines(std::string& out, std::string_view lines, std::string_view lineEnd) {
  for (char c : lines) {
    if (c == '\n') {
      out.append(lineEnd);
    } else {
      out.push_back(c);
    }
  }
}

// `recoded` tells that the file goes out in another encoding than it was read in, which the hex
// bytes of a text in its kept lines would not follow.
void appendValue(std::string& out, const RegValue& value, const RegFileForm& form, std::string_view lineEnd,
                 bool recoded) {
  static const char HEX[] = "0123456789abcdef";
  appendLines(out, value.comments, lineEnd);
  if (!value.lines.empty() && !(recoded && isTextType(value.type))) {
    appendLines(out, value.lines, lineEnd);
    return;
  }
  size_t lineStart = out.size();
  if (value.name.empty()) {
    out.push_back('@');
  } else {
    appendQuoted(out, value.name);
  }
  out.push_back('=');

  if (writableAsText(value)) {
    appendQuoted(out, utf8FromWide(std::string_view(value.data).substr(0, value.data.size() - 2)));
  } else if (value.type == REGISTRY_DWORD && value.data.size() == 4) {
    out.append("dword:");
    for (int i = 3; i >= 0; --i) {
      unsigned char byte = static_cast<unsigned char>(value.data[static_cast<size_t>(i)]);
      out.push_back(HEX[byte >> 4]);
      out.push_back(HEX[byte & 0xF]);
    }
  } else {
    if (value.type == REGISTRY_BINARY) {
      out.append("hex:");
    } else {
      appendHexType(out, value.type);
    }
    const bool narrow = holdsNarrowText(form.encoding) && isTextType(value.type);
    std::string converted;
    if (narrow && (form.encoding != RegEncoding::LocaleCharset || !localeFromWide(value.data, converted)))
      converted = utf8FromWide(value.data);
    const std::string& bytes = narrow ? converted : value.data;
    // Regedit's wrapping: a line goes on below once a byte and its comma reach this column.
    size_t column = unitCount(std::string_view(out).substr(lineStart));
    for (size_t i = 0; i < bytes.size(); ++i) {
      unsigned char byte = static_cast<unsigned char>(bytes[i]);
      out.push_back(HEX[byte >> 4]);
      out.push_back(HEX[byte & 0xF]);
      if (i + 1 == bytes.size()) break;
      out.push_back(',');
      column += 3;
      if (column >= HEX_WRAP_COLUMN) {
        out.push_back('\\');
        out.append(lineEnd);
        out.append("  ");
        column = 2;
      }
    }
  }
  out.append(lineEnd);
}

// The file's text, as UTF-8 whatever its encoding.
std::string formatText(const RegDocument& document, const RegFileForm& form) {
  const bool recoded = form.encoding != document.linesEncoding;
  const std::string_view lineEnd = form.lineEnd == RegLineEnd::CrLf ? "\r\n"
                                   : form.lineEnd == RegLineEnd::Cr ? "\r"
                                                                    : "\n";
  std::string out = form.header == RegHeader::Regedit4 ? REG_FILE_HEADER_REGEDIT4 : REG_FILE_HEADER;
  out.append(lineEnd);
  out.append(lineEnd);
  appendLines(out, document.comments, lineEnd);
  for (const RegKey& key : document.keys) {
    appendLines(out, key.comments, lineEnd);
    if (key.sectionLine.empty()) {
      out.push_back('[');
      out.append(key.path);
      out.push_back(']');
      out.append(lineEnd);
    } else {
      appendLines(out, key.sectionLine, lineEnd);
    }
    for (const RegValue& value : key.values) appendValue(out, value, form, lineEnd, recoded);
    appendLines(out, key.closingComments, lineEnd);
    out.append(lineEnd);
  }
  return out;
}

// Whether every text-type value of the document has a form in the locale's character set.
bool narrowInLocale(const RegDocument& document) {
  std::string narrow;
  for (const RegKey& key : document.keys) {
    std::string wide;
    if (!wideFromUtf8(key.path, wide) || !localeFromWide(wide, narrow)) return false;
    for (const RegValue& value : key.values) {
      wide.clear();
      if (!wideFromUtf8(value.name, wide) || !localeFromWide(wide, narrow)) return false;
      if (isTextType(value.type) && !localeFromWide(value.data, narrow)) return false;
    }
  }
  return true;
}

}  // namespace

std::string formatRegFile(const RegDocument& document) {
  RegFileForm form = document.form;
  // A character the locale's character set lacks would be lost: such a file goes over to UTF-8.
  if (form.encoding == RegEncoding::LocaleCharset && !narrowInLocale(document)) form.encoding = RegEncoding::Utf8;
  std::string bytes;
  reg_text::encodeRegFile(formatText(document, form), form.encoding, bytes);
  return bytes;
}

}  // namespace platform
