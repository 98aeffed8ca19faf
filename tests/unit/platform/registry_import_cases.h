/*
 * Holds a table of registry texts paired with the values expected from them, for tests that
 * compare what a reader makes of each text. importText() turns one entry into file content for a
 * given key, and the comparison and print operators serve the check of the values that come back.
 * One table covers both outcomes: an entry with `refusedLine` set still lists what the importer
 * stores, while the reader here has to stop at that line. Values are compared in stored form, so
 * texts are spelled as UTF-16 bytes and dwords as four little-endian bytes.
 */
#pragma once
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/unit/platform/file_text.h"

// .reg texts with the values Windows' importer ends up with for them, as Wine's "reg import" gave
// them on this machine (the peer test checks it again wherever Wine runs). A text names its key as
// @KEY@. A case whose `refusedLine` is 0 is read here to the same values; the others hold a line
// the importer passes over or complains about, and are refused here whole, on that line.
namespace telvio_test {

// The data is the raw stored bytes, embedded zeros included, so equality also covers a missing or
// surplus closing NUL. A dword of 2a is the four bytes 2a 00 00 00.
struct ImportedValue {
  // Empty for the key's default value, which a text writes as @.
  std::string name;
  uint32_t type;
  std::string data;

  bool operator==(const ImportedValue& other) const {
    return name == other.name && type == other.type && data == other.data;
  }
};

// For a failing comparison's message.
inline std::ostream& operator<<(std::ostream& out, const ImportedValue& value) {
  out << "\"" << value.name << "\" type " << value.type << " bytes";
  // The loop variable is unsigned so that byte ff prints as ff; a signed char would be widened to
  // ffffffff. Going back to decimal after each byte keeps later numbers on the same stream out of
  // hex.
  for (unsigned char byte : value.data) out << " " << std::hex << static_cast<int>(byte) << std::dec;
  return out;
}

// An aggregate filled in field order: an entry that stops after `values` is one to be read, and
// one that sets `utf16` has to spell out the 0 for `refusedLine` first.
struct ImportCase {
  const char* label;
  std::string text;  // UTF-8, or UTF-16LE behind its mark when `utf16`
  std::vector<ImportedValue> values;
  // Counted from 1 over the whole text, header included. For a continued list it can be the line
  // the list starts on (4 for the split byte) or a later one (5 for the lone backslash).
  size_t refusedLine = 0;
  bool utf16 = false;
};

// The case's content for a key.
inline std::string importText(const ImportCase& c, const std::string& key) {
  std::string text = c.text;
  // The search goes on behind the inserted key, so a key that itself held @KEY@ could not make the
  // loop run forever. A text may name the key more than once.
  for (size_t at = text.find("@KEY@"); at != std::string::npos; at = text.find("@KEY@", at + key.size()))
    text.replace(at, 5, key);
  if (!c.utf16) return text;
  std::u16string wide;
  // Each byte becomes one UTF-16 unit, which is right for ASCII alone: a two-byte UTF-8 character
  // would turn into two units. The cast keeps bytes from 80 up from being sign-extended.
  for (char ch : text) wide.push_back(static_cast<unsigned char>(ch));
  return utf16File(wide);
}

// The table is built on the first call and lives until the program ends, so the reference and the
// labels in it stay valid.
inline const std::vector<ImportCase>& importCases() {
  using namespace std::string_literals;
  using namespace std::string_view_literals;
  const std::string H = "Windows Registry Editor Version 5.00\n\n[@KEY@]\n";
  // Stands behind a refused line to show that the importer goes on and stores what follows.
  const ImportedValue after{"After", 1, utf16Text(u"x")};
  const std::string afterLine = "\"After\"=\"x\"\n";
  // Without a UTF-16 mark each byte of a text-type hex list is one character: 25,00,50,00 gives
  // the four units %, NUL, P, NUL, whereas in a UTF-16 file 25,00,41,00 gives the two units of %A.
  // A NUL is added where a list does not end in one, and an empty list stays empty.
  static const std::vector<ImportCase> cases = {
      // Read alike.
      {"hex list ending in a comma",
       H + "\"Path\"=hex(2):25,50,41,54,48,25,00,\n" + afterLine,
       {{"Path", 2, utf16Text(u"%PATH%")}, after}},
      {"comment lines beginning with #",
       "Windows Registry Editor Version 5.00\n# made by hand\n[@KEY@]\n  # note\n\"A\"=\"1\"\n",
       {{"A", 1, utf16Text(u"1")}}},
      {"blanks before the header line", " \t" + H + "\"A\"=\"1\"\n", {{"A", 1, utf16Text(u"1")}}},
      {"blanks after dword:",
       H + "\"D\"=dword: 0000002a\n\"E\"=dword:\t2a\n\"F\"=dword:  ffffffff  ;c\n",
       {{"D", 4, "\x2a\0\0\0"s}, {"E", 4, "\x2a\0\0\0"s}, {"F", 4, "\xff\xff\xff\xff"s}}},
      {"lone CR line ends",
       "Windows Registry Editor Version 5.00\r\r[@KEY@]\r\"A\"=\"1\"\r\"B\"=hex:01,\\\r  02\r",
       {{"A", 1, utf16Text(u"1")}, {"B", 3, "\x01\x02"s}}},
      {"last line ending in a comma and a backslash",
       H + "\"A\"=\"1\"\n\"B\"=hex:01,02,\\",
       {{"A", 1, utf16Text(u"1")}, {"B", 3, "\x01\x02"s}}},
      {"continued list running into the end over blank lines",
       H + "\"M\"=hex(7):61,\\\n  \n",
       {{"M", 7, utf16Text(u"a")}}},
      {"text-type hex without its NUL gains one",
       H + "\"M\"=hex(7):4c,69,6e,65\n\"P\"=hex(2):25,50,41,54,48,25\n\"S\"=hex(1):61,00,62,00\n"
           "\"B\"=hex:61,62\n\"N\"=hex(0):61,62\n\"E\"=hex(2):\n",
       {{"M", 7, utf16Text(u"Line")},
        {"P", 2, utf16Text(u"%PATH%")},
        {"S", 1, utf16(u"a\0b\0"sv)},
        {"B", 3, "ab"},
        {"N", 0, "ab"},
        {"E", 2, ""}}},
      {"text-type hex in a file without a UTF-16 mark is narrow, whatever the header",
       H + "\"P\"=hex(2):25,00,50,00,25,00,00,00\n",
       {{"P", 2, utf16(u"%\0P\0%\0\0\0"sv)}}},
      {"REGEDIT4 text-type hex", "REGEDIT4\n\n[@KEY@]\n\"X\"=hex(2):25,41,25,00\n", {{"X", 2, utf16Text(u"%A%")}}},
      {"UTF-16 file with lone CR line ends and text-type hex without its NUL",
       "Windows Registry Editor Version 5.00\r\r[@KEY@]\r\"A\"=\"1\"\r\"B\"=hex(2):25,00,41,00\r",
       {{"A", 1, utf16Text(u"1")}, {"B", 2, utf16Text(u"%A")}},
       0,
       true},
      {"continued list over comment and blank lines, without indentation",
       H + "\"A\"=hex:01,\\\n; note\n\n  02\n\"G\"=hex:01,\\\n02,\\\n03\n",
       {{"A", 3, "\x01\x02"s}, {"G", 3, "\x01\x02\x03"s}}},
      {"hex items as the importer reads them",
       H + "\"A\"=hex: 01,02\n\"B\"=hex:0x1,2\n\"C\"=hex:0001,2\n\"E\"=hex:01,02 \n\"H\"=hex:01,\\ ;c\n  02\n"
           "\"I\"=hex:01,\\  \n  02\n\"J\"=hex:\\\n  01,\t02\n\"K\"=hex:01, \\\n  02\n\"M\"=hex:01;c\n"
           "\"N\"=hex:01 ;c\n\"O\"=hex:01,02, ;c\n\"Z\"=hex:\n",
       {{"A", 3, "\x01\x02"s},
        {"B", 3, "\x01\x02"s},
        {"C", 3, "\x01\x02"s},
        {"E", 3, "\x01\x02"s},
        {"H", 3, "\x01\x02"s},
        {"I", 3, "\x01\x02"s},
        {"J", 3, "\x01\x02"s},
        {"K", 3, "\x01\x02"s},
        {"M", 3, "\x01"s},
        {"N", 3, "\x01"s},
        {"O", 3, "\x01\x02"s},
        {"Z", 3, ""}}},
      {"texts with escapes and comments",
       H + "\"A\"=\"x\" ;c\n\"B\"=\"x\";c\n\"D\"=\"a\\\\b\"\n\"E\"=\"a\\\"b\"\n\"F\"=\"a\\nb\"\n\"G\"=\"x\"  \n"
           "  \"H\" = \"1\"\n@ = \"d\"\n",
       {{"A", 1, utf16Text(u"x")},
        {"B", 1, utf16Text(u"x")},
        {"D", 1, utf16Text(u"a\\b")},
        {"E", 1, utf16Text(u"a\"b")},
        {"F", 1, utf16Text(u"a\nb")},
        {"G", 1, utf16Text(u"x")},
        {"H", 1, utf16Text(u"1")},
        {"", 1, utf16Text(u"d")}}},
      {"section lines as the importer reads them",
       "Windows Registry Editor Version 5.00\n\n  [@KEY@]  ; note\n\"A\"=\"1\"\n[@KEY@\\\\]\n\"B\"=\"2\"\n",
       {{"A", 1, utf16Text(u"1")}, {"B", 1, utf16Text(u"2")}}},
      {"later of two values wins, spelt as first written",
       H + "\"A\"=\"1\"\n\"a\"=\"2\"\n",
       {{"A", 1, utf16Text(u"2")}}},

      // Refused here: the importer passes over or complains about the line named.
      {"continued list with no comma before the backslash, the next line starting with one",
       H + "\"M\"=hex(7):4c,69,6e,65,20\\\n  ,63,6f,6e,00,00\n" + afterLine,
       {after},
       4},
      {"byte split over the line break",
       H + "\"M\"=hex(7):4c,00,69,00,6c,00,7\\\n  5,00,00,00\n" + afterLine,
       {after},
       4},
      {"continuation line holding only a backslash", H + "\"M\"=hex:01,02,\\\n  \\\n  03\n" + afterLine, {after}, 5},
      {"last line ending in a backslash without a comma",
       H + "\"A\"=\"1\"\n\"B\"=hex:01,02\\",
       {{"A", 1, utf16Text(u"1")}},
       5},
      {"# line within a continued list", H + "\"B\"=hex:01,\\\n# note\n  02\n" + afterLine, {after}, 5},
      {"blank line before the header", "\n" + H + "\"A\"=\"1\"\n", {}, 1},
      {"blanks behind the header", H.substr(0, 36) + "  " + H.substr(36) + "\"A\"=\"1\"\n", {}, 1},
      {"type words in capitals", H + "\"D\"=DWORD:2a\n" + afterLine, {after}, 4},
      {"blank between a hex item and its comma", H + "\"H\"=hex:01 ,02\n" + afterLine, {after}, 4},
      {"dword of nine digits", H + "\"D\"=dword:000000001\n" + afterLine, {after}, 4},
      {"escape the importer does not know",
       H + "\"A\"=\"C:\\dir\"\n" + afterLine,
       {{"A", 1, utf16Text(u"C:dir")}, after},
       4},
      {"\\0 in a text", H + "\"A\"=\"a\\0b\"\n" + afterLine, {after}, 4},
      {"line that fits no form", H + "hello\n" + afterLine, {after}, 4},
      {"section without its closing bracket",
       H + "\"A\"=\"1\"\n[@KEY@\\Sub\n\"B\"=\"2\"\n",
       {{"A", 1, utf16Text(u"1")}, {"B", 1, utf16Text(u"2")}},
       5},
      {"value before the first section",
       "Windows Registry Editor Version 5.00\n\n\"A\"=\"1\"\n[@KEY@]\n" + afterLine,
       {after},
       3},
  };
  return cases;
}

}  // namespace telvio_test
