#include "platform/posix/reg_file.h"

#include <string_view>
#include <unordered_map>

namespace platform {

const char* const REG_FILE_HEADER = "Windows Registry Editor Version 5.00";

namespace {

const std::string_view UTF8_BOM = "\xEF\xBB\xBF";
const std::string_view ROOT_PREFIX = "HKEY_";
const size_t HEX_LINE_WIDTH = 78;

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool isBlank(char c) { return c == ' ' || c == '\t'; }

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = asciiLower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (asciiLower(text[i]) != asciiLower(prefix[i])) return false;
  return true;
}

std::string_view trimLeft(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && isBlank(s[i])) ++i;
  return s.substr(i);
}

std::string_view trimRight(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && isBlank(s[n - 1])) --n;
  return s.substr(0, n);
}

std::string_view trim(std::string_view s) { return trimRight(trimLeft(s)); }

// Hands out the lines of a text that ends in a line feed, without their line ending.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : m_text(text) {}

  bool next(std::string_view& line) {
    if (m_position >= m_text.size()) return false;
    size_t end = m_text.find('\n', m_position);
    if (end == std::string_view::npos) end = m_text.size();
    line = m_text.substr(m_position, end - m_position);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    m_position = end + 1;
    return true;
  }

 private:
  std::string_view m_text;
  size_t m_position = 0;
};

// A double-quoted text with \\ and \" escapes, starting at `at`; `at` ends behind the closing quote.
bool parseQuoted(std::string_view line, size_t& at, std::string& out) {
  if (at >= line.size() || line[at] != '"') return false;
  for (size_t i = at + 1; i < line.size(); ++i) {
    char c = line[i];
    if (c == '"') {
      at = i + 1;
      return true;
    }
    if (c == '\\') {
      if (++i >= line.size() || (line[i] != '\\' && line[i] != '"')) return false;
      c = line[i];
    }
    out.push_back(c);
  }
  return false;
}

bool parseHexNumber(std::string_view digits, uint32_t& value) {
  if (digits.empty() || digits.size() > 8) return false;
  value = 0;
  for (char c : digits) {
    int d = hexDigit(c);
    if (d < 0) return false;
    value = value * 16 + static_cast<uint32_t>(d);
  }
  return true;
}

// A comma-separated list of bytes in hex, going on over lines that end in a backslash.
bool parseHexList(std::string_view first, LineReader& lines, std::string& data) {
  std::string joined;
  std::string_view part = trimRight(first);
  while (!part.empty() && part.back() == '\\') {
    joined.append(part.substr(0, part.size() - 1));
    std::string_view next;
    if (!lines.next(next)) return false;
    part = trimRight(trimLeft(next));
  }
  joined.append(part);

  std::string_view list = trim(joined);
  if (list.empty()) return true;
  size_t start = 0;
  while (true) {
    size_t comma = list.find(',', start);
    std::string_view item =
        trim(list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    uint32_t byte = 0;
    if (item.size() > 2 || !parseHexNumber(item, byte)) return false;
    data.push_back(static_cast<char>(byte));
    if (comma == std::string_view::npos) return true;
    start = comma + 1;
  }
}

bool parseValue(std::string_view line, LineReader& lines, RegValue& value) {
  size_t at = 0;
  if (line[0] == '@') {
    at = 1;
  } else if (!parseQuoted(line, at, value.name)) {
    return false;
  }
  std::string_view rest = trimLeft(line.substr(at));
  if (rest.empty() || rest[0] != '=') return false;
  rest = trimLeft(rest.substr(1));

  if (!rest.empty() && rest[0] == '"') {
    size_t end = 0;
    if (!parseQuoted(rest, end, value.data) || !trim(rest.substr(end)).empty()) return false;
    value.type = 1;
    value.data.push_back('\0');
    return true;
  }
  if (startsWithIgnoringCase(rest, "dword:")) {
    uint32_t number = 0;
    if (!parseHexNumber(trimRight(rest.substr(6)), number)) return false;
    value.type = 4;
    for (int i = 0; i < 4; ++i) value.data.push_back(static_cast<char>((number >> (8 * i)) & 0xFF));
    return true;
  }
  if (startsWithIgnoringCase(rest, "hex:")) {
    value.type = 3;
    return parseHexList(rest.substr(4), lines, value.data);
  }
  if (startsWithIgnoringCase(rest, "hex(")) {
    size_t close = rest.find(')');
    if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':') return false;
    if (!parseHexNumber(rest.substr(4, close - 4), value.type)) return false;
    return parseHexList(rest.substr(close + 2), lines, value.data);
  }
  return false;
}

void appendQuoted(std::string& out, const std::string& text) {
  out.push_back('"');
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
}

// A text value goes between quotes only when it reads back to the same bytes: one terminating NUL,
// none inside, no line break.
bool writableAsText(const RegValue& value) {
  if (value.type != 1 || value.data.empty() || value.data.back() != '\0') return false;
  return value.data.find_first_of(std::string_view("\0\r\n", 3)) == value.data.size() - 1;
}

void appendValue(std::string& out, const RegValue& value) {
  static const char HEX[] = "0123456789abcdef";
  size_t lineStart = out.size();
  if (value.name.empty()) {
    out.push_back('@');
  } else {
    appendQuoted(out, value.name);
  }
  out.push_back('=');

  if (writableAsText(value)) {
    appendQuoted(out, value.data.substr(0, value.data.size() - 1));
  } else if (value.type == 4 && value.data.size() == 4) {
    out.append("dword:");
    for (int i = 3; i >= 0; --i) {
      unsigned char byte = static_cast<unsigned char>(value.data[static_cast<size_t>(i)]);
      out.push_back(HEX[byte >> 4]);
      out.push_back(HEX[byte & 0xF]);
    }
  } else {
    if (value.type == 3) {
      out.append("hex:");
    } else {
      out.append("hex(");
      char digits[8];
      int n = 0;
      uint32_t type = value.type;
      do {
        digits[n++] = HEX[type & 0xF];
        type >>= 4;
      } while (type != 0);
      while (n > 0) out.push_back(digits[--n]);
      out.append("):");
    }
    bool lineHasBytes = false;
    for (size_t i = 0; i < value.data.size(); ++i) {
      bool last = i + 1 == value.data.size();
      if (lineHasBytes && out.size() - lineStart + 3 > HEX_LINE_WIDTH) {
        out.append("\\\n  ");
        lineStart = out.size() - 2;
      }
      unsigned char byte = static_cast<unsigned char>(value.data[i]);
      out.push_back(HEX[byte >> 4]);
      out.push_back(HEX[byte & 0xF]);
      if (!last) out.push_back(',');
      lineHasBytes = true;
    }
  }
  out.push_back('\n');
}

std::string lowerCase(const std::string& text) {
  std::string out = text;
  for (char& c : out) c = asciiLower(c);
  return out;
}

// Sections and values that repeat merge into the first of their name. The parser finds that one
// through these indexes: searching the document instead would make a big file cost the square of
// its size.
class DocumentIndex {
 public:
  explicit DocumentIndex(RegDocument& document) : m_document(document) {
    for (size_t k = 0; k < document.keys.size(); ++k) {
      m_keys.emplace(lowerCase(document.keys[k].path), k);
      m_values.emplace_back();
      const std::vector<RegValue>& values = document.keys[k].values;
      for (size_t v = 0; v < values.size(); ++v) m_values[k].emplace(lowerCase(values[v].name), v);
    }
  }

  size_t key(const std::string& path) {
    auto found = m_keys.emplace(lowerCase(path), m_document.keys.size());
    if (found.second) {
      m_document.addKey(path);
      m_values.emplace_back();
    }
    return found.first->second;
  }

  void setValue(size_t key, RegValue& value) {
    std::vector<RegValue>& values = m_document.keys[key].values;
    auto found = m_values[key].emplace(lowerCase(value.name), values.size());
    if (found.second) {
      values.push_back(std::move(value));
    } else {
      values[found.first->second].type = value.type;
      values[found.first->second].data = std::move(value.data);
    }
  }

 private:
  RegDocument& m_document;
  std::unordered_map<std::string, size_t> m_keys;
  std::vector<std::unordered_map<std::string, size_t>> m_values;
};

}  // namespace

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && startsWithIgnoringCase(a, b);
}

std::string normalizeKeyPath(const std::string& path) {
  std::string out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) {
      if (!out.empty()) out.push_back('\\');
      out.append(path, start, end - start);
    }
    start = end + 1;
  }
  return out;
}

RegValue* RegKey::findValue(const std::string& name) {
  for (RegValue& value : values)
    if (equalsIgnoringCase(value.name, name)) return &value;
  return nullptr;
}

bool RegKey::setValue(const std::string& name, uint32_t type, const std::string& data) {
  RegValue* value = findValue(name);
  if (!value) {
    values.push_back(RegValue{name, type, data});
    return true;
  }
  if (value->type == type && value->data == data) return false;
  value->type = type;
  value->data = data;
  return true;
}

RegKey* RegDocument::findKey(const std::string& path) {
  for (RegKey& key : keys)
    if (equalsIgnoringCase(key.path, path)) return &key;
  return nullptr;
}

bool RegDocument::keyExists(const std::string& path) const {
  for (const RegKey& key : keys) {
    if (key.path.size() < path.size() || !startsWithIgnoringCase(key.path, path)) continue;
    if (key.path.size() == path.size() || key.path[path.size()] == '\\') return true;
  }
  return false;
}

RegKey& RegDocument::addKey(const std::string& path) {
  keys.push_back(RegKey{path, {}});
  return keys.back();
}

bool parseRegFile(const std::string& text, RegDocument& document) {
  std::string_view all = text;
  if (all.empty() || all.back() != '\n' || all.find('\0') != std::string_view::npos) return false;
  if (all.substr(0, UTF8_BOM.size()) == UTF8_BOM) all.remove_prefix(UTF8_BOM.size());

  LineReader lines(all);
  std::string_view line;
  if (!lines.next(line) || trimRight(line) != REG_FILE_HEADER) return false;

  DocumentIndex index(document);
  const size_t NO_KEY = static_cast<size_t>(-1);
  size_t current = NO_KEY;
  while (lines.next(line)) {
    line = trimLeft(line);
    if (trimRight(line).empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      std::string_view section = trimRight(line);
      if (section.back() != ']' || section.size() < 3) return false;
      std::string path = normalizeKeyPath(std::string(section.substr(1, section.size() - 2)));
      if (!startsWithIgnoringCase(path, ROOT_PREFIX)) return false;
      current = index.key(path);
      continue;
    }
    if (line[0] != '"' && line[0] != '@') return false;
    RegValue value;
    if (current == NO_KEY || !parseValue(line, lines, value)) return false;
    index.setValue(current, value);
  }
  return true;
}

std::string formatRegFile(const RegDocument& document) {
  std::string out = REG_FILE_HEADER;
  out.append("\n\n");
  for (const RegKey& key : document.keys) {
    out.push_back('[');
    out.append(key.path);
    out.append("]\n");
    for (const RegValue& value : key.values) appendValue(out, value);
    out.push_back('\n');
  }
  return out;
}

}  // namespace platform
