// The document a registry file is read into and written from.
// Reading, writing and the files' encodings each have a file of their own.
#include "platform/posix/registry/file_format.h"

#include "base/ascii_case.h"

namespace platform {

// Looks up and edits a document's keys and values by linear search, ignoring the case of ASCII
// letters only. Paths are compared as given, so one with doubled or trailing backslashes must go
// through normalizeKeyPath first to match. Pointers and references handed out lead into the
// document's vectors and can dangle once those grow.
const char* const REG_FILE_HEADER = "Windows Registry Editor Version 5.00";
const char* const REG_FILE_HEADER_REGEDIT4 = "REGEDIT4";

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

void closeText(uint32_t type, std::string& data) {
  const size_t size = data.size();
  // Empty data stays empty, and an odd byte count has no whole last unit to test.
  if (!isTextType(type) || size < 2 || size % 2 != 0) return;
  // Both bytes count: "A" is 41 00, whose last byte alone would pass for a terminator.
  if (data[size - 2] != '\0' || data[size - 1] != '\0') data.append(2, '\0');
}

RegValue* RegKey::findValue(const std::string& name) {
  for (RegValue& value : values)
    if (base::equalsIgnoringAsciiCase(value.name, name)) return &value;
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
  value->lines.clear();
  return true;
}

RegKey* RegDocument::findKey(const std::string& path) {
  for (RegKey& key : keys)
    if (base::equalsIgnoringAsciiCase(key.path, path)) return &key;
  return nullptr;
}

bool RegDocument::keyExists(const std::string& path) const {
  for (const RegKey& key : keys) {
    if (key.path.size() < path.size() || !base::startsWithIgnoringAsciiCase(key.path, path)) continue;
    // "A\B" exists through "A\B\C", but not through "A\BC".
    if (key.path.size() == path.size() || key.path[path.size()] == '\\') return true;
  }
  return false;
}

// Appends without looking for a duplicate; findKey would return the earlier one.
RegKey& RegDocument::addKey(const std::string& path) {
  keys.push_back(RegKey{path});
  return keys.back();
}

}  // namespace platform
