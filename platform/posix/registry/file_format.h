// The registry file's format, and the document a file is read into and written from.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/registry.h"

namespace platform {

// The text of a registry file in the .reg format, as Windows' importer reads it and regedit writes
// it: the header line, then sections "[HKEY_...\path]" each followed by its values:
// "name"="text", "name"=dword:0000002a, "name"=hex(N):01,02,... ("hex:" for binary), @=... for the
// default value, "name"=- to delete a value, and "[-HKEY_...\path]" to delete a key with
// everything below it. Blank lines are passed over and lines starting with ';' or '#' are
// comments; a hex list may go on over lines ending in a comma and a backslash. Lines end in CR LF,
// LF or a lone CR.
//
// Key paths and value names are held as UTF-8; value data as the registry stores it, so a text
// type (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) holds UTF-16LE whatever form the file has. In the
// file, text-type hex data is UTF-16LE in a UTF-16 file and narrow text in any other, as the
// importer reads a file without a UTF-16 mark in the ANSI code page (here the locale's character
// set, or UTF-8), whatever its header says.

extern const char* const REG_FILE_HEADER;           // "Windows Registry Editor Version 5.00"
extern const char* const REG_FILE_HEADER_REGEDIT4;  // "REGEDIT4"

// UTF-16 always little-endian with its mark. A "REGEDIT4" file, which regedit writes in the ANSI code
// page, may be in the locale's character set: it is read so when it is not UTF-8.
enum class RegEncoding { Utf8, Utf8WithBom, Utf16, LocaleCharset };
enum class RegHeader { Version5, Regedit4 };
enum class RegLineEnd { Lf, CrLf, Cr };

// How a file is written. A file read keeps its form when written back; a new one gets this
// default, the form regedit writes a "5.00" file in.
struct RegFileForm {
  RegEncoding encoding = RegEncoding::Utf16;
  RegHeader header = RegHeader::Version5;
  RegLineEnd lineEnd = RegLineEnd::CrLf;
};

// Text-type data holds its text as the registry stores it, UTF-16, or narrow in this file.
inline bool holdsNarrowText(RegEncoding encoding) { return encoding != RegEncoding::Utf16; }

// A text type's data that does not end in a NUL character gets one, as the importer gives it one.
void closeText(uint32_t type, std::string& data);

// What a file read holds beside the data, written back as it was: comment lines before an item,
// and an unchanged item's own lines with their layout and trailing comment. Each line in these
// texts ends in '\n'; the file's line ends are put back when it is written.
struct RegValue {
  RegValue() = default;
  RegValue(std::string name, uint32_t type, std::string data)
      : name(std::move(name)), type(type), data(std::move(data)) {}

  std::string name;  // empty for the default value
  uint32_t type = 0;
  std::string data;  // the stored bytes, exactly
  std::string comments;
  std::string lines;  // empty once the value changes
};

struct RegKey {
  explicit RegKey(std::string path = std::string()) : path(std::move(path)) {}

  std::string path;  // full path from the root name, components joined by single backslashes
  std::vector<RegValue> values;
  std::string comments;
  std::string sectionLine;      // as the file wrote it
  std::string closingComments;  // behind its last value

  RegValue* findValue(const std::string& name);
  // Replaces the value of that name (whatever its letter case), or adds it; false when nothing changed.
  bool setValue(const std::string& name, uint32_t type, const std::string& data);
};

struct RegDocument {
  RegFileForm form;
  // What the kept lines were read in: the bytes of a text in them mean other text in another.
  RegEncoding linesEncoding = RegEncoding::Utf16;
  std::vector<RegKey> keys;
  std::string comments;  // before the first section

  RegKey* findKey(const std::string& path);
  // A key exists when its own section, or a section below it, is in the file.
  bool keyExists(const std::string& path) const;
  RegKey& addKey(const std::string& path);
};

// Where and why a file's bytes or text are no registry file's.
struct RegFault {
  size_t line = 0;  // counted from 1
  std::string what;
};

// The key path with empty components dropped: "A\\B\" and "A\B" name the same key.
std::string normalizeKeyPath(const std::string& path);

}  // namespace platform
