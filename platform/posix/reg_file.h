#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The text of a registry file in the .reg format: the header line, then sections "[HKEY_...\path]"
// each followed by its values: "name"="text", "name"=dword:0000002a, "name"=hex(N):01,02,... ("hex:"
// for binary), @=... for the default value. Lines end in LF or CR LF; blank lines and lines starting
// with ';' are passed over; a hex list may go on over lines ending in a backslash.

extern const char* const REG_FILE_HEADER;

struct RegValue {
  std::string name;  // empty for the default value
  uint32_t type = 0;
  std::string data;  // the stored bytes, exactly
};

struct RegKey {
  std::string path;  // full path from the root name, components joined by single backslashes
  std::vector<RegValue> values;

  RegValue* findValue(const std::string& name);
  // Replaces the value of that name (whatever its letter case), or adds it; false when nothing changed.
  bool setValue(const std::string& name, uint32_t type, const std::string& data);
};

struct RegDocument {
  std::vector<RegKey> keys;

  RegKey* findKey(const std::string& path);
  // A key exists when its own section, or a section below it, is in the file.
  bool keyExists(const std::string& path) const;
  RegKey& addKey(const std::string& path);
};

bool equalsIgnoringCase(const std::string& a, const std::string& b);

// The key path with empty components dropped: "A\\B\" and "A\B" name the same key.
std::string normalizeKeyPath(const std::string& path);

// Fills `document` from the whole text of a file. False when the text is not a registry file: no
// header, a line that fits no form, an unterminated last line (a file cut short), a NUL byte.
bool parseRegFile(const std::string& text, RegDocument& document);

std::string formatRegFile(const RegDocument& document);

}  // namespace platform
