// The .reg text the Linux registry layer reads and writes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/posix/locale_charset.h"
#include "platform/posix/registry/file_encoding.h"
#include "platform/posix/registry/file_format.h"
#include "platform/posix/registry/file_read.h"
#include "platform/posix/registry/file_write.h"
#include "tests/unit/platform/file_text.h"
#include "tests/unit/platform/registry_import_cases.h"

namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;
using platform::RegDocument;
using telvio_test::utf16;
using telvio_test::utf16File;
using telvio_test::utf16Text;

// Feeds registry text to parseRegFile, checks the RegDocument that comes out, and passes documents
// to formatRegFile to check the bytes written. The two functions are joined by the document: its
// form member carries encoding, header and line end from the read to the write, and its keys carry
// the values together with the lines they were read from. Many tests therefore go full circle,
// text to document to text or to a second document. Value data is compared as raw registry bytes,
// so text is UTF-16LE with its terminating NUL counted. A single test swaps in a fake locale
// character set; the others share nothing but constants and helpers.
const std::string HEADER = "Windows Registry Editor Version 5.00\n\n";

// One text and the single value expected in it. key and name are UTF-8 whatever the encoding of
// the text, while data holds the bytes as the registry keeps them: a dword is four bytes with the
// lowest first, so dword:10203 is 03 02 01 00.
struct ReadCase {
  const char* label;
  std::string text;
  std::string key;
  std::string name;
  uint32_t type;
  std::string data;
};

// Takes each text through two reads, with a write between them, so a form that is read properly
// but written back wrongly fails as well. Names are looked up without regard to case, which is how
// the rows that write "a" and then "A" find a single value.
TEST(RegFile, ReadsEveryValueForm) {
  // The narrow counterpart of HEADER with its section included. Under this header hex data of text
  // types is one byte string, so 25,41,25,00 becomes %A% and a missing terminator is supplied:
  // hex(1):61,62 reads as "ab" with its NUL.
  const std::string regedit4 = "REGEDIT4\n\n[HKEY_CURRENT_USER\\K]\n";
  // Literals with NUL bytes in them carry the s or sv suffix; without it the string would end at
  // its first NUL and the row would expect too little data. The multi-string row shows the count:
  // its ten hex bytes are five UTF-16 units, a, NUL, b, NUL, NUL.
  const std::vector<ReadCase> cases = {
      {"text with escapes",
       HEADER + "[HKEY_CURRENT_USER\\K]\n"
                R"("a"="x\\y\"z")"
                "\n",
       "HKEY_CURRENT_USER\\K", "a", 1, utf16Text(u"x\\y\"z")},
      {"line breaks as Wine writes them",
       HEADER + "[HKEY_CURRENT_USER\\K]\n"
                R"("a"="one\ntwo\r")"
                "\n",
       "HKEY_CURRENT_USER\\K", "a", 1, utf16Text(u"one\ntwo\r")},
      {"escaped value name",
       HEADER + "[HKEY_CURRENT_USER\\K]\n"
                R"("q\"n\\"="v")"
                "\n",
       "HKEY_CURRENT_USER\\K", "q\"n\\", 1, utf16Text(u"v")},
      {"default value", HEADER + "[HKEY_CURRENT_USER\\K]\n@=\"d\"\n", "HKEY_CURRENT_USER\\K", "", 1, utf16Text(u"d")},
      {"dword in capital digits", HEADER + "[HKEY_CURRENT_USER\\K]\n\"d\"=dword:0000002A\n", "HKEY_CURRENT_USER\\K",
       "d", 4, "\x2a\0\0\0"s},
      {"short dword", HEADER + "[HKEY_CURRENT_USER\\K]\n\"d\"=dword:10203\n", "HKEY_CURRENT_USER\\K", "d", 4,
       "\x03\x02\x01\0"s},
      {"binary over continued lines", HEADER + "[HKEY_CURRENT_USER\\K]\n\"h\"=hex:01,02,\\\n  03,0a,\\\n\tFF\n",
       "HKEY_CURRENT_USER\\K", "h", 3, "\x01\x02\x03\x0a\xff"s},
      {"blank and comment lines inside a continued list",
       HEADER + "[HKEY_CURRENT_USER\\K]\n\"h\"=hex:01,\\\n\n  ; note\n  02\n", "HKEY_CURRENT_USER\\K", "h", 3,
       "\x01\x02"s},
      {"expandable text as UTF-16 in a UTF-16 file",
       utf16File(
           u"Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\K]\n\"x\"=hex(2):25,00,41,00,25,00,00,00\n"),
       "HKEY_CURRENT_USER\\K", "x", 2, utf16Text(u"%A%")},
      {"multi-string as UTF-16 in a UTF-16 file",
       utf16File(u"Windows Registry Editor Version "
                 u"5.00\n\n[HKEY_CURRENT_USER\\K]\n\"m\"=hex(7):61,00,00,00,62,00,00,00,00,00\n"),
       "HKEY_CURRENT_USER\\K", "m", 7, utf16(u"a\0b\0\0"sv)},
      {"expandable text narrow in a UTF-8 file", HEADER + "[HKEY_CURRENT_USER\\K]\n\"x\"=hex(2):25,41,25,c3,a9,00\n",
       "HKEY_CURRENT_USER\\K", "x", 2, utf16Text(u"%A%\u00e9")},
      {"type in hex digits", HEADER + "[HKEY_CURRENT_USER\\K]\n\"q\"=hex(b):01,02,03,04,05,06,07,08\n",
       "HKEY_CURRENT_USER\\K", "q", 11, "\x01\x02\x03\x04\x05\x06\x07\x08"s},
      {"empty hex", HEADER + "[HKEY_CURRENT_USER\\K]\n\"e\"=hex:\n", "HKEY_CURRENT_USER\\K", "e", 3, ""s},
      {"REGEDIT4 text", regedit4 + "\"a\"=\"caf\xc3\xa9\"\n", "HKEY_CURRENT_USER\\K", "a", 1, utf16Text(u"caf\u00e9")},
      {"REGEDIT4 expandable text is narrow", regedit4 + "\"x\"=hex(2):25,41,25,00\n", "HKEY_CURRENT_USER\\K", "x", 2,
       utf16Text(u"%A%")},
      {"REGEDIT4 multi-string is narrow", regedit4 + "\"m\"=hex(7):61,00,c3,a9,00,00\n", "HKEY_CURRENT_USER\\K", "m", 7,
       utf16(u"a\0\u00e9\0\0"sv)},
      {"REGEDIT4 text as hex is narrow", regedit4 + "\"t\"=hex(1):61,62\n", "HKEY_CURRENT_USER\\K", "t", 1,
       utf16Text(u"ab")},
      {"REGEDIT4 other types keep their bytes", regedit4 + "\"n\"=hex(0):61,62,00\n", "HKEY_CURRENT_USER\\K", "n", 0,
       "ab\0"s},
      {"CR LF line ends", "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\K]\r\n\"a\"=\"b\"\r\n",
       "HKEY_CURRENT_USER\\K", "a", 1, utf16Text(u"b")},
      {"comments, blank lines and blanks around =",
       HEADER + "; made by hand\n\n[HKEY_CURRENT_USER\\K]  \n  ; note\n\"a\" = \"b\"  \n\n", "HKEY_CURRENT_USER\\K",
       "a", 1, utf16Text(u"b")},
      {"comment behind a text", HEADER + "[HKEY_CURRENT_USER\\K]\n\"a\"=\"b;c\" ; note\n", "HKEY_CURRENT_USER\\K", "a",
       1, utf16Text(u"b;c")},
      {"comment behind a dword", HEADER + "[HKEY_CURRENT_USER\\K]\n\"d\"=dword:00000002 ;note\n",
       "HKEY_CURRENT_USER\\K", "d", 4, "\x02\0\0\0"s},
      {"comment behind a hex list", HEADER + "[HKEY_CURRENT_USER\\K]\n\"h\"=hex:01,02 ; note\n", "HKEY_CURRENT_USER\\K",
       "h", 3, "\x01\x02"s},
      {"no line break at the end", HEADER + "[HKEY_CURRENT_USER\\K]\n\"a\"=\"b\"", "HKEY_CURRENT_USER\\K", "a", 1,
       utf16Text(u"b")},
      {"hex list at the end without a line break", HEADER + "[HKEY_CURRENT_USER\\K]\n\"h\"=hex:01,\\\n  02",
       "HKEY_CURRENT_USER\\K", "h", 3, "\x01\x02"s},
      {"UTF-8 byte order mark", "\xEF\xBB\xBF" + HEADER + "[HKEY_CURRENT_USER\\K]\n\"a\"=\"b\"\n",
       "HKEY_CURRENT_USER\\K", "a", 1, utf16Text(u"b")},
      {"text beyond ASCII in UTF-8",
       HEADER + "[HKEY_CURRENT_USER\\K]\n\"caf\xc3\xa9\"=\"\xe2\x82\xac \xf0\x9f\x98\x80\"\n", "HKEY_CURRENT_USER\\K",
       "caf\xc3\xa9", 1, utf16Text(u"\u20ac \U0001F600")},
      {"UTF-16 file",
       utf16File(u"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\K]\r\n\"\u00e9\"=\"\u20ac\"\r\n"),
       "HKEY_CURRENT_USER\\K", "\xc3\xa9", 1, utf16Text(u"\u20ac")},
      {"a surrogate pair written as two three-byte forms, in a key and a value name",
       HEADER + "[HKEY_CURRENT_USER\\K\xed\xa0\xbd\xed\xb8\x80]\n\"n\xed\xa0\xbd\xed\xb8\x80\"=\"v\"\n",
       "HKEY_CURRENT_USER\\K\xf0\x9f\x98\x80", "n\xf0\x9f\x98\x80", 1, utf16Text(u"v")},
      {"UTF-16 text with a lone surrogate",
       utf16File(u"Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\K]\n\"a\"=\"x\xd800y\"\n"),
       "HKEY_CURRENT_USER\\K", "a", 1, utf16Text(u"x\xd800y")},
      {"empty key names dropped", HEADER + "[HKEY_CURRENT_USER\\\\A\\\\B\\]\n\"a\"=\"b\"\n", "HKEY_CURRENT_USER\\A\\B",
       "a", 1, utf16Text(u"b")},
      {"later of two values wins", HEADER + "[HKEY_CURRENT_USER\\K]\n\"a\"=\"old\"\n\"A\"=\"new\"\n",
       "HKEY_CURRENT_USER\\K", "a", 1, utf16Text(u"new")},
      {"later of two values wins, the name as first written",
       HEADER + "[HKEY_CURRENT_USER\\K]\n\"a\"=\"old\"\n\"A\"=\"new\" ; note\n", "HKEY_CURRENT_USER\\K", "a", 1,
       utf16Text(u"new")},
      {"later of two values wins with its own type",
       HEADER + "[HKEY_CURRENT_USER\\K]\n\"a\"=\"old\"\n\"A\"=dword:00000002\n", "HKEY_CURRENT_USER\\K", "a", 4,
       "\x02\0\0\0"s},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.label);
    RegDocument document;
    ASSERT_TRUE(platform::parseRegFile(c.text, document));
    // The path is always UTF-8 and already normalised in the table: the row with doubled and
    // trailing backslashes expects HKEY_CURRENT_USER\A\B, as empty names between backslashes are
    // dropped while reading.
    platform::RegKey* key = document.findKey(c.key);
    ASSERT_NE(key, nullptr);
    platform::RegValue* value = key->findValue(c.name);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->type, c.type);
    EXPECT_EQ(value->data, c.data);

    // Written back, the value reads as it was read, its name spelt alike.
    RegDocument again;
    // The document still has the form it was read in, so a UTF-16 text is written as UTF-16 and a
    // REGEDIT4 text with narrow hex data. Only the values are compared here, not the text, since a
    // rewrite may add the blank line that closes a section.
    ASSERT_TRUE(platform::parseRegFile(platform::formatRegFile(document), again));
    platform::RegValue* reread = again.findKey(c.key)->findValue(c.name);
    ASSERT_NE(reread, nullptr);
    // Compared with the name the first read stored and not with the table's, because the lookup
    // ignores case and would also find a name whose spelling had changed on the way.
    EXPECT_EQ(reread->name, value->name);
    EXPECT_EQ(reread->type, c.type);
    EXPECT_EQ(reread->data, c.data);
  }
}

// Each text of the table gives the key the importer's values, or is refused on the line it passes
// over or complains about, which is then reported.
TEST(RegFile, ReadsWhatTheImporterReadsAndRefusesTheLinesItPassesOver) {
  // A refusedLine of 0 marks a text that must be accepted; another number is the line, counted
  // from 1, that the fault has to name. For a refused text the values are not looked at.
  for (const telvio_test::ImportCase& c : telvio_test::importCases()) {
    SCOPED_TRACE(c.label);
    RegDocument document;
    platform::RegFault fault;
    const bool read = platform::parseRegFile(telvio_test::importText(c, "HKEY_CURRENT_USER\\K"), document, &fault);
    if (c.refusedLine != 0) {
      EXPECT_FALSE(read);
      EXPECT_EQ(fault.line, c.refusedLine) << fault.what;
      EXPECT_FALSE(fault.what.empty());
      continue;
    }
    ASSERT_TRUE(read) << "line " << fault.line << ": " << fault.what;
    ASSERT_EQ(document.keys.size(), 1u);
    EXPECT_EQ(document.keys[0].path, "HKEY_CURRENT_USER\\K");
    std::vector<telvio_test::ImportedValue> values;
    // Copied into the table's own value type so that one comparison covers the number of values,
    // their order, the spelling of their names, their types and their data.
    for (const platform::RegValue& value : document.keys[0].values)
      values.push_back(telvio_test::ImportedValue{value.name, value.type, value.data});
    EXPECT_EQ(values, c.values);
  }
}

// What Wine's regedit wrote for "regedit /E" of a key whose values were set with "reg add".
const std::u16string REGEDIT_EXPORT =
    u"Windows Registry Editor Version 5.00\r\n"
    u"\r\n"
    u"[HKEY_CURRENT_USER\\Software\\T16]\r\n"
    u"@=\"def\"\r\n"
    u"\"be\"=hex(5):05,00,00,00\r\n"
    u"\"bin\"=hex:00,ff,10\r\n"
    u"\"dw\"=dword:0000002a\r\n"
    u"\"empty\"=\"\"\r\n"
    u"\"exp\"=hex(2):25,00,53,00,79,00,73,00,74,00,65,00,6d,00,52,00,6f,00,6f,00,74,00,\\\r\n"
    u"  25,00,5c,00,78,00,00,00\r\n"
    u"\"multi\"=hex(7):6f,00,6e,00,65,00,00,00,74,00,77,00,6f,00,00,00,00,00\r\n"
    u"\"none\"=hex(0):61,00,62,00,63,00,00,00\r\n"
    u"\"q\"=hex(b):88,77,66,55,44,33,22,11\r\n"
    u"\"quote\"=\"a\\\"b\\\\c\"\r\n"
    u"\"sz\"=\"caf\u00e9 \u00fc\"\r\n"
    u"\r\n";

// Checks the read and the write apart: first the form and every value in file order, then the
// whole text. No value is changed in between, so the lines go out as they came in, including the
// place where the "exp" list is broken in two.
TEST(RegFile, ReadsARegeditExportAndWritesItBackByteForByte) {
  const std::string exported = utf16File(REGEDIT_EXPORT);
  RegDocument document;
  ASSERT_TRUE(platform::parseRegFile(exported, document));
  EXPECT_EQ(document.form.encoding, platform::RegEncoding::Utf16);
  EXPECT_EQ(document.form.header, platform::RegHeader::Version5);
  EXPECT_EQ(document.form.lineEnd, platform::RegLineEnd::CrLf);
  ASSERT_EQ(document.keys.size(), 1u);
  // Types that are not text keep the bytes in the order listed: "be" stays 05 00 00 00 and "none",
  // of type 0, keeps its eight bytes, which happen to spell abc with a NUL. "exp" joins its two
  // lines into one piece of data, without a trace of the break.
  const std::vector<platform::RegValue> expected = {
      {"", 1, utf16Text(u"def")},
      {"be", 5, "\x05\0\0\0"s},
      {"bin", 3, "\x00\xff\x10"s},
      {"dw", 4, "\x2a\0\0\0"s},
      {"empty", 1, utf16Text(u"")},
      {"exp", 2, utf16Text(u"%SystemRoot%\\x")},
      {"multi", 7, utf16(u"one\0two\0\0"sv)},
      {"none", 0, utf16Text(u"abc")},
      {"q", 11, "\x88\x77\x66\x55\x44\x33\x22\x11"s},
      {"quote", 1, utf16Text(u"a\"b\\c")},
      {"sz", 1, utf16Text(u"caf\u00e9 \u00fc")},
  };
  // Has to stop the test on a mismatch, as the loop below indexes both lists with the same
  // counter.
  ASSERT_EQ(document.keys[0].values.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(document.keys[0].values[i].name, expected[i].name);
    EXPECT_EQ(document.keys[0].values[i].type, expected[i].type);
    EXPECT_EQ(document.keys[0].values[i].data, expected[i].data);
  }
  EXPECT_EQ(platform::formatRegFile(document), exported);
}

// Each form a file comes in is the form it is written back in.
TEST(RegFile, WritesAFileBackInTheFormItWasReadIn) {
  const std::string values =
      "[HKEY_CURRENT_USER\\K]\n"
      "\"t\"=\"caf\xc3\xa9\"\n";
  // Each text ends its section with an empty line because the writer puts one after every section;
  // without it the comparison would fail on that line alone. The lone CR text makes sure that a CR
  // with no LF behind it counts as a line end of its own and is not turned into another kind.
  const std::vector<std::pair<const char*, std::string>> files = {
      {"UTF-8", HEADER + values + "\"x\"=hex(2):25,00,41,00,00,00\n\n"},
      {"UTF-8 with a byte order mark", "\xEF\xBB\xBF" + HEADER + values + "\"x\"=hex(2):25,00,41,00,00,00\n\n"},
      {"REGEDIT4", "REGEDIT4\n\n" + values + "\"x\"=hex(2):25,41,00\n\"m\"=hex(7):c3,a9,00,00\n\n"},
      {"REGEDIT4 with CR LF", "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\K]\r\n\"x\"=hex(2):25,41,00\r\n\r\n"},
      {"lone CR", "Windows Registry Editor Version 5.00\r\r[HKEY_CURRENT_USER\\K]\r\"t\"=\"x\"\r\r"},
      {"UTF-16 with LF",
       utf16File(u"Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\K]\n\"x\"=hex(2):25,00,00,00\n\n")},
  };
  for (const auto& [label, text] : files) {
    SCOPED_TRACE(label);
    RegDocument document;
    ASSERT_TRUE(platform::parseRegFile(text, document));
    EXPECT_EQ(platform::formatRegFile(document), text);
  }
}

// Text-type hex data is UTF-16 in a UTF-16 file and narrow in any other, whatever the header says.
TEST(RegFile, NewValuesTakeTheEncodingsFormOfTextTypeHexData) {
  // The first two rows differ only in their header and expect the same hex list, which pins the
  // choice on the encoding. The letter e with an acute accent shows the difference: c3,a9 in the
  // narrow list, e9,00 in the UTF-16 one.
  struct Case {
    platform::RegEncoding encoding;
    platform::RegHeader header;
    const char* line;
  };
  for (const Case& c :
       {Case{platform::RegEncoding::Utf8, platform::RegHeader::Version5, "25,41,25,c3,a9,00"},
        Case{platform::RegEncoding::Utf8, platform::RegHeader::Regedit4, "25,41,25,c3,a9,00"},
        Case{platform::RegEncoding::Utf16, platform::RegHeader::Version5, "25,00,41,00,25,00,e9,00,00,00"}}) {
    RegDocument document;
    document.form = {c.encoding, c.header, platform::RegLineEnd::Lf};
    // Set through the document and not read from a text, so there is no earlier line to write back
    // and the writer has to compose the hex list itself.
    document.addKey("HKEY_CURRENT_USER\\K").setValue("x", 2, utf16Text(u"%A%\u00e9"));
    const std::string text =
        std::string(c.header == platform::RegHeader::Regedit4 ? "REGEDIT4" : "Windows Registry Editor Version 5.00") +
        "\n\n[HKEY_CURRENT_USER\\K]\n\"x\"=hex(2):" + c.line + "\n\n";
    const std::string written = platform::formatRegFile(document);
    // The expected text is plain ASCII, accents appearing only as hex digits, so widening it one
    // byte at a time gives the proper UTF-16. A character beyond ASCII in it would need real
    // decoding.
    if (c.encoding == platform::RegEncoding::Utf16) {
      std::u16string wide;
      for (char ch : text) wide.push_back(static_cast<unsigned char>(ch));
      EXPECT_EQ(written, utf16File(wide));
    } else {
      EXPECT_EQ(written, text);
    }
    RegDocument read;
    ASSERT_TRUE(platform::parseRegFile(written, read));
    EXPECT_EQ(read.keys[0].values[0].data, utf16Text(u"%A%\u00e9"));
  }
}

// A document made new is written as regedit writes a "5.00" file: UTF-16LE behind its mark, CR LF.
TEST(RegFile, NewDocumentIsWrittenInRegeditsForm) {
  // The form is left untouched on purpose: what is compared here is the default a RegDocument
  // starts with. Tests that expect LF or UTF-8 from a new document have to set form first.
  RegDocument document;
  document.addKey("HKEY_CURRENT_USER\\K").setValue("a", 1, utf16Text(u"b"));
  EXPECT_EQ(platform::formatRegFile(document),
            utf16File(u"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\K]\r\n\"a\"=\"b\"\r\n\r\n"));
}

// "[-key]" deletes a key with everything below it, "name"=- a value; the values written in a
// deleted key's section are passed over; a deleted key may be written again.
TEST(RegFile, DeletionLinesHaveRegeditsMeaning) {
  // Traced through: A gets two values and A\Sub one; "D"=- removes d from AB regardless of case,
  // and @=- its default value. Deleting \a takes A and A\Sub but leaves AB, since a name must
  // match up to a backslash or the end. Deeper then starts afresh below A. Deleting a missing key
  // changes nothing, and neither does deleting the bare root, as AB is still there to receive d=8.
  RegDocument document;
  ASSERT_TRUE(platform::parseRegFile(HEADER +
                                         "[HKEY_CURRENT_USER\\A]\n\"a\"=\"1\"\n\"b\"=\"2\"\n"
                                         "[HKEY_CURRENT_USER\\A\\Sub]\n\"s\"=\"3\"\n"
                                         "[HKEY_CURRENT_USER\\AB]\n\"c\"=\"4\"\n\"d\"=\"5\"\n\"D\"=-\n@=\"x\"\n@=-\n"
                                         "[-HKEY_CURRENT_USER\\a]\n\"ignored\"=\"6\"\n"
                                         "[HKEY_CURRENT_USER\\A\\Sub\\Deeper]\n\"e\"=\"7\"\n"
                                         "[-HKEY_CURRENT_USER\\Missing\\Key]\n"
                                         "[-HKEY_CURRENT_USER]\n"
                                         "[HKEY_CURRENT_USER\\AB]\n\"d\"=\"8\"\n",
                                     document));
  std::vector<std::string> keys;
  // Flattens each key to one line so that a single comparison covers keys, values and their order.
  // The converted text keeps its terminating NUL, which is why the expected pieces end in \0 and
  // need the s suffix.
  for (const platform::RegKey& key : document.keys) {
    std::string line = key.path + ":";
    for (const platform::RegValue& value : key.values)
      line += " " + value.name + "=" + platform::utf8FromWide(value.data);
    keys.push_back(line);
  }
  // AB comes first because it was never deleted and kept its place; the later section for it adds
  // d to the same key. The key below A was made after the deletion, so it follows.
  EXPECT_EQ(keys, (std::vector<std::string>{"HKEY_CURRENT_USER\\AB: c=4\0"s + " d=8\0"s,
                                            "HKEY_CURRENT_USER\\A\\Sub\\Deeper: e=7\0"s}));
  // A has no section of its own any more; it exists only through Deeper below it. A\Sub\Other has
  // neither a section nor anything below it.
  EXPECT_TRUE(document.keyExists("HKEY_CURRENT_USER\\A"));
  EXPECT_FALSE(document.keyExists("HKEY_CURRENT_USER\\A\\Sub\\Other"));
}

// K and k are one key, and a and A one value, so four lines of values and sections leave one key
// with two values, the second "a" line having replaced the first.
TEST(RegFile, RepeatedSectionsAndValuesMergeIntoOne) {
  RegDocument document;
  ASSERT_TRUE(platform::parseRegFile(HEADER + "[HKEY_CURRENT_USER\\K]\n\"a\"=\"1\"\n\"A\"=\"2\"\n"
                                              "[HKEY_CURRENT_USER\\k]\n\"b\"=\"3\"\n",
                                     document));
  ASSERT_EQ(document.keys.size(), 1u);
  EXPECT_EQ(document.keys[0].values.size(), 2u);
}

// line counts from 1 in the text as written, and what need only occur somewhere in the reason, so
// the wording around it may change without touching the table.
struct RejectCase {
  std::string label;
  std::string text;
  size_t line;
  const char* what;  // part of the reason given
};

TEST(RegFile, RefusesTextThatIsNotARegistryFileAndSaysWhere) {
  const std::string section = HEADER + "[HKEY_CURRENT_USER\\K]\n";
  std::vector<RejectCase> cases = {
      {"empty", "", 1, "first line"},
      {"header cut short", "Windows Registry Editor Vers", 1, "first line"},
      {"cut inside a text", section + "\"a\"=\"bc\n", 4, "closing quote"},
      {"cut inside a text without a line break", section + "\"a\"=\"bc", 4, "closing quote"},
      {"NUL byte", section + "\"a\"=\"b\0c\"\n"s, 4, "NUL"},
      {"value before any section", HEADER + "\"a\"=\"b\"\n", 3, "before the first section"},
      {"unknown escape",
       section + R"("a"="C:\dir")"
                 "\n",
       4, "backslash"},
      {"tab escape",
       section + R"("a"="a\tb")"
                 "\n",
       4, "backslash"},
      {"text after the value", section + "\"a\"=\"b\" c\n", 4, "after"},
      {"unquoted name", section + "a=\"b\"\n", 4, "neither a section, a value"},
      {"no equals sign", section + "\"a\" \"b\"\n", 4, "="},
      {"dword of nine digits", section + "\"d\"=dword:000000001\n", 4, "dword"},
      {"dword with a letter past f", section + "\"d\"=dword:0000002g\n", 4, "dword"},
      {"empty dword", section + "\"d\"=dword:\n", 4, "dword"},
      {"bad hex item on the first of continued lines", section + "\"h\"=hex:01,zz,\\\n  02,\\\n  03\n", 4,
       "hex list item"},
      {"bad hex item on a middle line", section + "\"h\"=hex:01,\\\n  0g,\\\n\n  03\n", 5, "hex list item"},
      {"bad hex item on the last line", section + "\"h\"=hex:01,\\\n  ; note\n  02,3x\n", 6, "hex list item"},
      {"hex type without its bracket", section + "\"h\"=hex(7:00\n", 4, "hex(N)"},
      {"hex type too long", section + "\"h\"=hex(123456789):00\n", 4, "hex(N)"},
      {"another tool's text form", section + "\"a\"=str(2):\"b\"\n", 4, "neither a quoted text"},
      {"section without its bracket", HEADER + "[HKEY_CURRENT_USER\\K\n", 3, "]"},
      {"deletion without a key", HEADER + "[-]\n", 3, "root key"},
      {"section without a root", HEADER + "[settings]\n", 3, "root key"},
      {"plain text line", section + "hello\n", 4, "neither a section, a value"},
      {"ini file", "[settings]\nname=value\n", 1, "first line"},
      {"text that is not UTF-8", section + "\"a\"=\"caf\xe9\"\n", 4, "UTF-8"},
      {"overlong two-byte UTF-8", section + "\"a\"=\"\xc1\xbf\"\n", 4, "UTF-8"},
      {"overlong three-byte UTF-8", section + "\"a\"=\"\xe0\x9f\xbf\"\n", 4, "UTF-8"},
      {"overlong four-byte UTF-8", section + "\"a\"=\"\xf0\x8f\xbf\xbf\"\n", 4, "UTF-8"},
      {"REGEDIT4 text in neither UTF-8 nor the locale's character set",
       "REGEDIT4\n\n[HKEY_CURRENT_USER\\K]\n\"a\"=\"caf\xe9\"\n", 4, "locale's character set"},
      {"REGEDIT4 text-type hex that is not UTF-8", "REGEDIT4\n\n[HKEY_CURRENT_USER\\K]\n\"x\"=hex(2):e9,00\n", 4,
       "UTF-8"},
      {"UTF-16 without its byte order mark", utf16(u"Windows Registry Editor Version 5.00\r\n"), 1, "byte order mark"},
      {"UTF-16 big-endian", "\xFE\xFF\0W"s, 1, "big-endian"},
      {"UTF-16 cut inside a character", utf16File(u"Windows Registry Editor Version 5.00\n\n[HKEY") + "E", 3,
       "inside a UTF-16 character"},
      {"UTF-16 with a NUL",
       utf16File(u"Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\K]\n\"a\"=\"\0\"\n"sv), 4, "NUL"},
  };
  // Windows' importer takes a root by its full name only, and so does the reader: a short one
  // names no root it knows, whether the section sets or deletes a key.
  for (const char* shortName : {"HKLM", "HKCU", "HKCR", "HKU", "HKCC"}) {
    cases.push_back({"section of " + std::string(shortName),
                     section + "\"a\"=\"b\"\n[" + shortName + "\\SOFTWARE\\K]\n\"c\"=\"d\"\n", 5, "root key"});
    cases.push_back({"deletion of " + std::string(shortName), section + "[-" + shortName + "\\K]\n", 4, "root key"});
  }
  for (const RejectCase& c : cases) {
    SCOPED_TRACE(c.label);
    RegDocument document;
    platform::RegFault error;
    EXPECT_FALSE(platform::parseRegFile(c.text, document, &error));
    EXPECT_EQ(error.line, c.line);
    EXPECT_THAT(error.what, ::testing::HasSubstr(c.what));
    // A refused text leaves no keys behind, not even those read before the faulty line. A caller
    // can thus never mistake the first part of a damaged file for the whole of it.
    EXPECT_TRUE(document.keys.empty());
  }
}

// The file's text as UTF-16LE behind its mark, the form a file made new has.
std::string asUtf16File(const std::string& text) {
  // Holds UTF-16LE bytes in a std::string, the same shape formatRegFile returns. The conversion is
  // checked with EXPECT because gtest's ASSERT macros can be used only in functions that return
  // void.
  std::string wide;
  EXPECT_TRUE(platform::wideFromUtf8(text, wide));
  return "\xFF\xFE" + wide;
}

// One value for each choice the writer makes: an empty name becomes @, quotes and backslashes are
// escaped, and a text is quoted only if it ends in its NUL and has no line break. A key without
// values still gets its section and the empty line after it.
TEST(RegFile, WritesTheRegeditForm) {
  RegDocument document;
  document.form.lineEnd = platform::RegLineEnd::Lf;
  platform::RegKey& key = document.addKey("HKEY_CURRENT_USER\\SOFTWARE\\Morvane");
  key.setValue("", 1, utf16Text(u"default"));
  key.setValue("path", 1, utf16Text(u"C:\\Program Files\\say \"x\""));
  key.setValue("count", 4, "\x2a\0\0\0"s);
  key.setValue("raw", 3, "\x00\xff\x10"s);
  // Made with utf16, so it has no terminating NUL. Quoted, it would come back with one added;
  // hex(1) keeps its six bytes exactly as they are.
  key.setValue("open text", 1, utf16(u"abc"));
  key.setValue("lines", 1, utf16Text(u"a\nb"));
  key.setValue("empty", 1, utf16Text(u""));
  key.setValue("caf\xc3\xa9", 1, utf16Text(u"\u20ac"));
  // A line break in a name is escaped as \n, unlike one in a text, which turns the data into
  // hex(1). A name has no hex form to fall back on.
  key.setValue("name\non two lines", 4, "\1\0\0\0"s);
  document.addKey("HKEY_CURRENT_USER\\SOFTWARE\\Empty");
  EXPECT_EQ(platform::formatRegFile(document), asUtf16File("Windows Registry Editor Version 5.00\n"
                                                           "\n"
                                                           "[HKEY_CURRENT_USER\\SOFTWARE\\Morvane]\n"
                                                           "@=\"default\"\n"
                                                           "\"path\"=\"C:\\\\Program Files\\\\say \\\"x\\\"\"\n"
                                                           "\"count\"=dword:0000002a\n"
                                                           "\"raw\"=hex:00,ff,10\n"
                                                           "\"open text\"=hex(1):61,00,62,00,63,00\n"
                                                           "\"lines\"=hex(1):61,00,0a,00,62,00,00,00\n"
                                                           "\"empty\"=\"\"\n"
                                                           "\"caf\xc3\xa9\"=\"\xe2\x82\xac\"\n"
                                                           "\"name\\non two lines\"=dword:00000001\n"
                                                           "\n"
                                                           "[HKEY_CURRENT_USER\\SOFTWARE\\Empty]\n"
                                                           "\n"));
}

// A quoted text is read with its \\n and \\r escapes, but other tools that read these files take
// them for two characters; a text with a line break goes out as hex(1).
TEST(RegFile, LineBreaksInATextAreWrittenAsHexAndReadBack) {
  struct Case {
    const char* label;
    std::u16string text;
    const char* line;
  };
  // Each list ends in 00,00, the terminator that utf16Text adds: CR LF alone is 0d,00,0a,00 and
  // then the NUL. The type in hex(1) is what makes the value come back as text and not as binary
  // data of type 3.
  const std::vector<Case> cases = {
      {"lone CR", u"a\rb", "\"t\"=hex(1):61,00,0d,00,62,00,00,00"},
      {"lone LF", u"a\nb", "\"t\"=hex(1):61,00,0a,00,62,00,00,00"},
      {"CR LF", u"\r\n", "\"t\"=hex(1):0d,00,0a,00,00,00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RegDocument document;
    document.form.lineEnd = platform::RegLineEnd::Lf;
    document.addKey("HKEY_CURRENT_USER\\K").setValue("t", 1, utf16Text(c.text));
    const std::string text = platform::formatRegFile(document);
    EXPECT_EQ(text, asUtf16File(HEADER + "[HKEY_CURRENT_USER\\K]\n" + c.line + "\n\n"));
    RegDocument read;
    ASSERT_TRUE(platform::parseRegFile(text, read));
    platform::RegValue* value = read.findKey("HKEY_CURRENT_USER\\K")->findValue("t");
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->type, 1u);
    EXPECT_EQ(value->data, utf16Text(c.text));
  }
}

// Overlong forms would let one character be spelt in several ways.
TEST(RegFile, OverlongUtf8OfEveryLengthIsRefused) {
  // The pairs take the lowest and a highest overlong form of a length. For example c1 bf would
  // decode to 0x7F, which fits in one byte, e0 9f bf to 0x7FF, which fits in two, and f0 8f bf bf
  // to 0xFFFF, which fits in three.
  for (const char* overlong :
       {"\xc0\x80", "\xc1\xbf", "\xe0\x80\x80", "\xe0\x9f\xbf", "\xf0\x80\x80\x80", "\xf0\x8f\xbf\xbf"}) {
    std::string wide;
    EXPECT_FALSE(platform::wideFromUtf8(overlong, wide)) << overlong;
  }
  std::string wide;
  // The smallest character that really needs two, three and four bytes, so a check that is one too
  // strict fails here. The last one lies beyond 0xFFFF and becomes a surrogate pair, making four
  // UTF-16 units in all.
  EXPECT_TRUE(platform::wideFromUtf8("\xc2\x80\xe0\xa0\x80\xf0\x90\x80\x80", wide));
  EXPECT_EQ(wide, utf16(u"\u0080\u0800\U00010000"));
}

// A locale whose character set is ISO 8859-1 (bytes 0x80 to 0x9F left out, as in the code pages
// that hold Latin-1's letters): what a user in such a locale meets.
class Latin1CodePage : public platform::LocaleCharset {
 public:
  // Without an output buffer it returns the units needed, which equals the byte count as each byte
  // gives one unit. A buffer that is too small gets nothing and the result is 0, so a caller asks
  // for the length first and converts second.
  uint32_t narrowToWide(const char* in, uint32_t inLength, UTL_WChar* out, uint32_t outUnits,
                        uint32_t& error) override {
    error = 0;
    if (!out) return inLength;
    if (outUnits < inLength) return 0;
    for (uint32_t i = 0; i < inLength; ++i) {
      // The cast matters where char is signed: 0xE9 would otherwise be negative, miss the range
      // test and widen to 0xFFE9 instead of 0x00E9.
      const unsigned char byte = static_cast<unsigned char>(in[i]);
      // Bytes the set lacks become U+FFFD, the replacement character, while error stays 0. The
      // conversion itself thus reports no failure; the missing byte shows only in the text it
      // yields.
      out[i] = byte >= 0x80 && byte < 0xA0 ? 0xFFFD : byte;
    }
    return inLength;
  }
  // Follows the same two-step protocol as narrowToWide. A unit above 0xFF is written as a question
  // mark, again with error 0, so a euro sign is lost without a report and the loss can be seen
  // only by looking at the result.
  uint32_t wideToNarrow(const UTL_WChar* in, uint32_t inLength, char* out, uint32_t outBytes,
                        uint32_t& error) override {
    error = 0;
    if (!out) return inLength;
    if (outBytes < inLength) return 0;
    for (uint32_t i = 0; i < inLength; ++i) out[i] = in[i] <= 0xFF ? static_cast<char>(in[i]) : '?';
    return inLength;
  }
};

// Regedit writes a "REGEDIT4" file in the ANSI code page; one that is not UTF-8 is read in the
// locale's character set and written back in it, as long as the set holds every character.
TEST(RegFile, Regedit4FileThatIsNotUtf8IsReadInTheLocalesCharacterSet) {
  Latin1CodePage latin1;
  // Puts the fake in place for the rest of the test. latin1 is declared before it and so is
  // destroyed after it, which keeps the object alive for as long as it can be called.
  platform::ScopedFake<platform::LocaleCharset> fake(latin1);
  const std::string file =
      "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Caf\xe9]\r\n\"Caf\xe9\"=\"Caf\xe9\"\r\n\"x\"=hex(2):25,e9,25,00\r\n\r\n";
  RegDocument document;
  ASSERT_TRUE(platform::parseRegFile(file, document));
  EXPECT_EQ(document.form.encoding, platform::RegEncoding::LocaleCharset);
  platform::RegKey* key = document.findKey("HKEY_CURRENT_USER\\Caf\xc3\xa9");
  ASSERT_NE(key, nullptr);
  ASSERT_NE(key->findValue("Caf\xc3\xa9"), nullptr);
  EXPECT_EQ(key->findValue("Caf\xc3\xa9")->data, utf16Text(u"Caf\u00e9"));
  ASSERT_NE(key->findValue("x"), nullptr);
  // Narrow hex data goes through the same character set as the quoted texts: 25,e9,25,00 is a
  // percent sign, the accented letter, a percent sign and the NUL.
  EXPECT_EQ(key->findValue("x")->data, utf16Text(u"%\u00e9%"));
  EXPECT_EQ(platform::formatRegFile(document), file);

  // A character the set lacks would be lost: the file goes over to UTF-8 instead.
  key->setValue("euro", 1, utf16Text(u"\u20ac"));
  // The change of encoding takes in the whole file, not just the new line. The untouched list of
  // "x" goes from 25,e9,25,00 to 25,c3,a9,25,00, because its old bytes would no longer be valid in
  // a UTF-8 file. The header and the CR LF line ends stay.
  const std::string utf8 = platform::formatRegFile(document);
  EXPECT_EQ(utf8,
            "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Caf\xc3\xa9]\r\n\"Caf\xc3\xa9\"=\"Caf\xc3\xa9\"\r\n"
            "\"x\"=hex(2):25,c3,a9,25,00\r\n\"euro\"=\"\xe2\x82\xac\"\r\n\r\n");
  RegDocument again;
  ASSERT_TRUE(platform::parseRegFile(utf8, again));
  EXPECT_EQ(again.form.encoding, platform::RegEncoding::Utf8);

  // UTF-8 stays UTF-8, and bytes the set has not are still refused.
  ASSERT_TRUE(platform::parseRegFile("REGEDIT4\n\n[HKEY_CURRENT_USER\\K]\n\"a\"=\"\xc3\xa9\"\n", document));
  EXPECT_EQ(document.keys[0].values[0].data, utf16Text(u"\u00e9"));
  platform::RegFault error;
  // 0x81 alone is not UTF-8, so the reader turns to the locale's set, where the fake has no
  // character for it. The text is refused then, and no replacement character gets into the
  // registry.
  EXPECT_FALSE(platform::parseRegFile("REGEDIT4\n\n[HKEY_CURRENT_USER\\K]\n\"a\"=\"\x81\"\n", document, &error));
  EXPECT_EQ(error.line, 4u);
  // The fake is still in force and could decode this byte, so the refusal comes from the header:
  // only a REGEDIT4 text may fall back on the locale's character set.
  EXPECT_FALSE(platform::parseRegFile(HEADER + "[HKEY_CURRENT_USER\\K]\n\"a\"=\"Caf\xe9\"\n", document))
      << "a 5.00 file is UTF-8 or UTF-16";
}

// A rewrite keeps what people write in these files by hand: comment lines, and the lines of the
// values it does not change as they were, trailing comment and layout included.
TEST(RegFile, CommentsAndUnchangedLinesAreWrittenBackAsTheyWere) {
  // Holds layout the writer would not produce itself: blanks behind the bracket, a # comment,
  // blanks around the equals sign and a comment within a hex list. Any of it composed anew would
  // differ from this text.
  const std::string kept =
      "; my note\n"
      "[HKEY_CURRENT_USER\\K]  \n"
      "# about 1\n"
      "\"1\"=\"x\" ; keep\n"
      "\"2\" = hex:01,\\\n"
      "  ; inside\n"
      "  02\n";
  for (const std::string n : {"\n", "\r\n", "\r"}) {
    SCOPED_TRACE(n == "\n" ? "LF" : n == "\r" ? "CR" : "CR LF");
    // The texts in this test are written with \n and turned into the line end under test, so the
    // same expectation serves all three. It must be applied to the file and to the expected text
    // alike.
    auto withLineEnds = [&](std::string text) {
      std::string out;
      for (char c : text) out += c == '\n' ? n : std::string(1, c);
      return out;
    };
    const std::string file =
        withLineEnds("Windows Registry Editor Version 5.00\n\n" + kept + "\"3\"=\"old\" ; to change\n\n; at the end\n");
    RegDocument document;
    ASSERT_TRUE(platform::parseRegFile(file, document));
    platform::RegKey* key = document.findKey("HKEY_CURRENT_USER\\K");
    ASSERT_NE(key, nullptr);
    // setValue tells whether anything changed. The same type and data give false and leave the
    // line alone with its trailing comment; the new text for "3" gives true, and its line is
    // composed afresh, which drops the comment behind it.
    EXPECT_FALSE(key->setValue("1", 1, utf16Text(u"x")));
    EXPECT_TRUE(key->setValue("3", 1, utf16Text(u"new")));
    key->setValue("4", 4, "\1\0\0\0"s);
    document.addKey("HKEY_CURRENT_USER\\L");
    // The new value "4" goes after the last value but before the comment at the end of the file,
    // and that comment stays with K, ahead of the section for L. The empty line that stood before
    // the comment is not kept.
    EXPECT_EQ(platform::formatRegFile(document),
              withLineEnds("Windows Registry Editor Version 5.00\n\n" + kept +
                           "\"3\"=\"new\"\n\"4\"=dword:00000001\n; at the end\n\n[HKEY_CURRENT_USER\\L]\n\n"));
  }
}

// A value or a section met again keeps the lines that go with it: the comments before each of the
// value's lines, and the section's line itself. Read back, the file gives the same values.
TEST(RegFile, RepeatedValuesAndSectionsKeepTheirLinesOnARewrite) {
  // The later "a" takes the earlier one's place, ahead of "b", and both comments gather above it.
  // The second section line of K moves up to join the first, with its comment, because "c" follows
  // it; L then comes after all of K.
  const std::string file =
      HEADER +
      "[HKEY_CURRENT_USER\\K]\n; about a\n\"a\"=\"1\"\n\"b\"=\"2\"\n; about the later a\n\"a\"=\"3\"\n"
      "[HKEY_CURRENT_USER\\L]\n\"l\"=\"4\"\n"
      "; before K again\n[HKEY_CURRENT_USER\\K]\n\"c\"=\"5\"\n";
  RegDocument document;
  ASSERT_TRUE(platform::parseRegFile(file, document));
  // An added value makes the rewrite more than a copy: "d" has to land after "c", under the
  // repeated section line, and not after the last line of the file.
  document.findKey("HKEY_CURRENT_USER\\K")->setValue("d", 1, utf16Text(u"6"));
  const std::string written = platform::formatRegFile(document);
  EXPECT_EQ(written, HEADER +
                         "[HKEY_CURRENT_USER\\K]\n; about a\n; about the later a\n\"a\"=\"3\"\n\"b\"=\"2\"\n"
                         "; before K again\n[HKEY_CURRENT_USER\\K]\n\"c\"=\"5\"\n\"d\"=\"6\"\n\n"
                         "[HKEY_CURRENT_USER\\L]\n\"l\"=\"4\"\n\n");
  RegDocument again;
  ASSERT_TRUE(platform::parseRegFile(written, again));
  ASSERT_EQ(again.keys.size(), 2u);
  EXPECT_EQ(again.keys[0].values.size(), 4u);
  EXPECT_EQ(again.findKey("HKEY_CURRENT_USER\\K")->findValue("a")->data, utf16Text(u"3"));
}

// A section met again that no value of its key follows is dropped: kept as a comment before the
// next key's section, it would be written ahead of its own key's surviving section once an earlier
// one was deleted, and read back as that key's first. Those that values follow stay with them, also
// when a value of the same name takes an earlier one's place.
TEST(RegFile, RepeatedSectionsRewrittenReadBackAlike) {
  struct Case {
    std::string file;
    std::string written;
  };
  // In the first case the deletion takes X out from before Y, and the later X is a new key behind
  // it; the early section lines must not turn up above Y. In the second each "a" replaces the one
  // before, yet all three section lines stay above the one that is left.
  const std::vector<Case> cases = {
      {"[HKEY_CURRENT_USER\\X]\n[HKEY_CURRENT_USER\\X]\n; about Y\n[HKEY_CURRENT_USER\\Y]\n"
       "[-HKEY_CURRENT_USER\\X]\n[HKEY_CURRENT_USER\\X]\n\"a\"=\"1\"\n",
       "; about Y\n[HKEY_CURRENT_USER\\Y]\n\n[HKEY_CURRENT_USER\\X]\n\"a\"=\"1\"\n\n"},
      {"[HKEY_CURRENT_USER\\K]\n\"a\"=\"1\"\n[HKEY_CURRENT_USER\\K]\n\"a\"=\"2\"\n[HKEY_CURRENT_USER\\K]\n"
       "\"a\"=\"3\"\n",
       "[HKEY_CURRENT_USER\\K]\n[HKEY_CURRENT_USER\\K]\n[HKEY_CURRENT_USER\\K]\n\"a\"=\"3\"\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    RegDocument document;
    ASSERT_TRUE(platform::parseRegFile(HEADER + c.file, document));
    const std::string written = platform::formatRegFile(document);
    EXPECT_EQ(written, HEADER + c.written);
    RegDocument again;
    ASSERT_TRUE(platform::parseRegFile(written, again));
    ASSERT_EQ(again.keys.size(), document.keys.size());
    for (size_t k = 0; k < document.keys.size(); ++k) EXPECT_EQ(again.keys[k].path, document.keys[k].path);
    // Writing what was read back must change nothing more. Without this, lines could pile up or
    // move with every rewrite even though each single one looked right.
    EXPECT_EQ(platform::formatRegFile(again), written);
  }
}

// A hex list that goes on up to the end of the file ends there; written back, a value added after
// it must not be read as more of the list.
TEST(RegFile, ListRunningIntoTheEndIsClosedWhenWrittenBack) {
  RegDocument document;
  // The list ends in a backslash and an empty line, so the reader is still looking for more items
  // when the text runs out, and takes the value as 01 02.
  ASSERT_TRUE(platform::parseRegFile(HEADER + "[HKEY_CURRENT_USER\\K]\n\"h\"=hex:01,02,\\\n\n", document));
  // Gives the list a line to run into. Had the backslash been written back as it was, the quoted
  // name of "x" would be taken for the next hex item and the read below would fail.
  document.findKey("HKEY_CURRENT_USER\\K")->setValue("x", 1, utf16Text(u"1"));
  const std::string written = platform::formatRegFile(document);
  RegDocument again;
  platform::RegFault fault;
  ASSERT_TRUE(platform::parseRegFile(written, again, &fault)) << fault.what << "\n" << written;
  EXPECT_EQ(again.findKey("HKEY_CURRENT_USER\\K")->findValue("h")->data, "\x01\x02"s);
  EXPECT_NE(again.findKey("HKEY_CURRENT_USER\\K")->findValue("x"), nullptr);
}

TEST(RegFile, LongHexValuesWrapAndReadBack) {
  RegDocument document;
  // UTF-8 and LF make the widths below countable: std::getline splits on the LF byte, and each
  // character is one byte. In the default form every character would take two bytes and each line
  // would keep its CR.
  document.form = {platform::RegEncoding::Utf8, platform::RegHeader::Version5, platform::RegLineEnd::Lf};
  std::string bytes;
  // Steps of 7 cut down to a byte run through all 256 values before they repeat, as 7 and 256 have
  // no common factor, so 1000 steps cover every byte, NUL and those above 0x7F included.
  for (int i = 0; i < 1000; ++i) bytes.push_back(static_cast<char>(i * 7));
  document.addKey("HKEY_CURRENT_USER\\K").setValue("blob", 0x20000, bytes);
  std::string text = platform::formatRegFile(document);

  std::istringstream lines(text);
  std::string line;
  size_t count = 0;
  while (std::getline(lines, line)) {
    ++count;
    EXPECT_LE(line.size(), 80u) << line;
  }
  // Guards against a list that is cut short or not wrapped: 1000 bytes at three characters each,
  // two digits and a comma, are about 3000 characters, which need more than 37 lines of 80.
  EXPECT_GT(count, 30u);

  RegDocument read;
  ASSERT_TRUE(platform::parseRegFile(text, read));
  platform::RegValue* value = read.findKey("HKEY_CURRENT_USER\\K")->findValue("blob");
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->type, 0x20000u);
  EXPECT_EQ(value->data, bytes);
}

// Sections for parent keys are often absent from a file, so A and A\B exist merely because A\B\C
// does. The match ignores case and must end at a backslash: ClientOld does not make Client exist,
// nor does A\B\C make A\BC.
TEST(RegFile, KeyExistsThroughItsOwnSectionOrOneBelow) {
  RegDocument document;
  ASSERT_TRUE(platform::parseRegFile(HEADER + "[HKEY_CURRENT_USER\\A\\B\\C]\n[HKEY_CURRENT_USER\\AB]\n"
                                              "[HKEY_CURRENT_USER\\ClientOld]\n",
                                     document));
  struct Case {
    const char* path;
    bool exists;
  };
  for (Case c : {Case{"HKEY_CURRENT_USER\\A\\B\\C", true}, Case{"hkey_current_user\\a\\b", true},
                 Case{"HKEY_CURRENT_USER\\A", true}, Case{"HKEY_CURRENT_USER\\AB", true},
                 Case{"HKEY_CURRENT_USER\\A\\B\\C\\D", false}, Case{"HKEY_CURRENT_USER\\A\\BC", false},
                 Case{"HKEY_CURRENT_USER\\B", false}, Case{"HKEY_CURRENT_USER\\Client", false}}) {
    EXPECT_EQ(document.keyExists(c.path), c.exists) << c.path;
  }
}

}  // namespace
