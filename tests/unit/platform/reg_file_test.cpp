// The .reg text the Linux registry layer reads and writes.
#include "platform/posix/reg_file.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using platform::RegDocument;

const std::string HEADER = "Windows Registry Editor Version 5.00\n\n";

struct ReadCase {
  const char* label;
  std::string text;
  std::string key;
  std::string name;
  uint32_t type;
  std::string data;
};

TEST(RegFile, ReadsEveryValueForm) {
  const std::vector<ReadCase> cases = {
      {"text with escapes",
       HEADER + "[HKEY_CURRENT_USER\\K]\n"
                R"("a"="x\\y\"z")"
                "\n",
       "HKEY_CURRENT_USER\\K", "a", 1, "x\\y\"z\0"s},
      {"escaped value name",
       HEADER + "[HKEY_CURRENT_USER\\K]\n"
                R"("q\"n\\"="v")"
                "\n",
       "HKEY_CURRENT_USER\\K", "q\"n\\", 1, "v\0"s},
      {"default value", HEADER + "[HKEY_CURRENT_USER\\K]\n@=\"d\"\n", "HKEY_CURRENT_USER\\K", "", 1, "d\0"s},
      {"dword in capitals", HEADER + "[HKEY_CURRENT_USER\\K]\n\"d\"=DWORD:0000002A\n", "HKEY_CURRENT_USER\\K", "d", 4,
       "\x2a\0\0\0"s},
      {"short dword", HEADER + "[HKEY_CURRENT_USER\\K]\n\"d\"=dword:10203\n", "HKEY_CURRENT_USER\\K", "d", 4,
       "\x03\x02\x01\0"s},
      {"binary over continued lines", HEADER + "[HKEY_CURRENT_USER\\K]\n\"h\"=hex:01,02,\\\n  03, 0a ,\\\n\tFF\n",
       "HKEY_CURRENT_USER\\K", "h", 3, "\x01\x02\x03\x0a\xff"s},
      {"typed hex", HEADER + "[HKEY_CURRENT_USER\\K]\n\"m\"=hex(7):61,00,00\n", "HKEY_CURRENT_USER\\K", "m", 7,
       "a\0\0"s},
      {"type in hex digits", HEADER + "[HKEY_CURRENT_USER\\K]\n\"q\"=hex(b):01,02,03,04,05,06,07,08\n",
       "HKEY_CURRENT_USER\\K", "q", 11, "\x01\x02\x03\x04\x05\x06\x07\x08"s},
      {"text without NUL as hex", HEADER + "[HKEY_CURRENT_USER\\K]\n\"t\"=hex(1):61,62\n", "HKEY_CURRENT_USER\\K", "t",
       1, "ab"s},
      {"empty hex", HEADER + "[HKEY_CURRENT_USER\\K]\n\"e\"=hex:\n", "HKEY_CURRENT_USER\\K", "e", 3, ""s},
      {"CR LF line ends", "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\K]\r\n\"a\"=\"b\"\r\n",
       "HKEY_CURRENT_USER\\K", "a", 1, "b\0"s},
      {"comments, blank lines and blanks around =",
       HEADER + "; made by hand\n\n[HKEY_CURRENT_USER\\K]  \n  ; note\n\"a\" = \"b\"  \n\n", "HKEY_CURRENT_USER\\K",
       "a", 1, "b\0"s},
      {"byte order mark", "\xEF\xBB\xBF" + HEADER + "[HKEY_CURRENT_USER\\K]\n\"a\"=\"b\"\n", "HKEY_CURRENT_USER\\K",
       "a", 1, "b\0"s},
      {"high bytes kept", HEADER + "[HKEY_CURRENT_USER\\K]\n\"a\"=\"caf\xe9\t\x80\"\n", "HKEY_CURRENT_USER\\K", "a", 1,
       "caf\xe9\t\x80\0"s},
      {"empty key names dropped", HEADER + "[HKEY_CURRENT_USER\\\\A\\\\B\\]\n\"a\"=\"b\"\n", "HKEY_CURRENT_USER\\A\\B",
       "a", 1, "b\0"s},
      {"later of two values wins", HEADER + "[HKEY_CURRENT_USER\\K]\n\"a\"=\"old\"\n\"A\"=\"new\"\n",
       "HKEY_CURRENT_USER\\K", "a", 1, "new\0"s},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.label);
    RegDocument document;
    ASSERT_TRUE(platform::parseRegFile(c.text, document));
    platform::RegKey* key = document.findKey(c.key);
    ASSERT_NE(key, nullptr);
    platform::RegValue* value = key->findValue(c.name);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->type, c.type);
    EXPECT_EQ(value->data, c.data);
  }
}

TEST(RegFile, RepeatedSectionsAndValuesMergeIntoOne) {
  RegDocument document;
  ASSERT_TRUE(platform::parseRegFile(HEADER + "[HKEY_CURRENT_USER\\K]\n\"a\"=\"1\"\n\"A\"=\"2\"\n"
                                              "[HKEY_CURRENT_USER\\k]\n\"b\"=\"3\"\n",
                                     document));
  ASSERT_EQ(document.keys.size(), 1u);
  EXPECT_EQ(document.keys[0].values.size(), 2u);
}

struct RejectCase {
  const char* label;
  std::string text;
};

TEST(RegFile, RefusesTextThatIsNotARegistryFile) {
  const std::string section = HEADER + "[HKEY_CURRENT_USER\\K]\n";
  const std::vector<RejectCase> cases = {
      {"empty", ""},
      {"older header", "REGEDIT4\n\n[HKEY_CURRENT_USER\\K]\n"},
      {"header alone without its line end", "Windows Registry Editor Version 5.00"},
      {"last line cut short", section + "\"a\"=\"b\""},
      {"cut inside a text", section + "\"a\"=\"bc\n"},
      {"NUL byte", section + "\"a\"=\"b\0c\"\n"s},
      {"value before any section", HEADER + "\"a\"=\"b\"\n"},
      {"unknown escape", section + R"("a"="C:\dir")"
                                   "\n"},
      {"text after the value", section + "\"a\"=\"b\" c\n"},
      {"unquoted name", section + "a=\"b\"\n"},
      {"no equals sign", section + "\"a\" \"b\"\n"},
      {"dword of nine digits", section + "\"d\"=dword:000000001\n"},
      {"dword with a letter past f", section + "\"d\"=dword:0000002g\n"},
      {"empty dword", section + "\"d\"=dword:\n"},
      {"hex item of three digits", section + "\"h\"=hex:001\n"},
      {"hex list ending in a comma", section + "\"h\"=hex:01,02,\n"},
      {"hex list going on past the end", section + "\"h\"=hex:01,\\\n"},
      {"hex type without its bracket", section + "\"h\"=hex(7:00\n"},
      {"hex type too long", section + "\"h\"=hex(123456789):00\n"},
      {"deleted value", section + "\"a\"=-\n"},
      {"another tool's text form", section + "\"a\"=str(2):\"b\"\n"},
      {"section without its bracket", HEADER + "[HKEY_CURRENT_USER\\K\n"},
      {"section deleted", HEADER + "[-HKEY_CURRENT_USER\\K]\n"},
      {"section without a root", HEADER + "[settings]\n"},
      {"plain text line", section + "hello\n"},
      {"ini file", "[settings]\nname=value\n"},
  };
  for (const RejectCase& c : cases) {
    SCOPED_TRACE(c.label);
    RegDocument document;
    EXPECT_FALSE(platform::parseRegFile(c.text, document));
  }
}

TEST(RegFile, WritesTheRegeditForm) {
  RegDocument document;
  platform::RegKey& key = document.addKey("HKEY_CURRENT_USER\\SOFTWARE\\Morvane");
  key.setValue("", 1, "default\0"s);
  key.setValue("path", 1, "C:\\Program Files\\say \"x\"\0"s);
  key.setValue("count", 4, "\x2a\0\0\0"s);
  key.setValue("raw", 3, "\x00\xff\x10"s);
  key.setValue("open text", 1, "abc"s);
  key.setValue("lines", 1, "a\nb\0"s);
  key.setValue("empty", 1, "\0"s);
  document.addKey("HKEY_CURRENT_USER\\SOFTWARE\\Empty");
  EXPECT_EQ(platform::formatRegFile(document),
            "Windows Registry Editor Version 5.00\n"
            "\n"
            "[HKEY_CURRENT_USER\\SOFTWARE\\Morvane]\n"
            "@=\"default\"\n"
            "\"path\"=\"C:\\\\Program Files\\\\say \\\"x\\\"\"\n"
            "\"count\"=dword:0000002a\n"
            "\"raw\"=hex:00,ff,10\n"
            "\"open text\"=hex(1):61,62,63\n"
            "\"lines\"=hex(1):61,0a,62,00\n"
            "\"empty\"=\"\"\n"
            "\n"
            "[HKEY_CURRENT_USER\\SOFTWARE\\Empty]\n"
            "\n");
}

TEST(RegFile, LongHexValuesWrapAndReadBack) {
  RegDocument document;
  std::string bytes;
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
  EXPECT_GT(count, 30u);

  RegDocument read;
  ASSERT_TRUE(platform::parseRegFile(text, read));
  platform::RegValue* value = read.findKey("HKEY_CURRENT_USER\\K")->findValue("blob");
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->type, 0x20000u);
  EXPECT_EQ(value->data, bytes);
}

TEST(RegFile, KeyExistsThroughItsOwnSectionOrOneBelow) {
  RegDocument document;
  ASSERT_TRUE(platform::parseRegFile(HEADER + "[HKEY_CURRENT_USER\\A\\B\\C]\n[HKEY_CURRENT_USER\\AB]\n", document));
  struct Case {
    const char* path;
    bool exists;
  };
  for (Case c : {Case{"HKEY_CURRENT_USER\\A\\B\\C", true}, Case{"hkey_current_user\\a\\b", true},
                 Case{"HKEY_CURRENT_USER\\A", true}, Case{"HKEY_CURRENT_USER\\AB", true},
                 Case{"HKEY_CURRENT_USER\\A\\B\\C\\D", false}, Case{"HKEY_CURRENT_USER\\A\\BC", false},
                 Case{"HKEY_CURRENT_USER\\B", false}}) {
    EXPECT_EQ(document.keyExists(c.path), c.exists) << c.path;
  }
}

}  // namespace
