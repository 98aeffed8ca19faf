#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/posix/reg_file.h"
#include "platform/posix/reg_file_encoding.h"
#include "utl/ascii_case.h"

// Reading a registry file's text into a document.
namespace platform {
namespace {

using reg_text::RegFault;

const std::string_view ROOT_PREFIX = "HKEY_";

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

// A value line as read: a value to set, or the name of one to delete ("name"=-).
struct ValueLine {
  RegValue value;
  bool deletion = false;
};

// Reads value lines, and the lines a continued hex list goes on over, saying where a fault is.
class ValueReader {
 public:
  ValueReader(LineReader& lines, RegHeader header) : m_lines(lines), m_header(header) {}

  bool read(std::string_view line, ValueLine& out) {
    RegValue& value = out.value;
    size_t at = 0;
    const char* what = nullptr;
    if (line[0] == '@') {
      at = 1;
    } else if (!parseQuoted(line, at, value.name, what)) {
      return fail(what);
    }
    std::string_view rest = trimLeft(line.substr(at));
    if (rest.empty() || rest[0] != '=') return fail("a value name without = behind it");
    rest = trimLeft(rest.substr(1));

    if (!rest.empty() && rest[0] == '-' && isEndOfValue(rest.substr(1))) {
      out.deletion = true;
      return true;
    }
    if (!rest.empty() && rest[0] == '"') {
      size_t end = 0;
      std::string text;
      if (!parseQuoted(rest, end, text, what)) return fail(what);
      if (!isEndOfValue(rest.substr(end))) return fail("text after a quoted value");
      value.type = REG_TYPE_SZ;
      // The whole text was checked to be UTF-8, so is this part of it.
      wideFromUtf8(text, value.data);
      value.data.append(2, '\0');
      return true;
    }
    if (utl::startsWithIgnoringAsciiCase(rest, "dword:")) {
      uint32_t number = 0;
      if (!parseHexNumber(withoutComment(rest.substr(6)), number)) return fail("a dword that is not 1 to 8 hex digits");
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
          !parseHexNumber(rest.substr(4, close - 4), value.type))
        return fail("a hex type that is not hex(N): with N of 1 to 8 hex digits");
      list = rest.substr(close + 2);
    } else {
      return fail("a value that is neither a quoted text, dword:, hex: nor hex(N):");
    }
    if (!readHexList(list, value.data)) return false;
    if (m_header == RegHeader::Regedit4 && isTextType(value.type)) {
      std::string narrow = std::move(value.data);
      value.data.clear();
      if (!reg_text::wideFromNarrowFileText(narrow, value.data))
        return fail(
            "text-type hex data in neither UTF-8 nor the locale's character set, as a \"REGEDIT4\" file holds it");
    }
    return true;
  }

  const RegFault& fault() const { return m_fault; }

 private:
  // On the line given, else on the line read last.
  bool fail(const char* what, size_t line = 0) {
    m_fault = RegFault{line != 0 ? line : m_lines.number(), what};
    return false;
  }

  // A comma-separated list of bytes in hex, going on over lines that end in a backslash. As regedit
  // does, blank lines and comment lines within it are passed over. A fault in an item is put on the
  // line that holds the item.
  bool readHexList(std::string_view first, std::string& data) {
    std::string joined;
    // Where each line's part starts in `joined`, and the line's number.
    std::vector<std::pair<size_t, size_t>> partLines{{0, m_lines.number()}};
    std::string_view part = withoutComment(first);
    while (!part.empty() && part.back() == '\\') {
      joined.append(part.substr(0, part.size() - 1));
      std::string_view next;
      do {
        if (!m_lines.next(next)) return fail("a hex list that goes on past the end of the file");
        next = trimLeft(next);
      } while (next.empty() || next[0] == ';');
      part = withoutComment(next);
      partLines.emplace_back(joined.size(), m_lines.number());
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
        const size_t at = static_cast<size_t>(list.data() - joined.data()) + start;
        size_t line = 0;
        for (const auto& [partStart, partLine] : partLines)
          if (partStart <= at) line = partLine;
        return fail("a hex list item that is not one byte in hex", line);
      }
      data.push_back(static_cast<char>(byte));
      if (comma == std::string_view::npos) return true;
      start = comma + 1;
    }
  }

  LineReader& m_lines;
  RegHeader m_header;
  RegFault m_fault;
};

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
  KeyTree() { m_nodes.push_back(Node{std::string(), ROOT, NO_SECTION, false}); }

  // The section of the key, made when new; its path is kept as first written.
  size_t section(const std::string& path) {
    size_t node = find(path, true);
    if (m_nodes[node].section == NO_SECTION) {
      m_nodes[node].section = m_sections.size();
      m_sections.push_back(Section{node, RegKey{path}, {}, {}});
    }
    return m_nodes[node].section;
  }

  RegKey& key(size_t section) { return m_sections[section].key; }

  // Regedit will not delete a root key.
  void deleteKey(const std::string& path) {
    size_t node = find(path, false);
    if (node == NOT_FOUND || m_nodes[node].parent == ROOT) return;
    Node& deleted = m_nodes[node];
    m_children.erase(ChildKey{deleted.parent, deleted.name});
    deleted.detached = true;
  }

  // A later value of the same name takes the earlier one's place.
  void setValue(size_t section, RegValue& value) {
    Section& s = m_sections[section];
    auto found = s.valueAt.emplace(lowerCase(value.name), s.values.size());
    if (found.second) {
      s.values.emplace_back(std::move(value));
      return;
    }
    RegValue& earlier = *s.values[found.first->second];
    earlier.type = value.type;
    earlier.data = std::move(value.data);
    earlier.comments += value.comments;
    // The earlier name's letter case stays, so the later line is kept only when it spells it alike.
    earlier.lines = earlier.name == value.name ? std::move(value.lines) : std::string();
  }

  void deleteValue(size_t section, const std::string& name) {
    Section& s = m_sections[section];
    auto found = s.valueAt.find(lowerCase(name));
    if (found == s.valueAt.end()) return;
    s.values[found->second].reset();
    s.valueAt.erase(found);
  }

  // The keys still there, in the order their sections first came.
  void moveInto(std::vector<RegKey>& keys) {
    // A node comes after its parent, so one pass settles which are still in the tree.
    std::vector<bool> alive(m_nodes.size(), true);
    for (size_t n = 1; n < m_nodes.size(); ++n) alive[n] = !m_nodes[n].detached && alive[m_nodes[n].parent];
    for (Section& s : m_sections) {
      if (!alive[s.node]) continue;
      for (std::optional<RegValue>& value : s.values)
        if (value) s.key.values.push_back(std::move(*value));
      keys.push_back(std::move(s.key));
    }
  }

 private:
  static const size_t ROOT = 0;
  static const size_t NOT_FOUND = static_cast<size_t>(-1);
  static const size_t NO_SECTION = static_cast<size_t>(-1);

  struct Node {
    std::string name;  // in lower case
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
  // A key's values in the order they first came; a deleted one leaves its place empty.
  struct Section {
    size_t node;
    RegKey key;
    std::vector<std::optional<RegValue>> values;
    std::unordered_map<std::string, size_t> valueAt;
  };

  // The node of a normalized path; made, with the nodes above it, when `make` says so.
  size_t find(const std::string& path, bool make) {
    size_t node = ROOT;
    size_t start = 0;
    while (start < path.size()) {
      size_t end = path.find('\\', start);
      if (end == std::string::npos) end = path.size();
      ChildKey key{node, lowerCase(std::string_view(path).substr(start, end - start))};
      auto found = m_children.find(key);
      if (found != m_children.end()) {
        node = found->second;
      } else if (!make) {
        return NOT_FOUND;
      } else {
        size_t child = m_nodes.size();
        m_nodes.push_back(Node{key.name, node, NO_SECTION, false});
        m_children.emplace(std::move(key), child);
        node = child;
      }
      start = end + 1;
    }
    return node;
  }

  std::vector<Node> m_nodes;
  std::unordered_map<ChildKey, size_t, ChildKeyHash> m_children;
  std::vector<Section> m_sections;
};

bool parseText(std::string_view text, RegDocument& document, RegFault& fault) {
  LineReader lines(text);
  std::string_view line;
  bool hasHeader = lines.next(line);
  std::string_view header = trimRight(line);
  if (hasHeader && header == REG_FILE_HEADER) {
    document.form.header = RegHeader::Version5;
  } else if (hasHeader && header == REG_FILE_HEADER_REGEDIT4) {
    document.form.header = RegHeader::Regedit4;
  } else {
    fault = RegFault{1, "the first line is neither \"Windows Registry Editor Version 5.00\" nor \"REGEDIT4\""};
    return false;
  }
  document.form.crLf = line.size() < text.size() && text[line.size()] == '\r';

  KeyTree tree;
  // Where the values read go: nowhere yet, nowhere (regedit passes over the values of a key it has
  // just deleted), or the section `current`.
  enum class Place { BeforeFirstSection, DeletedKey, Section } place = Place::BeforeFirstSection;
  size_t current = 0;
  ValueReader values(lines, document.form.header);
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
        fault = RegFault{lines.number(), "a section without its closing ]"};
        return false;
      }
      bool deletion = section[1] == '-';
      std::string path =
          normalizeKeyPath(std::string(section.substr(deletion ? 2 : 1, section.size() - (deletion ? 3 : 2))));
      if (!utl::startsWithIgnoringAsciiCase(path, ROOT_PREFIX)) {
        fault = RegFault{lines.number(), "a section whose key path does not start with a root key (HKEY_...)"};
        return false;
      }
      if (deletion) {
        tree.deleteKey(path);
        place = Place::DeletedKey;
      } else {
        place = Place::Section;
        current = tree.section(path);
        RegKey& key = tree.key(current);
        key.comments += comments;
        if (key.sectionLine.empty()) key.sectionLine.assign(whole).push_back('\n');
      }
      comments.clear();
      continue;
    }
    if (line[0] != '"' && line[0] != '@') {
      fault = RegFault{lines.number(), "a line that is neither a section nor a value"};
      return false;
    }
    if (place == Place::BeforeFirstSection) {
      fault = RegFault{lines.number(), "a value before the first section"};
      return false;
    }
    ValueLine read;
    lines.record(whole);
    if (!values.read(line, read)) {
      fault = values.fault();
      return false;
    }
    read.value.lines = lines.recorded();
    read.value.comments = std::move(comments);
    comments.clear();
    if (place == Place::DeletedKey) continue;
    if (read.deletion) {
      tree.deleteValue(current, read.value.name);
    } else {
      tree.setValue(current, read.value);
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

}  // namespace

bool parseRegFile(const std::string& content, RegDocument& document, RegFileError* error) {
  document = RegDocument();
  RegEncoding encoding = RegEncoding::Utf8;
  std::string text;
  RegFault fault;
  const bool read = reg_text::decodeRegFile(content, encoding, text, fault) && parseText(text, document, fault);
  if (!read) {
    document = RegDocument();
    if (error) *error = RegFileError{fault.line, fault.what};
    return false;
  }
  document.form.encoding = encoding;
  return true;
}

}  // namespace platform
