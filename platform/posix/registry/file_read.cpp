// Reading a registry file's text into a document.
#include "platform/posix/registry/file_read.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/ascii_case.h"
#include "platform/posix/registry/file_encoding.h"

namespace platform {
namespace {

// The root keys a section may name, in full: Windows' importer takes no short name ("HKLM"), and
// a section that gives one is refused as one of a root it does not know.
const char* const ROOT_NAMES[] = {"HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER", "HKEY_CLASSES_ROOT", "HKEY_USERS",
                                  "HKEY_CURRENT_CONFIG"};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = base::asciiLower(c);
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

  // A line ends in CR LF, LF or a lone CR, as the importer takes them.
  bool next(std::string_view& line) {
    if (m_position >= m_text.size()) return false;
    size_t end = m_text.find_first_of("\r\n", m_position);
    if (end == std::string_view::npos) end = m_text.size();
    line = m_text.substr(m_position, end - m_position);
    m_lineEnd = m_text.substr(end, end + 1 < m_text.size() && m_text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    m_position = end + m_lineEnd.size();
    ++m_number;
    if (m_recording) m_recorded.append(line).push_back('\n');
    return true;
  }

  size_t number() const { return m_number; }
  // The text not handed out yet.
  std::string_view rest() const { return m_text.substr(m_position); }
  // What ended the line handed out last: empty at the end of the text.
  std::string_view lineEnd() const { return m_lineEnd; }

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
  std::string_view m_lineEnd;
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
        case '0':
          fault = "\\0 in a quoted text, which the importer drops the value for (write the value as hex(1):)";
          return false;
        default:
          // The importer drops the backslash and complains.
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

// One byte of a hex list as the importer reads it: blanks, an optional 0x, hex digits worth at
// most ff, and nothing behind them.
bool parseHexByte(std::string_view item, char& byte) {
  item = trimLeft(item);
  if (item.size() > 2 && item[0] == '0' && (item[1] == 'x' || item[1] == 'X')) item.remove_prefix(2);
  if (item.empty()) return false;
  uint32_t value = 0;
  for (char c : item) {
    const int d = hexDigit(c);
    if (d < 0) return false;
    value = value * 16 + static_cast<uint32_t>(d);
    if (value > 0xFF) return false;
  }
  byte = static_cast<char>(value);
  return true;
}

// Reads value lines, and the lines a continued hex list goes on over, saying where a fault is.
class ValueReader {
 public:
  ValueReader(LineReader& lines, RegEncoding encoding) : m_lines(lines), m_encoding(encoding) {}

  bool read(std::string_view line, ValueLine& out) {
    m_ranOut = false;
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
      value.type = REGISTRY_SZ;
      // The whole text was checked to be UTF-8, so is this part of it.
      wideFromUtf8(text, value.data);
      value.data.append(2, '\0');
      return true;
    }
    // The importer knows the type words in small letters only.
    if (rest.substr(0, 6) == "dword:") {
      uint32_t number = 0;
      if (!parseHexNumber(trimLeft(withoutComment(rest.substr(6))), number))
        return fail("a dword that is not 1 to 8 hex digits");
      value.type = REGISTRY_DWORD;
      for (int i = 0; i < 4; ++i) value.data.push_back(static_cast<char>((number >> (8 * i)) & 0xFF));
      return true;
    }
    std::string_view list;
    if (rest.substr(0, 4) == "hex:") {
      value.type = REGISTRY_BINARY;
      list = rest.substr(4);
    } else if (rest.substr(0, 4) == "hex(") {
      size_t close = rest.find(')');
      if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':' ||
          !parseHexNumber(rest.substr(4, close - 4), value.type))
        return fail("a hex type that is not hex(N): with N of 1 to 8 hex digits");
      list = rest.substr(close + 2);
    } else {
      return fail("a value that is neither a quoted text, dword:, hex: nor hex(N):");
    }
    if (!readHexList(list, value.data)) return false;
    if (isTextType(value.type)) {
      if (holdsNarrowText(m_encoding)) {
        std::string narrow = std::move(value.data);
        value.data.clear();
        if (!reg_text::wideFromNarrowFileText(narrow, value.data))
          return fail("text-type hex data in neither UTF-8 nor the locale's character set");
      } else if (value.data.size() % 2 != 0) {
        return fail("text-type hex data of an odd number of bytes in a UTF-16 file");
      }
      closeText(value.type, value.data);
    }
    return true;
  }

  const RegFault& fault() const { return m_fault; }

  // Whether the last value's hex list went on up to the end of the file. Written back as it stood,
  // its lines would take whatever follows them for more of the list.
  bool ranOut() const { return m_ranOut; }

 private:
  bool fail(const char* what) {
    m_fault = RegFault{m_lines.number(), what};
    return false;
  }

  // A comma-separated list of bytes in hex, going on over lines whose part ends in a comma and a
  // backslash; blank lines and ';' comment lines within it are passed over. The list may end in a
  // comma, and the file may end where it would go on. Anything else makes the importer drop the
  // value: a fault, on the line that holds it.
  bool readHexList(std::string_view part, std::string& data) {
    bool first = true;
    while (true) {
      part = withoutComment(part);
      const bool goesOn = !part.empty() && part.back() == '\\';
      if (goesOn) {
        part = trimRight(part.substr(0, part.size() - 1));
        if ((!first || !part.empty()) && (part.empty() || part.back() != ','))
          return fail("a hex list going on over a line break without a comma before the backslash");
      }
      size_t start = 0;
      while (start < part.size()) {
        size_t comma = part.find(',', start);
        if (comma == std::string_view::npos) comma = part.size();
        char byte = 0;
        if (!parseHexByte(part.substr(start, comma - start), byte))
          return fail("a hex list item that is not one byte in hex, right before its comma");
        data.push_back(byte);
        start = comma + 1;
      }
      if (!goesOn) return true;
      std::string_view next;
      do {
        if (!m_lines.next(next)) return m_ranOut = true;
        next = trimLeft(next);
      } while (next.empty() || next[0] == ';');
      part = next;
      first = false;
    }
  }

  LineReader& m_lines;
  RegEncoding m_encoding;
  RegFault m_fault;
  bool m_ranOut = false;
};

// How many lines up to the next section start like a value: as many values at most as a section
// has that `text` goes on with.
size_t valueLinesAhead(std::string_view text) {
  LineReader lines(text);
  size_t count = 0;
  for (std::string_view line; lines.next(line);) {
    line = trimLeft(line);
    if (!line.empty() && line[0] == '[') break;
    if (!line.empty() && (line[0] == '"' || line[0] == '@')) ++count;
  }
  return count;
}

std::string lowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = base::asciiLower(c);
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

  // Room for `count` more values in the section's key, so that its values are not moved again
  // and again as they come. Lines may name one value many times over, so a longer section only
  // gets the room of a large key, and its vector grows from there as it must.
  void expectValues(size_t section, size_t count) {
    const size_t MOST_EXPECTED = 256;
    std::vector<RegValue>& values = m_sections[section].key.values;
    values.reserve(values.size() + std::min(count, MOST_EXPECTED));
  }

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
    std::vector<RegValue>& values = s.key.values;
    auto found = s.valueAt.emplace(lowerCase(value.name), values.size());
    if (found.second) {
      values.push_back(std::move(value));
      s.deleted.push_back(false);
      return;
    }
    RegValue& earlier = values[found.first->second];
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
    s.key.values[found->second] = RegValue();
    s.deleted[found->second] = true;
    s.valueAt.erase(found);
  }

  // The keys still there, in the order their sections first came.
  void moveInto(std::vector<RegKey>& keys) {
    // A node comes after its parent, so one pass settles which are still in the tree.
    std::vector<bool> alive(m_nodes.size(), true);
    for (size_t n = 1; n < m_nodes.size(); ++n) alive[n] = !m_nodes[n].detached && alive[m_nodes[n].parent];
    for (Section& s : m_sections) {
      if (!alive[s.node]) continue;
      std::vector<RegValue>& values = s.key.values;
      size_t kept = 0;
      for (size_t i = 0; i < values.size(); ++i) {
        if (s.deleted[i]) continue;
        if (kept != i) values[kept] = std::move(values[i]);
        ++kept;
      }
      values.erase(values.begin() + static_cast<std::ptrdiff_t>(kept), values.end());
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
  // A key as its sections build it up: its values in the order they first came, where a deleted
  // one leaves its place empty until the key is done.
  struct Section {
    size_t node;
    RegKey key;
    std::vector<bool> deleted;  // for each place in the key's values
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

// The normalized path of a section; false when it starts with no root key's name.
bool rootedKeyPath(std::string_view section, std::string& path) {
  path = normalizeKeyPath(std::string(section));
  const std::string_view root = std::string_view(path).substr(0, path.find('\\'));
  for (const char* known : ROOT_NAMES)
    if (base::equalsIgnoringAsciiCase(root, known)) return true;
  return false;
}

// The form that the file's first line names; false when it names none.
bool readHeader(LineReader& lines, RegHeader& header) {
  std::string_view line;
  if (!lines.next(line)) return false;
  // Blanks may come before the header, not behind it.
  line = trimLeft(line);
  if (line == REG_FILE_HEADER) {
    header = RegHeader::Version5;
  } else if (line == REG_FILE_HEADER_REGEDIT4) {
    header = RegHeader::Regedit4;
  } else {
    return false;
  }
  return true;
}

bool parseText(std::string_view text, RegDocument& document, RegFault& fault) {
  LineReader lines(text);
  std::string_view line;
  if (!readHeader(lines, document.form.header)) {
    fault = RegFault{1, "the first line is neither \"Windows Registry Editor Version 5.00\" nor \"REGEDIT4\""};
    return false;
  }
  const std::string_view lineEnd = lines.lineEnd();
  document.form.lineEnd = lineEnd == "\r\n" ? RegLineEnd::CrLf : lineEnd == "\r" ? RegLineEnd::Cr : RegLineEnd::Lf;

  KeyTree tree;
  // Where the values read go: nowhere yet, nowhere (regedit passes over the values of a key it has
  // just deleted), or the section `current`.
  enum class Place { BeforeFirstSection, DeletedKey, Section } place = Place::BeforeFirstSection;
  size_t current = 0;
  ValueReader values(lines, document.form.encoding);
  std::string comments;  // since the last item
  // A section met again is kept where it stands, among the comments before the values of its key
  // that follow it. One that no value of its key follows stands for nothing and is dropped: kept
  // before another key's section, it could be read back as the first of its own key.
  struct RepeatedSection {
    size_t at;  // where its line stands among the comments
    size_t length;
    size_t section;
  };
  std::vector<RepeatedSection> repeated;
  auto takeComments = [&](std::optional<size_t> valueSection) {
    std::string kept;
    size_t from = 0;
    for (const RepeatedSection& r : repeated) {
      if (valueSection == r.section) continue;
      kept.append(comments, from, r.at - from);
      from = r.at + r.length;
    }
    kept.append(comments, from, std::string::npos);
    repeated.clear();
    comments.clear();
    return kept;
  };
  while (lines.next(line)) {
    const std::string_view whole = line;
    line = trimLeft(line);
    if (line.empty()) continue;
    if (line[0] == ';' || line[0] == '#') {
      comments.append(whole).push_back('\n');
      continue;
    }
    if (line[0] == '[') {
      // A comment may follow the closing bracket.
      const size_t close = line.rfind(']');
      if (close == std::string_view::npos || close < 2 || !isEndOfValue(line.substr(close + 1))) {
        fault = RegFault{lines.number(), "a section without its closing ]"};
        return false;
      }
      const std::string_view section = line.substr(0, close + 1);
      bool deletion = section[1] == '-';
      std::string path;
      if (!rootedKeyPath(section.substr(deletion ? 2 : 1, section.size() - (deletion ? 3 : 2)), path)) {
        fault = RegFault{lines.number(), "a section whose key path does not start with a root key (HKEY_...)"};
        return false;
      }
      if (deletion) {
        tree.deleteKey(path);
        place = Place::DeletedKey;
      } else {
        place = Place::Section;
        current = tree.section(path);
        tree.expectValues(current, valueLinesAhead(lines.rest()));
        RegKey& key = tree.key(current);
        if (!key.sectionLine.empty()) {
          repeated.push_back(RepeatedSection{comments.size(), whole.size() + 1, current});
          comments.append(whole).push_back('\n');
          continue;
        }
        key.comments += takeComments(std::nullopt);
        key.sectionLine.assign(whole).push_back('\n');
        continue;
      }
      takeComments(std::nullopt);
      continue;
    }
    if (line[0] != '"' && line[0] != '@') {
      fault = RegFault{lines.number(), "a line that is neither a section, a value nor a comment"};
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
    if (values.ranOut()) read.value.lines.clear();
    read.value.comments = takeComments(current);
    if (place == Place::DeletedKey) continue;
    if (read.deletion) {
      tree.deleteValue(current, read.value.name);
    } else {
      tree.setValue(current, read.value);
    }
  }
  tree.moveInto(document.keys);
  if (document.keys.empty()) {
    document.comments += takeComments(std::nullopt);
  } else {
    document.keys.back().closingComments = takeComments(std::nullopt);
  }
  return true;
}

}  // namespace

bool parseRegFile(const std::string& content, RegDocument& document, RegFault* error) {
  document = RegDocument();
  std::string text;
  RegFault fault;
  const bool read =
      reg_text::decodeRegFile(content, document.form.encoding, text, fault) && parseText(text, document, fault);
  document.linesEncoding = document.form.encoding;
  if (!read) {
    document = RegDocument();
    if (error) *error = std::move(fault);
  }
  return read;
}

}  // namespace platform
