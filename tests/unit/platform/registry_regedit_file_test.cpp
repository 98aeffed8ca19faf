// Registry files as regedit makes them, met by both programs: the launcher's settings in a file that
// regedit exported, and the recent list in a file whose values regedit wrote as hex.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connection/recent_list.h"
#include "platform/posix/registry/file_encoding.h"
#include "platform/posix/registry/file_format.h"
#include "platform/posix/registry/file_read.h"
#include "platform/registry.h"
#include "product/product_key.h"
#include "tests/unit/platform/file_text.h"
#include "tests/unit/platform/registry_sandbox.h"
#include "tests/unit/scoped_character_set.h"

namespace {

using telvio_test::readFile;
using telvio_test::utf16;
using telvio_test::utf16File;
using telvio_test::utf16Text;
using telvio_test::writeFile;

// The product's key as Wine's regedit exports it ("regedit /E"): "RootPath", a REG_EXPAND_SZ, comes
// out as UTF-16 hex continued over lines.
const std::u16string EXPORT_LINES =
    u"Windows Registry Editor Version 5.00\r\n"
    u"\r\n"
    u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane\\Telvio]\r\n"
    u"\"Client\"=\"/opt/telvio/quindle\"\r\n"
    u"\"PortalClient\"=\"/opt/caf\u00e9/portal\"\r\n"
    u"\"RootPath\"=hex(2):43,00,3a,00,5c,00,50,00,72,00,6f,00,67,00,72,00,61,00,6d,00,\\\r\n"
    u"  20,00,46,00,69,00,6c,00,65,00,73,00,5c,00,54,00,65,00,6c,00,76,00,69,00,6f,\\\r\n"
    u"  00,5c,00,00,00\r\n"
    u"\r\n";

// The same in a file without a UTF-16 mark, where text-type hex data is narrow, as the importer
// reads it.
const std::u16string NARROW_EXPORT_LINES =
    u"Windows Registry Editor Version 5.00\r\n"
    u"\r\n"
    u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane\\Telvio]\r\n"
    u"\"Client\"=\"/opt/telvio/quindle\"\r\n"
    u"\"PortalClient\"=\"/opt/caf\u00e9/portal\"\r\n"
    u"\"RootPath\"=hex(2):43,3a,5c,50,72,6f,67,72,61,6d,20,46,69,6c,65,73,5c,54,65,6c,76,69,\\\r\n"
    u"  6f,5c,00\r\n"
    u"\r\n";

std::string utf8(const std::u16string& text) { return platform::utf8FromWide(utf16(text)); }

struct SettingsFile {
  const char* label;
  std::string content;
};

TEST(RegistryRegeditFiles, LauncherReadsItsSettingsFromFilesRegeditReads) {
  ScopedCharacterSet characterSet("C.UTF-8");
  ASSERT_TRUE(characterSet.active());
  std::string withoutFinalBreak = utf8(NARROW_EXPORT_LINES);
  withoutFinalBreak.resize(withoutFinalBreak.size() - 4);
  const std::vector<SettingsFile> files = {
      {"regedit's export", utf16File(EXPORT_LINES)},
      {"the export in UTF-8", utf8(NARROW_EXPORT_LINES)},
      {"the export in UTF-8 with a byte order mark", "\xEF\xBB\xBF" + utf8(NARROW_EXPORT_LINES)},
      {"no line break at the end", withoutFinalBreak},
      {"REGEDIT4",
       "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane\\Telvio]\n\"Client\"=\"/opt/telvio/quindle\"\n"
       "\"PortalClient\"=\"/opt/caf\xc3\xa9/portal\"\n"
       "\"RootPath\"=hex(2):43,3a,5c,50,72,6f,67,72,61,6d,20,46,69,6c,65,73,5c,54,65,6c,76,69,6f,5c,00\n"},
  };
  for (const SettingsFile& file : files) {
    SCOPED_TRACE(file.label);
    telvio_test::RegistrySandbox sandbox;
    writeFile(sandbox.machineFile(), file.content);
    char buffer[VALUE_BUFFER_SIZE];
    EXPECT_EQ(readMachineText(PRODUCT_KEY_PATH, "Client", buffer), MachineRead::Read);
    EXPECT_STREQ(buffer, "/opt/telvio/quindle");
    EXPECT_EQ(readMachineText(PRODUCT_KEY_PATH, "RootPath", buffer), MachineRead::Read);
    EXPECT_STREQ(buffer, "C:\\Program Files\\Telvio\\");
    EXPECT_EQ(readMachineText(PRODUCT_KEY_PATH, "PortalClient", buffer), MachineRead::Read);
    EXPECT_STREQ(buffer, "/opt/caf\xc3\xa9/portal");
    EXPECT_EQ(readFile(sandbox.machineFile()), file.content) << "reading never writes";
  }
}

// Exported on 64-bit Windows, the product's values sit below WOW6432Node, where a 32-bit program
// finds them; the 64-bit view's key of the same name is another program's.
TEST(RegistryRegeditFiles, ExportFrom64BitWindowsServesAsTheMachineFile) {
  ScopedCharacterSet characterSet("C.UTF-8");
  ASSERT_TRUE(characterSet.active());
  const std::u16string lines =
      u"Windows Registry Editor Version 5.00\r\n"
      u"\r\n"
      u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane\\Telvio]\r\n"
      u"\"Client\"=\"/opt/64-bit/quindle\"\r\n"
      u"\r\n"
      u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Morvane\\Telvio]\r\n"
      u"\"Client\"=\"/opt/telvio/quindle\"\r\n"
      u"\"RootPath\"=\"C:\\\\Program Files (x86)\\\\Telvio\\\\\"\r\n"
      u"\r\n";
  telvio_test::RegistrySandbox sandbox;
  writeFile(sandbox.machineFile(), utf16File(lines));
  {
    char buffer[VALUE_BUFFER_SIZE];
    EXPECT_EQ(readMachineText(PRODUCT_KEY_PATH, "Client", buffer), MachineRead::Read);
    EXPECT_STREQ(buffer, "/opt/telvio/quindle");
    EXPECT_EQ(readMachineText(PRODUCT_KEY_PATH, "RootPath", buffer), MachineRead::Read);
    EXPECT_STREQ(buffer, "C:\\Program Files (x86)\\Telvio\\");
  }

  // A key made in the 32-bit view goes below WOW6432Node too.
  platform::Registry::Key key = nullptr;
  bool created = false;
  ASSERT_EQ(
      platform::registry().createKey(platform::RegistryRoot::LocalMachine, "Software\\Morvane\\Other", key, created),
      0);
  EXPECT_TRUE(created);
  platform::registry().closeKey(key);
  platform::RegDocument document;
  ASSERT_TRUE(platform::parseRegFile(readFile(sandbox.machineFile()).value_or(""), document));
  EXPECT_NE(document.findKey("HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Morvane\\Other"), nullptr);
  EXPECT_FALSE(document.keyExists("HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane\\Other"));

  // A key named below WOW6432Node is already in that view: it is not put below it a second time.
  {
    char buffer[VALUE_BUFFER_SIZE];
    EXPECT_EQ(readMachineText("SOFTWARE\\WOW6432Node\\Morvane\\Telvio", "Client", buffer), MachineRead::Read);
    EXPECT_STREQ(buffer, "/opt/telvio/quindle");
  }
  ASSERT_EQ(platform::registry().createKey(platform::RegistryRoot::LocalMachine, "SOFTWARE\\Wow6432Node\\Morvane\\New",
                                           key, created),
            0);
  platform::registry().closeKey(key);
  ASSERT_TRUE(platform::parseRegFile(readFile(sandbox.machineFile()).value_or(""), document));
  EXPECT_TRUE(document.keyExists("HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Morvane\\New"));
  EXPECT_FALSE(document.keyExists("HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\WOW6432Node"));
}

struct ListFile {
  const char* label;
  std::u16string lineEnd;
  bool utf16;
};

// A recent list whose entries regedit wrote as hex(1), as it does for a text without its NUL or
// with a line break, is read as the texts it holds, and the list is written back in the file's form.
TEST(RegistryRegeditFiles, RecentListWrittenAsHexIsReadAndKeptInItsForm) {
  ScopedCharacterSet characterSet("C.UTF-8");
  ASSERT_TRUE(characterSet.active());
  for (const ListFile& form : {ListFile{"UTF-16 with CR LF", u"\r\n", true}, ListFile{"UTF-8", u"\n", false}}) {
    SCOPED_TRACE(form.label);
    const std::u16string& n = form.lineEnd;
    // Text-type hex data is UTF-16 in a UTF-16 file, narrow in any other.
    const std::u16string lines = u"Windows Registry Editor Version 5.00" + n + n +
                                 u"[HKEY_CURRENT_USER\\SOFTWARE\\Morvane\\Telvio\\Client]" + n +
                                 (form.utf16 ? u"\"1\"=hex(1):2d,00,68,00,20,00,73,00,72,00,76,00,31,00,00,00"
                                             : u"\"1\"=hex(1):2d,68,20,73,72,76,31,00") +
                                 n + u"\"2\"=\"-h srv2\"" + n +
                                 (form.utf16 ? u"\"3\"=hex(1):2d,00,68,00,20,00,63,00,61,00,66,00,e9,00,00,00"
                                             : u"\"3\"=hex(1):2d,68,20,63,61,66,c3,a9") +
                                 n + n;
    telvio_test::RegistrySandbox sandbox;
    writeFile(sandbox.userFile(), form.utf16 ? utf16File(lines) : utf8(lines));

    std::vector<char> block(RECENT_LIST_BLOCK_SIZE);
    ASSERT_TRUE(updateRecentList("-h new", block.data()));
    const std::vector<std::string> expected = {"-h new", "-h srv1", "-h srv2", "-h caf\xc3\xa9", ""};
    for (size_t slot = 0; slot < expected.size(); ++slot)
      EXPECT_STREQ(&block[slot * RECENT_LIST_SLOT_SIZE], expected[slot].c_str()) << "slot " << slot + 1;

    platform::RegDocument document;
    ASSERT_TRUE(platform::parseRegFile(readFile(sandbox.userFile()).value_or(""), document));
    EXPECT_EQ(document.form.encoding, form.utf16 ? platform::RegEncoding::Utf16 : platform::RegEncoding::Utf8);
    EXPECT_EQ(document.form.lineEnd, form.utf16 ? platform::RegLineEnd::CrLf : platform::RegLineEnd::Lf);
    ASSERT_EQ(document.keys.size(), 1u);
    platform::RegKey& list = document.keys[0];
    const std::vector<std::u16string> stored = {u"-h new", u"-h srv1", u"-h srv2", u"-h caf\u00e9", u""};
    for (size_t slot = 0; slot < stored.size(); ++slot) {
      platform::RegValue* value = list.findValue(std::to_string(slot + 1));
      ASSERT_NE(value, nullptr);
      EXPECT_EQ(value->type, 1u);
      EXPECT_EQ(value->data, utf16Text(stored[slot])) << "value " << slot + 1;
    }
  }
}

}  // namespace
