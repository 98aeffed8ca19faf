#include "platform/posix/reg_file.h"

#include <cstring>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/code_page.h"
#include "utl/ascii_case.h"
#include "utl/unicode.h"

namespace platform {

const char* const REG_FILE_HEADER = "Windows Registry Editor Version 5.00";
const char* const REG_FILE_HEADER_REGEDIT4 = "REGEDIT4";

namespace {

const std::string_view UTF8_BOM = "\xEF\xBB\xBF";
const std::string_view UTF16_BOM = "\xFF\xFE";
const std::string_view UTF16_BIG_ENDIAN_BOM = "\xFE\xFF";
const std::string_view ROOT_PREFIX = "HKEY_";
const size_t HEX_WRAP_COLUMN = 77;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = utl::asciiLower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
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

// What follows a value may be a comment.
bool isEndOfValue(std::string_view rest) {
  rest = trimLeft(rest);
  return rest.empty() || rest[0] == ';';
}

std::string_view withoutComment(std::string_view s) { return trimRight(s.substr(0, s.find(';'))); }

// --- UTF-8 and UTF-16 ---

// The files carry a lone surrogate, as the registry holds whatever units it is given.
const utl::LoneSurrogates SURROGATES = utl::LoneSurrogates::Carried;

void appendUnit(std::string& wide, uint32_t unit) {
  wide.push_back(static_cast<char>(unit & 0xFF));
  wide.push_back(static_cast<char>(unit >> 8));
}

void appendWide(std::string& wide, uint32_t code) {
  utl::putUtf16(code, [&](uint32_t unit) { appendUnit(wide, unit); });
}

uint32_t unitAt(std::string_view wide, size_t at) {
  return static_cast<unsigned char>(wide[at]) | static_cast<uint32_t>(static_cast<unsigned char>(wide[at + 1])) << 8;
}

// The character whose units start at byte `at`; `at` moves behind them.
uint32_t nextWideCharacter(std::string_view wide, size_t& at) {
  const uint32_t unit = unitAt(wide, at);
  at += 2;
  bool pair = false;
  const uint32_t code = utl::utf16Character(unit, wide.size() - at >= 2 ? unitAt(wide, at) : 0, pair, SURROGATES);
  if (pair) at += 2;
  return code;
}

// UTF-16LE for text this file made itself; a byte that is not UTF-8 becomes U+FFFD.
std::string wideOfOwnText(std::string_view text) {
  std::string wide;
  wide.reserve(text.size() * 2);
  for (size_t at = 0; at < text.size();) {
    uint32_t code = 0;
    utl::decodeUtf8(text, at, code, SURROGATES);
    appendWide(wide, code);
  }
  return wide;
}

// --- The locale's character set ---

// UTF-16LE bytes of text in the locale's character set; false when it holds a byte the set has not.
bool wideFromLocale(std::string_view text, std::string& wide) {
  if (text.empty()) return true;
  if (text.size() > UINT32_MAX) return false;
  const uint32_t length = static_cast<uint32_t>(text.size());
  uint32_t error = 0;
  uint32_t units = codePage().narrowToWide(text.data(), length, nullptr, 0, error);
  if (units == 0) return false;
  std::vector<UTL_WChar> buffer(units);
  units = codePage().narrowToWide(text.data(), length, buffer.data(), units, error);
  for (uint32_t i = 0; i < units; ++i) {
    // What the code page could not read comes back as U+FFFD.
    if (buffer[i] == utl::REPLACEMENT_CHARACTER) return false;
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
  uint32_t bytes = codePage().wideToNarrow(units.data(), count, nullptr, 0, error);
  if (bytes == 0) return false;
  narrow.resize(bytes);
  narrow.resize(codePage().wideToNarrow(units.data(), count, &narrow[0], bytes, error));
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

// --- Reading ---

// Hands out the lines of a text without their line ends, counting them.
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
    ++m_number;
    if (m_recording) m_recorded.append(line).push_back('\n');
    return true;
  }

  size_t number() const { return m_number; }

  // The lines handed out from now on, each ending in '\n', starting with `line`.
  void record(std::string_view line) {
    m_recording = true;
    m_recorded.assign(line).push_back('\n');
  }
  std::string recorded() {
    m_recording = false;
    return std::move(m_recorded);
  }

 private:
  std::string_view m_text;
  size_t m_position = 0;
  size_t m_number = 0;
  bool m_recording = false;
  std::string m_recorded;
};

size_t lineOf(std::string_view text, size_t at) {
  size_t line = 1;
  for (size_t i = 0; i < at; ++i)
    if (text[i] == '\n') ++line;
  return line;
}

struct Fault {
  size_t line = 0;
  const char* what = nullptr;
};

// Checks that a UTF-8 text holds nothing a registry file cannot: a NUL, a byte that is not UTF-8.
bool checkUtf8(std::string_view text, Fault& fault) {
  for (size_t at = 0; at < text.size();) {
    if (text[at] == '\0') {
      fault = Fault{lineOf(text, at), "a NUL character"};
      return false;
    }
    const size_t start = at;
    uint32_t code = 0;
    if (!utl::decodeUtf8(text, at, code, SURROGATES)) {
      fault = Fault{lineOf(text, start), "text that is not UTF-8"};
      return false;
    }
  }
  return true;
}

bool utf8FromUtf16File(std::string_view wide, std::string& text, Fault& fault) {
  text.reserve(wide.size() / 2 + wide.size() / 8);
  size_t at = 0;
  while (wide.size() - at >= 2) {
    uint32_t code = nextWideCharacter(wide, at);
    if (code == 0) {
      fault = Fault{lineOf(text, text.size()), "a NUL character"};
      return false;
    }
    utl::appendUtf8(text, code);
  }
  if (at != wide.size()) {
    fault = Fault{lineOf(text, text.size()), "the file ends inside a UTF-16 character"};
    return false;
  }
  return true;
}

// A double-quoted text with \\, \", \n and \r escapes, starting at `at`; `at` ends behind the
// closing quote. Wine's regedit writes line breaks in texts as \n and \r.
bool parseQuoted(std::string_view line, size_t& at, std::string& out, const char*& fault) {
  if (at >= line.size() || line[at] != '"') {
    fault = "a line that is neither a section nor a value";
    return false;
  }
  for (size_t i = at + 1; i < line.size(); ++i) {
    char c = line[i];
    if (c == '"') {
      at = i + 1;
      return true;
    }
    if (c == '\\') {
      if (++i >= line.size()) break;
      switch (line[i]) {
        case '\\':
          c = '\\';
          break;
        case '"':
          c = '"';
          break;
        case 'n':
          c = '\n';
          break;
        case 'r':
          c = '\r';
          break;
        default:
          fault = "a backslash that escapes nothing in a quoted text (write \\\\ for one backslash)";
          return false;
      }
    }
    out.push_back(c);
  }
  fault = "a quoted text without its closing quote";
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

// A comma-separated list of bytes in hex, going on over lines that end in a backslash. As regedit
// does, blank lines and comment lines within it are passed over.
// A fault in an item is put on the line that holds the item.
bool parseHexList(std::string_view first, LineReader& lines, std::string& data, const char*& fault, size_t& faultLine) {
  std::string joined;
  // Where each line's part starts in `joined`, and the line's number.
  std::vector<std::pair<size_t, size_t>> partLines{{0, lines.number()}};
  std::string_view part = withoutComment(first);
  while (!part.empty() && part.back() == '\\') {
    joined.append(part.substr(0, part.size() - 1));
    std::string_view next;
    do {
      if (!lines.next(next)) {
        fault = "a hex list that goes on past the end of the file";
        return false;
      }
      next = trimLeft(next);
    } while (next.empty() || next[0] == ';');
    part = withoutComment(next);
    partLines.emplace_back(joined.size(), lines.number());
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
    if (item.size() > 2 || !parseHexNumber(item, byte)) {
      fault = "a hex list item that is not one byte in hex";
      const size_t at = static_cast<size_t>(list.data() - joined.data()) + start;
      for (const auto& [partStart, line] : partLines)
        if (partStart <= at) faultLine = line;
      return false;
    }
    data.push_back(static_cast<char>(byte));
    if (comma == std::string_view::npos) return true;
    start = comma + 1;
  }
}

enum class ValueAction { Set, Delete };

bool parseValue(std::string_view line, LineReader& lines, RegHeader header, RegValue& value, ValueAction& action,
                const char*& fault, size_t& faultLine) {
  size_t at = 0;
  if (line[0] == '@') {
    at = 1;
  } else if (!parseQuoted(line, at, value.name, fault)) {
    return false;
  }
  std::string_view rest = trimLeft(line.substr(at));
  if (rest.empty() || rest[0] != '=') {
    fault = "a value name without = behind it";
    return false;
  }
  rest = trimLeft(rest.substr(1));
  action = ValueAction::Set;

  if (!rest.empty() && rest[0] == '-' && isEndOfValue(rest.substr(1))) {
    action = ValueAction::Delete;
    return true;
  }
  if (!rest.empty() && rest[0] == '"') {
    size_t end = 0;
    std::string text;
    if (!parseQuoted(rest, end, text, fault)) return false;
    if (!isEndOfValue(rest.substr(end))) {
      fault = "text after a quoted value";
      return false;
    }
    value.type = REG_TYPE_SZ;
    // The whole file was checked to be UTF-8, so is this part of it.
    wideFromUtf8(text, value.data);
    value.data.append(2, '\0');
    return true;
  }
  if (utl::startsWithIgnoringAsciiCase(rest, "dword:")) {
    uint32_t number = 0;
    if (!parseHexNumber(withoutComment(rest.substr(6)), number)) {
      fault = "a dword that is not 1 to 8 hex digits";
      return false;
    }
    value.type = REG_TYPE_DWORD;
    for (int i = 0; i < 4; ++i) value.data.push_back(static_cast<char>((number >> (8 * i)) & 0xFF));
    return true;
  }
  std::string_view list;
  if (utl::startsWithIgnoringAsciiCase(rest, "hex:")) {
    value.type = REG_TYPE_BINARY;
    list = rest.substr(4);
  } else if (utl::startsWithIgnoringAsciiCase(rest, "hex(")) {
    size_t close = rest.find(')');
    if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':' ||
        !parseHexNumber(rest.substr(4, close - 4), value.type)) {
      fault = "a hex type that is not hex(N): with N of 1 to 8 hex digits";
      return false;
    }
    list = rest.substr(close + 2);
  } else {
    fault = "a value that is neither a quoted text, dword:, hex: nor hex(N):";
    return false;
  }
  if (!parseHexList(list, lines, value.data, fault, faultLine)) return false;
  if (header == RegHeader::Regedit4 && isTextType(value.type)) {
    std::string narrow = std::move(value.data);
    value.data.clear();
    if (!wideFromNarrowFileText(narrow, value.data)) {
      fault = "text-type hex data in neither UTF-8 nor the locale's character set, as a \"REGEDIT4\" file holds it";
      return false;
    }
  }
  return true;
}

std::string lowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = utl::asciiLower(c);
  return out;
}

// The keys as the file builds them up: a tree of key names, so that deleting a key with everything
// below it costs no more than naming it, and each section finds its key, and each value its place,
// through an index. Searching the document instead would make a big file cost the square of its size.
class KeyTree {
 public:
  static const size_t NONE = static_cast<size_t>(-1);

  KeyTree() { m_nodes.push_back(Node{NONE, NONE, false}); }

  // The section of the key, made when new; its path is kept as first written.
  size_t section(const std::string& path) {
    size_t node = find(path, true);
    if (m_nodes[node].section == NONE) {
      m_nodes[node].section = m_sections.size();
      m_sections.push_back(Section{node, RegKey{path}, {}, {}});
    }
    return m_nodes[node].section;
  }

  // Regedit will not delete a root key.
  void deleteKey(const std::string& path) {
    size_t node = find(path, false);
    if (node == NONE || m_nodes[node].parent == 0) return;
    Node& deleted = m_nodes[node];
    m_children.erase(ChildKey{deleted.parent, m_names[node]});
    deleted.detached = true;
  }

  void setValue(size_t section, RegValue& value) {
    Section& s = m_sections[section];
    auto found = s.valueAt.emplace(lowerCase(value.name), s.key.values.size());
    if (found.second) {
      s.key.values.push_back(std::move(value));
      s.removed.push_back(false);
    } else {
      RegValue& earlier = s.key.values[found.first->second];
      earlier.type = value.type;
      earlier.data = std::move(value.data);
      earlier.comments += value.comments;
      earlier.lines = std::move(value.lines);
    }
  }

  RegKey& key(size_t section) { return m_sections[section].key; }

  void deleteValue(size_t section, const std::string& name) {
    Section& s = m_sections[section];
    auto found = s.valueAt.find(lowerCase(name));
    if (found == s.valueAt.end()) return;
    s.removed[found->second] = true;
    s.valueAt.erase(found);
  }

  // The keys still there, in the order their sections first came.
  void moveInto(std::vector<RegKey>& keys) {
    // A node comes after its parent, so one pass settles which are still in the tree.
    std::vector<bool> alive(m_nodes.size(), true);
    for (size_t n = 1; n < m_nodes.size(); ++n) alive[n] = !m_nodes[n].detached && alive[m_nodes[n].parent];
    for (Section& s : m_sections) {
      if (!alive[s.node]) continue;
      std::vector<RegValue> values = std::move(s.key.values);
      RegKey key = std::move(s.key);
      key.values.clear();
      for (size_t v = 0; v < values.size(); ++v)
        if (!s.removed[v]) key.values.push_back(std::move(values[v]));
      keys.push_back(std::move(key));
    }
  }

 private:
  struct Node {
    size_t parent;
    size_t section;
    bool detached;
  };
  struct ChildKey {
    size_t parent;
    std::string name;  // in lower case
    bool operator==(const ChildKey& other) const { return parent == other.parent && name == other.name; }
  };
  struct ChildKeyHash {
    size_t operator()(const ChildKey& key) const {
      return std::hash<std::string>()(key.name) ^ (key.parent * 0x9E3779B97F4A7C15ull);
    }
  };
  struct Section {
    size_t node;
    RegKey key;
    std::unordered_map<std::string, size_t> valueAt;
    std::vector<bool> removed;
  };

  // The node of a normalized path; made, with the nodes above it, when `make` says so.
  size_t find(const std::string& path, bool make) {
    size_t node = 0;
    size_t start = 0;
    while (start < path.size()) {
      size_t end = path.find('\\', start);
      if (end == std::string::npos) end = path.size();
      ChildKey key{node, lowerCase(std::string_view(path).substr(start, end - start))};
      auto found = m_children.find(key);
      if (found != m_children.end()) {
        node = found->second;
      } else if (!make) {
        return NONE;
      } else {
        size_t child = m_nodes.size();
        m_nodes.push_back(Node{node, NONE, false});
        m_names.push_back(key.name);
        m_children.emplace(std::move(key), child);
        node = child;
      }
      start = end + 1;
    }
    return node;
  }

  std::vector<Node> m_nodes;
  std::vector<std::string> m_names{std::string()};
  std::unordered_map<ChildKey, size_t, ChildKeyHash> m_children;
  std::vector<Section> m_sections;
};

bool parseText(std::string_view text, RegDocument& document, Fault& fault) {
  LineReader lines(text);
  std::string_view line;
  bool hasHeader = lines.next(line);
  std::string_view header = trimRight(line);
  if (hasHeader && header == REG_FILE_HEADER) {
    document.form.header = RegHeader::Version5;
  } else if (hasHeader && header == REG_FILE_HEADER_REGEDIT4) {
    document.form.header = RegHeader::Regedit4;
  } else {
    fault = Fault{1, "the first line is neither \"Windows Registry Editor Version 5.00\" nor \"REGEDIT4\""};
    return false;
  }
  document.form.crLf = line.size() < text.size() && text[line.size()] == '\r';

  KeyTree tree;
  const size_t NO_KEY = KeyTree::NONE;
  const size_t DELETED_KEY = NO_KEY - 1;
  size_t current = NO_KEY;
  const char* what = nullptr;
  std::string comments;  // since the last item
  while (lines.next(line)) {
    const std::string_view whole = line;
    line = trimLeft(line);
    if (line.empty()) continue;
    if (line[0] == ';') {
      comments.append(whole).push_back('\n');
      continue;
    }
    if (line[0] == '[') {
      std::string_view section = trimRight(line);
      if (section.back() != ']' || section.size() < 3) {
        fault = Fault{lines.number(), "a section without its closing ]"};
        return false;
      }
      bool deletion = section[1] == '-';
      std::string path =
          normalizeKeyPath(std::string(section.substr(deletion ? 2 : 1, section.size() - (deletion ? 3 : 2))));
      if (!utl::startsWithIgnoringAsciiCase(path, ROOT_PREFIX)) {
        fault = Fault{lines.number(), "a section whose key path does not start with a root key (HKEY_...)"};
        return false;
      }
      if (deletion) {
        tree.deleteKey(path);
        current = DELETED_KEY;
      } else {
        current = tree.section(path);
        RegKey& key = tree.key(current);
        key.comments += comments;
        if (key.sectionLine.empty()) key.sectionLine.assign(whole).push_back('\n');
      }
      comments.clear();
      continue;
    }
    if (line[0] != '"' && line[0] != '@') {
      fault = Fault{lines.number(), "a line that is neither a section nor a value"};
      return false;
    }
    if (current == NO_KEY) {
      fault = Fault{lines.number(), "a value before the first section"};
      return false;
    }
    RegValue value;
    ValueAction action = ValueAction::Set;
    size_t faultLine = 0;
    lines.record(whole);
    if (!parseValue(line, lines, document.form.header, value, action, what, faultLine)) {
      fault = Fault{faultLine != 0 ? faultLine : lines.number(), what};
      return false;
    }
    value.lines = lines.recorded();
    value.comments = std::move(comments);
    comments.clear();
    // Regedit passes over the values of a key it has just deleted.
    if (current == DELETED_KEY) continue;
    if (action == ValueAction::Delete) {
      tree.deleteValue(current, value.name);
    } else {
      tree.setValue(current, value);
    }
  }
  tree.moveInto(document.keys);
  if (document.keys.empty()) {
    document.comments += comments;
  } else {
    document.keys.back().closingComments = std::move(comments);
  }
  return true;
}

// --- Writing ---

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
  if (value.type != REG_TYPE_SZ || data.size() < 2 || data.size() % 2 != 0) return false;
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

// `recoded` tells that the file goes out in another character set than it was read in, which the
// narrow hex bytes of its kept lines would not follow.
void appendValue(std::string& out, const RegValue& value, const RegFileForm& form, std::string_view lineEnd,
                 bool recoded) {
  static const char HEX[] = "0123456789abcdef";
  appendLines(out, value.comments, lineEnd);
  const bool narrowHex = form.header == RegHeader::Regedit4 && isTextType(value.type) && !writableAsText(value);
  if (!value.lines.empty() && !(recoded && narrowHex)) {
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
  } else if (value.type == REG_TYPE_DWORD && value.data.size() == 4) {
    out.append("dword:");
    for (int i = 3; i >= 0; --i) {
      unsigned char byte = static_cast<unsigned char>(value.data[static_cast<size_t>(i)]);
      out.push_back(HEX[byte >> 4]);
      out.push_back(HEX[byte & 0xF]);
    }
  } else {
    if (value.type == REG_TYPE_BINARY) {
      out.append("hex:");
    } else {
      appendHexType(out, value.type);
    }
    const bool narrow = form.header == RegHeader::Regedit4 && isTextType(value.type);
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

}  // namespace

bool wideFromUtf8(std::string_view text, std::string& wide) {
  wide.reserve(wide.size() + text.size() * 2);
  for (size_t at = 0; at < text.size();) {
    uint32_t code = 0;
    if (!utl::decodeUtf8(text, at, code, SURROGATES)) return false;
    appendWide(wide, code);
  }
  return true;
}

std::string utf8FromWide(std::string_view wide) {
  std::string text;
  text.reserve(wide.size() / 2);
  size_t at = 0;
  while (wide.size() - at >= 2) utl::appendUtf8(text, nextWideCharacter(wide, at));
  return text;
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
    if (utl::equalsIgnoringAsciiCase(value.name, name)) return &value;
  return nullptr;
}

bool RegKey::setValue(const std::string& name, uint32_t type, const std::string& data) {
  RegValue* value = findValue(name);
  if (!value) {
    values.push_back(RegValue{name, type, data});
    return true;
  }
  // Returning before the lines are cleared lets an unchanged value keep its layout.
  if (value->type == type && value->data == data) return false;
  value->type = type;
  value->data = data;
  value->lines.clear();
  return true;
}

RegKey* RegDocument::findKey(const std::string& path) {
  for (RegKey& key : keys)
    if (utl::equalsIgnoringAsciiCase(key.path, path)) return &key;
  return nullptr;
}

bool RegDocument::keyExists(const std::string& path) const {
  for (const RegKey& key : keys) {
    if (key.path.size() < path.size() || !utl::startsWithIgnoringAsciiCase(key.path, path)) continue;
    if (key.path.size() == path.size() || key.path[path.size()] == '\\') return true;
  }
  return false;
}

// Does not look for an existing key, so call findKey first to avoid a duplicate.
RegKey& RegDocument::addKey(const std::string& path) {
  keys.push_back(RegKey{path});
  return keys.back();
}

bool parseRegFile(const std::string& content, RegDocument& document, RegFileError* error) {
  document = RegDocument();
  std::string_view all = content;
  std::string decoded;
  Fault fault;
  bool read = false;
  if (all.substr(0, UTF16_BOM.size()) == UTF16_BOM) {
    document.form.encoding = RegEncoding::Utf16;
    read = utf8FromUtf16File(all.substr(UTF16_BOM.size()), decoded, fault) && parseText(decoded, document, fault);
  } else if (all.substr(0, UTF16_BIG_ENDIAN_BOM.size()) == UTF16_BIG_ENDIAN_BOM) {
    fault = Fault{1, "UTF-16 big-endian, which regedit does not read either (save it as UTF-16LE or UTF-8)"};
  } else if (all.size() >= 2 && all[0] != '\0' && all[1] == '\0') {
    fault = Fault{1, "UTF-16 without its byte order mark, which regedit does not read either"};
  } else {
    if (all.substr(0, UTF8_BOM.size()) == UTF8_BOM) {
      document.form.encoding = RegEncoding::Utf8WithBom;
      all.remove_prefix(UTF8_BOM.size());
    }
    read = checkUtf8(all, fault) && parseText(all, document, fault);
    // Regedit writes a "REGEDIT4" file in the ANSI code page, which is the locale's character set here.
    const bool regedit4 = all.substr(0, std::strlen(REG_FILE_HEADER_REGEDIT4)) == REG_FILE_HEADER_REGEDIT4;
    if (!read && regedit4 && document.form.encoding == RegEncoding::Utf8 &&
        fault.what == std::string_view("text that is not UTF-8")) {
      std::string wide;
      if (wideFromLocale(all, wide)) {
        decoded = utf8FromWide(wide);
        document = RegDocument();
        read = checkUtf8(decoded, fault) && parseText(decoded, document, fault);
        document.form.encoding = RegEncoding::LocaleCharset;
      } else {
        fault.what = "text in neither UTF-8 nor the locale's character set";
      }
    }
  }
  if (!read) {
    document = RegDocument();
    if (error) *error = RegFileError{fault.line, fault.what};
  }
  return read;
}

namespace {

std::string formatIn(const RegDocument& document, const RegFileForm& form) {
  const bool recoded = form.encoding != document.form.encoding;
  const std::string_view lineEnd = form.crLf ? "\r\n" : "\n";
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
  switch (form.encoding) {
    case RegEncoding::Utf8:
      return out;
    case RegEncoding::Utf8WithBom:
      return std::string(UTF8_BOM) + out;
    case RegEncoding::Utf16:
      return std::string(UTF16_BOM) + wideOfOwnText(out);
    case RegEncoding::LocaleCharset:
      break;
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
  if (document.form.encoding != RegEncoding::LocaleCharset) return formatIn(document, document.form);
  RegFileForm form = document.form;
  if (!narrowInLocale(document)) {
    form.encoding = RegEncoding::Utf8;
    return formatIn(document, form);
  }
  std::string narrow;
  localeFromWide(wideOfOwnText(formatIn(document, form)), narrow);
  return narrow;
}

}  // namespace platform
