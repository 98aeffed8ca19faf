// The Linux registry layer on real files: where they live, what is in them, and that nothing the
// layer does leaves one damaged.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/posix/registry/document_cache.h"
#include "platform/posix/registry/file_format.h"
#include "platform/posix/registry/file_read.h"
#include "platform/registry.h"
#include "tests/unit/platform/file_text.h"
#include "tests/unit/platform/registry_sandbox.h"
#include "tests/unit/scoped_character_set.h"

namespace {

using platform::Registry;
using platform::registry;
using platform::RegistryRoot;
using telvio_test::newRegFile;
using telvio_test::readFile;
using telvio_test::utf16;
using telvio_test::utf16File;
using telvio_test::utf16Text;
using telvio_test::writeFile;
using namespace std::string_literals;
namespace fs = std::filesystem;

const RegistryRoot USER = RegistryRoot::CurrentUser;
// Written with plain line feeds. Expected text for a file the layer made itself goes through
// newRegFile(), while a file that a test wrote beforehand is compared in the form it was written
// in.
const std::string HEADER = "Windows Registry Editor Version 5.00\n\n";

// A set, because a directory is listed in no particular order. Folders inside are named but not
// entered.
std::set<std::string> filesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// The size counts the closing NUL, as the narrow registry calls expect for a text: "x" is passed
// as 2 bytes. The registry's own code is returned, 0 for success.
int32_t setText(Registry::Key key, const char* name, const std::string& text) {
  return registry().setValue(key, name, platform::REGISTRY_SZ, text.c_str(), static_cast<uint32_t>(text.size() + 1));
}

// Every failure gives the same marker, so a missing value and a damaged file look alike here;
// tests that care about the reason check the code themselves.
std::string readText(Registry::Key key, const char* name) {
  char buffer[260] = {};
  // One byte less than the zeroed buffer, so the text ends in a NUL even if the stored value has
  // none.
  uint32_t size = sizeof buffer - 1;
  uint32_t type = 0;
  if (registry().queryValue(key, name, &type, buffer, &size) != 0) return "<unreadable>";
  return buffer;
}

// Each root has a file of its own, and using one must neither create nor show up in the other.
TEST(RegistryFiles, WritesGoToTheRootsOwnFileInTheRegeditForm) {
  telvio_test::RegistrySandbox sandbox;
  Registry::Key key = nullptr;
  bool created = false;
  ASSERT_EQ(registry().createKey(USER, "SOFTWARE\\Morvane\\Telvio\\Client", key, created), 0);
  EXPECT_EQ(setText(key, "1", "-h srv1 -u \"john doe\""), 0);
  const uint32_t count = 5;
  EXPECT_EQ(registry().setValue(key, "Count", platform::REGISTRY_DWORD, &count, sizeof count), 0);
  registry().closeKey(key);

  // Read after closeKey(), since values that were set may still be waiting in memory before it.
  // Quotes inside a text are escaped with a backslash, and a dword has eight hex digits: 5 becomes
  // 00000005.
  EXPECT_EQ(readFile(sandbox.userFile()), newRegFile(HEADER + "[HKEY_CURRENT_USER\\SOFTWARE\\Morvane\\Telvio\\Client]\n"
                                                              "\"1\"=\"-h srv1 -u \\\"john doe\\\"\"\n"
                                                              "\"Count\"=dword:00000005\n"
                                                              "\n"));
  // Nothing has touched the machine root yet, so its file must not exist.
  EXPECT_FALSE(fs::exists(sandbox.machineFile()));

  ASSERT_EQ(registry().createKey(RegistryRoot::LocalMachine, "SOFTWARE\\Morvane\\Telvio", key, created), 0);
  EXPECT_EQ(setText(key, "Client", "/opt/telvio/quindle"), 0);
  registry().closeKey(key);
  EXPECT_EQ(
      readFile(sandbox.machineFile()),
      newRegFile(HEADER + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane\\Telvio]\n\"Client\"=\"/opt/telvio/quindle\"\n\n"));
  // Client is a value under this root and a key under the user's. Finding a key here would mean
  // that the roots are mixed up or that values are taken for keys.
  EXPECT_EQ(registry().openKey(RegistryRoot::LocalMachine, "SOFTWARE\\Morvane\\Telvio\\Client", false, key),
            platform::ERROR_CODE_FILE_NOT_FOUND);
}

TEST(RegistryFiles, UserFileFollowsTheConfigFolder) {
  // The process id keeps test runs that go on at the same time out of each other's folders.
  std::string base = (fs::temp_directory_path() / ("telvio-home-" + std::to_string(getpid()))).string();
  struct Case {
    const char* label;
    const char* config;
    std::string expected;
  };
  // Case keeps a bare pointer into this string, so it has to outlive the loop.
  const std::string config = base + "/config";
  for (const Case& c : {Case{"config folder", config.c_str(), base + "/config/telvio/user.reg"},
                        Case{"home folder", nullptr, base + "/home/.config/telvio/user.reg"},
                        Case{"relative config folder ignored", "relative", base + "/home/.config/telvio/user.reg"}}) {
    SCOPED_TRACE(c.label);
    telvio_test::ScopedVariables environment;
    // This variable names the registry folder directly, so it has to be out of the way for the
    // config and home folders to count.
    environment.set("TELVIO_REGISTRY", nullptr);
    environment.set("XDG_CONFIG_HOME", c.config);
    environment.set("HOME", (base + "/home").c_str());
    Registry::Key key = nullptr;
    bool created = false;
    EXPECT_EQ(registry().createKey(USER, "SOFTWARE\\Telvio", key, created), 0);
    registry().closeKey(key);
    // The file is there because createKey() writes a new key's section at once, with no value set.
    EXPECT_TRUE(fs::exists(c.expected));
    // The second and third case expect the same path, so a file left by one would let the next
    // pass without writing anything.
    fs::remove_all(base);
  }
}

// File contents that the layer must refuse as a whole, with a label for the failure message.
struct DamagedCase {
  const char* label;
  std::string contents;
};

std::string validFile() {
  return HEADER + "[HKEY_CURRENT_USER\\SOFTWARE\\TelvioTest]\n\"kept\"=\"value\"\n\"more\"=hex:01,02,03\n\n";
}

// Each entry spoils a file in another way, from no content at all to a text that is well formed
// but for a root name the layer does not accept.
std::vector<DamagedCase> damagedFiles() {
  std::string brokenMark;
  // A zero goes behind every byte, the two bytes of the mark included. The text becomes proper
  // UTF-16LE, but the file starts with ff 00 fe 00 where the mark would be ff fe.
  for (char c : "\xff\xfeWindows Registry Editor Version 5.00\r\n"s) {
    brokenMark.push_back(c);
    brokenMark.push_back('\0');
  }
  std::string binary;
  // The same bytes on each run: 17, 148, 23 and so on. As 131 is odd, every stretch of 256 bytes
  // holds each byte value once, zeros and control characters among them.
  for (int i = 0; i < 4096; ++i) binary.push_back(static_cast<char>((i * 131 + 17) % 256));
  const std::string valid = validFile();
  // The cut text ends in "kept"="val, with its quote still open. The UTF-16 cut at 41 bytes is odd
  // on purpose: 2 for the mark and 38 for 19 characters leave one byte of the next.
  return {
      {"empty file", ""},
      {"file cut short", valid.substr(0, valid.find("value") + 3)},
      {"binary file", binary},
      {"not a registry file", "[settings]\nclient=C:\\quindle.exe\n"},
      {"UTF-16 with a broken byte order mark", brokenMark},
      {"UTF-16 cut inside a character", utf16File(u"Windows Registry Editor Version 5.00\r\n").substr(0, 41)},
      {"header line cut short", "Windows Registry Editor Vers"},
      {"a root's short name, as written by hand", HEADER + "[HKCU\\SOFTWARE\\TelvioTest]\n\"kept\"=\"value\"\n"},
  };
}

// A damaged file must give its own error code, not "not found", since a caller told that the key
// is missing would go on to create it over the user's data.
TEST(RegistryFiles, DamagedFileIsNeitherOpenedNorOverwritten) {
  for (const DamagedCase& c : damagedFiles()) {
    SCOPED_TRACE(c.label);
    telvio_test::RegistrySandbox sandbox;
    writeFile(sandbox.userFile(), c.contents);

    Registry::Key key = nullptr;
    bool created = false;
    EXPECT_EQ(registry().openKey(USER, sandbox.keyPath().c_str(), false, key), platform::ERROR_CODE_BADDB);
    // The empty path names the root itself, which needs no section in the file, yet the damage has
    // to be reported here too.
    EXPECT_EQ(registry().openKey(USER, "", false, key), platform::ERROR_CODE_BADDB);
    EXPECT_EQ(registry().createKey(USER, sandbox.keyPath().c_str(), key, created), platform::ERROR_CODE_BADDB);
    // A key unrelated to the damaged part is refused as well, because writing it would mean
    // rewriting the whole file.
    EXPECT_EQ(registry().createKey(USER, "SOFTWARE\\Other", key, created), platform::ERROR_CODE_BADDB);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(readFile(sandbox.userFile()), c.contents);
    // The lock file may stay behind, but no temporary or backup file.
    EXPECT_EQ(filesIn(sandbox.folder()), (std::set<std::string>{"user.reg", "user.reg.lock"}));
  }
}

// An open key is no licence to write back what was read earlier: the file is looked at again in
// later calls, and damage found then stops them.
TEST(RegistryFiles, FileDamagedWhileAKeyIsOpenIsNotOverwritten) {
  for (const DamagedCase& c : damagedFiles()) {
    SCOPED_TRACE(c.label);
    telvio_test::RegistrySandbox sandbox;
    writeFile(sandbox.userFile(), validFile());
    Registry::Key key = nullptr;
    ASSERT_EQ(registry().openKey(USER, sandbox.keyPath().c_str(), true, key), 0);
    // Replaces the contents behind the open key's back, as another program could.
    writeFile(sandbox.userFile(), c.contents);

    // The error comes from the call that sets the value, not first from the flush or close.
    EXPECT_EQ(setText(key, "kept", "changed"), platform::ERROR_CODE_BADDB);
    char buffer[16];
    uint32_t size = sizeof buffer;
    EXPECT_EQ(registry().queryValue(key, "kept", nullptr, buffer, &size), platform::ERROR_CODE_BADDB);
    uint32_t count = 7;
    EXPECT_EQ(registry().queryValueCount(key, count), platform::ERROR_CODE_BADDB);
    // Closing writes waiting changes, so the contents are compared after it: the refused change
    // must not be among them.
    registry().closeKey(key);
    EXPECT_EQ(readFile(sandbox.userFile()), c.contents);
  }
}

// The same file from two makers: what Wine's regedit exported for the product's key, and the text a
// user would write by hand. Read through the narrow calls, each gives the same texts.
const std::u16string EXPORTED =
    u"Windows Registry Editor Version 5.00\r\n"
    u"\r\n"
    u"[HKEY_CURRENT_USER\\SOFTWARE\\TelvioTest]\r\n"
    u"\"Client\"=\"C:\\\\Program Files\\\\Telvio\\\\Quindle.exe\"\r\n"
    u"\"RootPath\"=hex(2):43,00,3a,00,5c,00,50,00,72,00,6f,00,67,00,72,00,61,00,6d,00,\\\r\n"
    u"  20,00,46,00,69,00,6c,00,65,00,73,00,5c,00,54,00,65,00,6c,00,76,00,69,00,6f,\\\r\n"
    u"  00,5c,00,00,00\r\n"
    u"\"Caf\u00e9\"=\"\u20ac 5\"\r\n"
    u"\r\n";

// Covers reading an export and changing it: the added value must be the one difference, with
// UTF-16, CRLF line ends and the line breaks within the hex list kept.
TEST(RegistryFiles, RegeditExportIsReadAndKeepsItsFormWhenWritten) {
  ScopedCharacterSet utf8("C.UTF-8");
  ASSERT_TRUE(utf8.active());
  telvio_test::RegistrySandbox sandbox;
  writeFile(sandbox.userFile(), utf16File(EXPORTED));

  Registry::Key key = nullptr;
  ASSERT_EQ(registry().openKey(USER, sandbox.keyPath().c_str(), true, key), 0);
  EXPECT_EQ(readText(key, "Client"), "C:\\Program Files\\Telvio\\Quindle.exe");
  EXPECT_EQ(readText(key, "RootPath"), "C:\\Program Files\\Telvio\\");
  // The name is passed as UTF-8 and has to match the UTF-16 name in the file.
  EXPECT_EQ(readText(key, "Caf\xc3\xa9"), "\xe2\x82\xac 5");
  uint32_t type = 0;
  uint32_t size = 0;
  // With no buffer the call reports type and size alone, which is how callers learn how much room
  // they need.
  EXPECT_EQ(registry().queryValue(key, "RootPath", &type, nullptr, &size), 0);
  EXPECT_EQ(type, 2u);
  // The size is that of the narrow text with its NUL, 25 bytes here, and not the 50 bytes the hex
  // list holds.
  EXPECT_EQ(size, sizeof "C:\\Program Files\\Telvio\\");

  EXPECT_EQ(setText(key, "Added", "\xc3\xa9t\xc3\xa9"), 0);
  registry().closeKey(key);
  std::u16string expected = EXPORTED;
  // The last two units are the line break of the closing blank line, so the new value lands
  // directly behind the section's other values.
  expected.insert(expected.size() - 2, u"\"Added\"=\"\u00e9t\u00e9\"\r\n");
  EXPECT_EQ(readFile(sandbox.userFile()), utf16File(expected));
}

// The text types are UTF-16 in the files, whatever the narrow calls were given; the other types
// keep the bytes they were given.
TEST(RegistryFiles, TextTypesAreHeldAsUtf16AndComeBackNarrow) {
  // A missing locale ends the test at the next line, so that it cannot pass under another
  // character set.
  ScopedCharacterSet utf8("C.UTF-8");
  ASSERT_TRUE(utf8.active());
  telvio_test::RegistrySandbox sandbox;
  Registry::Key key = nullptr;
  bool created = false;
  ASSERT_EQ(registry().createKey(USER, sandbox.keyPath().c_str(), key, created), 0);
  // `narrow` goes in, `line` is what the file must then hold, and `readBack` is what the narrow
  // query must return, its length included.
  struct Case {
    const char* name;
    uint32_t type;
    std::string narrow;
    std::string line;  // in the file
    std::string readBack;
  };
  // A text given without its NUL gets one, as the importer would give it one reading the file.
  const std::vector<Case> cases = {
      {"text", 1, "caf\xc3\xa9\0"s, "\"text\"=\"caf\xc3\xa9\"", "caf\xc3\xa9\0"s},
      {"expandable", 2, "%A%\\\xc3\xa9\0"s, "\"expandable\"=hex(2):25,00,41,00,25,00,5c,00,e9,00,00,00",
       "%A%\\\xc3\xa9\0"s},
      {"multi", 7, "a\0\xc3\xa9\0\0"s, "\"multi\"=hex(7):61,00,00,00,e9,00,00,00,00,00", "a\0\xc3\xa9\0\0"s},
      {"unterminated", 1, "ab"s, "\"unterminated\"=\"ab\"", "ab\0"s},
      {"unterminated expandable", 2, "%A%"s, "\"unterminated expandable\"=hex(2):25,00,41,00,25,00,00,00", "%A%\0"s},
      {"binary", 3, "\xc3\xa9"s, "\"binary\"=hex:c3,a9", "\xc3\xa9"s},
      {"none", 0, "ab\0"s, "\"none\"=hex(0):61,62,00", "ab\0"s},
  };
  // Pointer and size are passed as they are, because the multi text has NULs inside and some cases
  // have none at the end.
  for (const Case& c : cases)
    EXPECT_EQ(registry().setValue(key, c.name, c.type, c.narrow.data(), static_cast<uint32_t>(c.narrow.size())), 0);
  // A flush and not a close, since the same key is read from further down.
  EXPECT_EQ(registry().flushKey(key), 0);
  std::string file = HEADER + "[HKEY_CURRENT_USER\\SOFTWARE\\TelvioTest]\n";
  // The file lists values in the order they were set, so walking the cases in order gives the
  // expected text.
  for (const Case& c : cases) file += c.line + "\n";
  EXPECT_EQ(readFile(sandbox.userFile()), newRegFile(file + "\n"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Just as large as the expected result, so the query is also shown to work with no spare room.
    // The size passed in is the room, and the size that comes back is the length used.
    std::vector<char> buffer(c.readBack.size());
    uint32_t type = 0;
    uint32_t size = static_cast<uint32_t>(buffer.size());
    EXPECT_EQ(registry().queryValue(key, c.name, &type, buffer.data(), &size), 0);
    EXPECT_EQ(type, c.type);
    // Built from pointer and length, so NULs inside and at the end take part in the comparison.
    EXPECT_EQ(std::string(buffer.data(), size), c.readBack);
  }
  registry().closeKey(key);
}

// Narrow text is UTF-8 whatever the locale: in the C locale too, a name and a value beyond ASCII
// read back as they are stored, and no name matches a look-alike.
TEST(RegistryFiles, TextBeyondAsciiComesBackWholeInTheCLocale) {
  // In this locale the C library's conversions cannot represent characters beyond ASCII, so a
  // layer that relied on them would lose text or put a '?' in its place.
  ScopedCharacterSet ascii("C");
  ASSERT_TRUE(ascii.active());
  telvio_test::RegistrySandbox sandbox;
  writeFile(sandbox.userFile(), utf16File(EXPORTED));
  Registry::Key key = nullptr;
  ASSERT_EQ(registry().openKey(USER, sandbox.keyPath().c_str(), false, key), 0);
  EXPECT_EQ(readText(key, "Client"), "C:\\Program Files\\Telvio\\Quindle.exe");
  // Turning the accented letter into '?' on the way out would make this lookup succeed and give
  // one value two names.
  EXPECT_EQ(readText(key, "Caf?"), "<unreadable>") << "no name matches a '?'";
  registry().closeKey(key);
  // The same check with a file in UTF-8 and no mark, this time with a name that has no ASCII
  // letter at all. The key was closed first, so the next open starts from the new file.
  writeFile(
      sandbox.userFile(),
      HEADER + "[HKEY_CURRENT_USER\\SOFTWARE\\TelvioTest]\n\"a\"=\"\xe2\x82\xac 5\"\n\"\xd0\xb8\"=\"\xe8\xa1\xa8\"\n");
  ASSERT_EQ(registry().openKey(USER, sandbox.keyPath().c_str(), false, key), 0);
  EXPECT_EQ(readText(key, "a"), "\xe2\x82\xac 5");
  EXPECT_EQ(readText(key, "\xd0\xb8"), "\xe8\xa1\xa8");
  EXPECT_EQ(readText(key, "?"), "<unreadable>");
  registry().closeKey(key);
}

// A file the layer cannot use is named on standard error once, with the line and the reason,
// however often it is met; each such file has its own line.
TEST(RegistryFiles, UnusableFileIsNamedOnStandardErrorOnce) {
  telvio_test::RegistrySandbox sandbox;
  writeFile(sandbox.userFile(), validFile() + "\"bad\"=\"C:\\dir\"\n");
  // utf16() is used here for the text without a mark, unlike utf16File().
  writeFile(sandbox.machineFile(), utf16(u"Windows Registry Editor Version 5.00\r\n"));
  ::testing::internal::CaptureStderr();
  // Nine failing calls in all, six on the user file and three on the machine file, and opening and
  // creating both count as meeting the file.
  for (int i = 0; i < 3; ++i) {
    Registry::Key key = nullptr;
    bool created = false;
    EXPECT_EQ(registry().openKey(USER, sandbox.keyPath().c_str(), false, key), platform::ERROR_CODE_BADDB);
    EXPECT_EQ(registry().createKey(USER, "SOFTWARE\\Other", key, created), platform::ERROR_CODE_BADDB);
    EXPECT_EQ(registry().openKey(RegistryRoot::LocalMachine, "SOFTWARE", false, key), platform::ERROR_CODE_BADDB);
  }
  const std::string errors = ::testing::internal::GetCapturedStderr();
  // The whole output is compared, so a repeated or additional message fails the test too. The user
  // file comes first because it is met first.
  EXPECT_EQ(errors, "Registry file " + sandbox.userFile() +
                        ": line 7: a backslash that escapes nothing in a quoted text (write \\\\ for one backslash); "
                        "the file is not used and is left as it is.\n"
                        "Registry file " +
                        sandbox.machineFile() +
                        ": line 1: UTF-16 without its byte order mark, which regedit does not read either; the file "
                        "is not used and is left as it is.\n");
}

TEST(RegistryFiles, MissingFileIsMadeWithItsFolderOnlyByCreate) {
  telvio_test::RegistrySandbox sandbox;
  // Two levels that do not exist, so making the last folder alone would not be enough.
  const std::string folder = sandbox.folder() + "/not/yet";
  telvio_test::ScopedVariables environment;
  environment.set("TELVIO_REGISTRY", folder.c_str());

  Registry::Key key = nullptr;
  EXPECT_EQ(registry().openKey(USER, "SOFTWARE\\TelvioTest", false, key), platform::ERROR_CODE_FILE_NOT_FOUND);
  // Without a file even the root cannot be opened. This differs from a damaged file, which gives
  // the code for a bad database.
  EXPECT_EQ(registry().openKey(USER, "", false, key), platform::ERROR_CODE_FILE_NOT_FOUND);
  EXPECT_FALSE(fs::exists(folder + "/user.reg"));

  bool created = false;
  ASSERT_EQ(registry().createKey(USER, "SOFTWARE\\TelvioTest", key, created), 0);
  EXPECT_TRUE(created);
  registry().closeKey(key);
  // A key without values still gets its section, or it would be gone at the next read.
  EXPECT_EQ(readFile(folder + "/user.reg"), newRegFile(HEADER + "[HKEY_CURRENT_USER\\SOFTWARE\\TelvioTest]\n\n"));
  // Compared for equality, so group and others must have no access at all: a registry file may
  // hold private settings.
  EXPECT_EQ(fs::status(folder + "/user.reg").permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// Missing write permission has to show in each call that would change something, while reading
// goes on as before.
TEST(RegistryFiles, ReadOnlyFileOrFolderRefusesWritesAndStaysAsItIs) {
  struct Case {
    const char* label;
    bool folder;
  };
  // The folder case matters because a rewrite puts a new file in place of the old one. That needs
  // write permission on the folder, even where the file itself could be written.
  for (Case c : {Case{"read-only file", false}, Case{"read-only folder", true}}) {
    SCOPED_TRACE(c.label);
    telvio_test::RegistrySandbox sandbox;
    writeFile(sandbox.userFile(), validFile());
    Registry::Key writable = nullptr;
    // Opened while writing is still allowed, so the calls below show that permission is checked
    // again when a value is set.
    ASSERT_EQ(registry().openKey(USER, sandbox.keyPath().c_str(), true, writable), 0);
    const std::string& target = c.folder ? sandbox.folder() : sandbox.userFile();
    ASSERT_EQ(chmod(target.c_str(), c.folder ? 0555 : 0444), 0);
    // Taken after the open, so whatever that left in the folder is part of the comparison and the
    // refused calls must add nothing.
    std::set<std::string> files = filesIn(sandbox.folder());

    EXPECT_EQ(setText(writable, "kept", "changed"), platform::ERROR_CODE_ACCESS_DENIED);
    EXPECT_EQ(setText(writable, "new", "value"), platform::ERROR_CODE_ACCESS_DENIED);
    registry().closeKey(writable);
    Registry::Key key = nullptr;
    bool created = false;
    EXPECT_EQ(registry().createKey(USER, "SOFTWARE\\Other", key, created), platform::ERROR_CODE_ACCESS_DENIED);
    // The key exists, so nothing would have to be written, but createKey() gives a writable key
    // and is refused for that reason.
    EXPECT_EQ(registry().createKey(USER, sandbox.keyPath().c_str(), key, created), platform::ERROR_CODE_ACCESS_DENIED);
    EXPECT_EQ(registry().openKey(USER, sandbox.keyPath().c_str(), true, key), platform::ERROR_CODE_ACCESS_DENIED);

    ASSERT_EQ(registry().openKey(USER, sandbox.keyPath().c_str(), false, key), 0);
    EXPECT_EQ(readText(key, "kept"), "value");
    registry().closeKey(key);
    EXPECT_EQ(readFile(sandbox.userFile()), validFile());
    EXPECT_EQ(filesIn(sandbox.folder()), files);
    // A folder without write permission does not let its files be deleted, so the permission is
    // put back before the sandbox goes.
    chmod(target.c_str(), c.folder ? 0700 : 0600);
  }
}

// A rewrite costs a file replacement and gives the file this layer's own layout: one that would
// change nothing is not made, and one that is made keeps the file's permissions.
TEST(RegistryFiles, UnchangedFileIsLeftByteForByteAndARewriteKeepsItsMode) {
  telvio_test::RegistrySandbox sandbox;
  // The comment, the blanks around the equals sign and the missing blank line at the end differ
  // from the layer's own layout, so a needless rewrite would show in the bytes.
  const std::string file =
      HEADER + "; kept as it is\n[HKEY_CURRENT_USER\\SOFTWARE\\TelvioTest]\n\"kept\" = \"value\"\n";
  writeFile(sandbox.userFile(), file);
  // Differs from the 0600 that a newly made file gets, so a mode that was not carried over is
  // noticed.
  ASSERT_EQ(chmod(sandbox.userFile().c_str(), 0640), 0);
  struct stat before;
  ASSERT_EQ(stat(sandbox.userFile().c_str(), &before), 0);

  Registry::Key key = nullptr;
  bool created = false;
  ASSERT_EQ(registry().createKey(USER, sandbox.keyPath().c_str(), key, created), 0);
  EXPECT_FALSE(created);
  // Names match whatever their case and the data is the same, so this is no change, and the
  // spelling in the file stays too.
  EXPECT_EQ(setText(key, "KEPT", "value"), 0);
  registry().closeKey(key);
  EXPECT_EQ(readFile(sandbox.userFile()), file);
  struct stat after;
  ASSERT_EQ(stat(sandbox.userFile().c_str(), &after), 0);
  // A replacement brings a new inode, so the same number shows that no rewrite took place, even
  // one with equal bytes.
  EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";

  ASSERT_EQ(registry().openKey(USER, sandbox.keyPath().c_str(), true, key), 0);
  EXPECT_EQ(setText(key, "added", "value"), 0);
  registry().closeKey(key);
  ASSERT_EQ(stat(sandbox.userFile().c_str(), &after), 0);
  // Makes sure that the file really was replaced; otherwise the check of its mode would prove
  // nothing.
  EXPECT_NE(after.st_ino, before.st_ino);
  // The mask drops the file type bits and leaves the permissions with the setuid, setgid and
  // sticky bits.
  EXPECT_EQ(after.st_mode & 07777, 0640u);
}

// As on Windows, a key's changes are seen at once by every key of the process and reach the disk
// together, when the key is flushed or closed.
TEST(RegistryFiles, ValuesSetReachTheFileTogetherWhenTheKeyIsFlushedOrClosed) {
  telvio_test::RegistrySandbox sandbox;
  Registry::Key key = nullptr;
  bool created = false;
  ASSERT_EQ(registry().createKey(USER, sandbox.keyPath().c_str(), key, created), 0);
  const std::string empty = newRegFile(HEADER + "[HKEY_CURRENT_USER\\SOFTWARE\\TelvioTest]\n\n");
  // Creating a key does not wait: its empty section is on disk before any value is set.
  ASSERT_EQ(readFile(sandbox.userFile()), empty);
  Registry::Key other = nullptr;
  ASSERT_EQ(registry().openKey(USER, sandbox.keyPath().c_str(), false, other), 0);

  EXPECT_EQ(setText(key, "a", "1"), 0);
  EXPECT_EQ(setText(key, "b", "2"), 0);
  // Hits the value named a, which takes the new data and keeps its first spelling, so the count
  // below is 2 and the file says "a"="3".
  EXPECT_EQ(setText(key, "A", "3"), 0);
  EXPECT_EQ(readText(other, "a"), "3");
  uint32_t count = 0;
  EXPECT_EQ(registry().queryValueCount(other, count), 0);
  EXPECT_EQ(count, 2u);
  // The other key already sees the changes, but the disk has none of them yet.
  EXPECT_EQ(readFile(sandbox.userFile()), empty);

  EXPECT_EQ(registry().flushKey(key), 0);
  const std::string flushed =
      newRegFile(HEADER + "[HKEY_CURRENT_USER\\SOFTWARE\\TelvioTest]\n\"a\"=\"3\"\n\"b\"=\"2\"\n\n");
  EXPECT_EQ(readFile(sandbox.userFile()), flushed);

  EXPECT_EQ(setText(key, "c", "4"), 0);
  // This key was opened for reading and set nothing, yet closing it writes the c that was set
  // through the other one.
  registry().closeKey(other);
  const std::string closed =
      newRegFile(HEADER + "[HKEY_CURRENT_USER\\SOFTWARE\\TelvioTest]\n\"a\"=\"3\"\n\"b\"=\"2\"\n\"c\"=\"4\"\n\n");
  EXPECT_EQ(readFile(sandbox.userFile()), closed) << "closing any key of the file writes what waits for it";
  registry().closeKey(key);
  // Nothing is waiting any more, so the second close leaves the file alone.
  EXPECT_EQ(readFile(sandbox.userFile()), closed);
}

// A registry file linked from elsewhere stays a link: its target takes the changes.
TEST(RegistryFiles, LinkedFileStaysALinkAndItsTargetIsWritten) {
  struct Case {
    const char* label;
    // A relative name counts from the folder the link is in, not from the process's working
    // folder.
    const char* link;  // as user.reg names it
    bool targetExists;
  };
  // The last case starts with a link that leads nowhere: createKey() has to make the file at the
  // link's target and not put one in the link's place.
  for (Case c : {Case{"relative link", "roaming/user.reg", true}, Case{"link to a link", "second.reg", true},
                 Case{"link to a file not made yet", "roaming/user.reg", false}}) {
    SCOPED_TRACE(c.label);
    telvio_test::RegistrySandbox sandbox;
    const std::string target = sandbox.folder() + "/roaming/user.reg";
    fs::create_directory(sandbox.folder() + "/roaming");
    if (c.targetExists) writeFile(target, validFile());
    // Made in every case but used by the second alone, where user.reg leads to it and it leads to
    // the target.
    fs::create_symlink(target, sandbox.folder() + "/second.reg");
    fs::create_symlink(c.link, sandbox.userFile());

    Registry::Key key = nullptr;
    bool created = false;
    ASSERT_EQ(registry().createKey(USER, sandbox.keyPath().c_str(), key, created), 0);
    EXPECT_EQ(setText(key, "added", "x"), 0);
    registry().closeKey(key);

    EXPECT_TRUE(fs::is_symlink(sandbox.userFile()));
    // The link's text is compared as well, since a link made anew with a resolved path would still
    // be a link.
    EXPECT_EQ(fs::read_symlink(sandbox.userFile()).string(), c.link);
    const std::string values = c.targetExists ? "\"kept\"=\"value\"\n\"more\"=hex:01,02,03\n" : "";
    const std::string text = HEADER + "[HKEY_CURRENT_USER\\SOFTWARE\\TelvioTest]\n" + values + "\"added\"=\"x\"\n\n";
    // An existing target keeps the form it had, while one the layer makes gets the form of a new
    // file.
    EXPECT_EQ(readFile(target), c.targetExists ? text : newRegFile(text));
    // Nothing but the file itself may be left in the target's folder, temporary files included.
    EXPECT_EQ(filesIn(sandbox.folder() + "/roaming"), (std::set<std::string>{"user.reg"}));
  }
}

// When root writes a user's file (an installer, a tool run with sudo), the user keeps it.
TEST(RegistryFiles, RewriteKeepsTheFilesOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  telvio_test::RegistrySandbox sandbox;
  writeFile(sandbox.userFile(), validFile());
  const uid_t user = 65534;
  const gid_t group = 65534;
  // The rewrite makes a new file, which would belong to root unless the owner and group are
  // carried over.
  ASSERT_EQ(chown(sandbox.userFile().c_str(), user, group), 0);
  Registry::Key key = nullptr;
  ASSERT_EQ(registry().openKey(USER, sandbox.keyPath().c_str(), true, key), 0);
  EXPECT_EQ(setText(key, "added", "x"), 0);
  registry().closeKey(key);
  struct stat status;
  ASSERT_EQ(stat(sandbox.userFile().c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, user);
  EXPECT_EQ(status.st_gid, group);
  // Shows that the change was written; a file left alone would keep its owner without any effort.
  EXPECT_NE(readFile(sandbox.userFile()).value_or("").find("\"added\"=\"x\""), std::string::npos);
}

// Root follows no link that another user could have pointed anywhere: the write is refused and
// what the link names is left as it was.
TEST(RegistryFiles, RootFollowsNoLinkOfAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a link to another user";
  telvio_test::RegistrySandbox sandbox;
  const std::string elsewhere = sandbox.folder() + "/elsewhere.reg";
  writeFile(elsewhere, validFile());
  fs::create_symlink(elsewhere, sandbox.userFile());
  // lchown() changes the link itself, where chown() would follow it and give away the target,
  // leaving root as the link's owner.
  ASSERT_EQ(lchown(sandbox.userFile().c_str(), 65534, 65534), 0);

  Registry::Key key = nullptr;
  ASSERT_EQ(registry().openKey(USER, sandbox.keyPath().c_str(), true, key), 0);
  // Setting the value succeeds because it waits in memory; the link's owner matters when the file
  // is written.
  EXPECT_EQ(setText(key, "added", "x"), 0);
  // Flushed explicitly to get at the code, as the result of the close is not looked at.
  EXPECT_EQ(registry().flushKey(key), platform::ERROR_CODE_ACCESS_DENIED);
  registry().closeKey(key);
  EXPECT_EQ(readFile(elsewhere), validFile());
  EXPECT_TRUE(fs::is_symlink(sandbox.userFile()));
}

TEST(RegistryFiles, RewriteKeepsTheFilesComments) {
  telvio_test::RegistrySandbox sandbox;
  // One comment on a line of its own and one behind a value. The blank line at the end is missing,
  // and the rewrite adds it after the new value.
  const std::string top = HEADER + "; my note\n[HKEY_CURRENT_USER\\SOFTWARE\\TelvioTest]\n\"1\"=\"x\" ; keep\n";
  writeFile(sandbox.userFile(), top);
  Registry::Key key = nullptr;
  ASSERT_EQ(registry().openKey(USER, sandbox.keyPath().c_str(), true, key), 0);
  EXPECT_EQ(setText(key, "2", "y"), 0);
  registry().closeKey(key);
  EXPECT_EQ(readFile(sandbox.userFile()), top + "\"2\"=\"y\"\n\n");
}

TEST(RegistryFiles, LargeValuesAndLongLinesAreReadWhole) {
  telvio_test::RegistrySandbox sandbox;
  Registry::Key key = nullptr;
  bool created = false;
  ASSERT_EQ(registry().createKey(USER, sandbox.keyPath().c_str(), key, created), 0);
  // 1,048,576 characters. The quote and the backslash put in below need escaping in a file, so
  // neither may end or shorten the text.
  std::string big(1 << 20, 'x');
  big[12345] = '"';
  big[54321] = '\\';
  ASSERT_EQ(setText(key, "big", big), 0);
  std::vector<char> buffer(big.size() + 1);
  uint32_t size = static_cast<uint32_t>(buffer.size());
  ASSERT_EQ(registry().queryValue(key, "big", nullptr, buffer.data(), &size), 0);
  EXPECT_EQ(size, big.size() + 1);
  // Compared inside EXPECT_TRUE so that a failure does not print two texts of a megabyte each.
  EXPECT_TRUE(std::string(buffer.data()) == big);

  // One line of 8 MiB that never closes its text.
  writeFile(sandbox.userFile(),
            HEADER + "[HKEY_CURRENT_USER\\SOFTWARE\\TelvioTest]\n\"a\"=\"" + std::string(8 << 20, 'y') + "\n");
  // The earlier query overwrote the size with the length it returned, so the room is stated again.
  size = static_cast<uint32_t>(buffer.size());
  // The endless line must end in the error for a damaged file, although this value was set through
  // the same key before.
  EXPECT_EQ(registry().queryValue(key, "big", nullptr, buffer.data(), &size), platform::ERROR_CODE_BADDB);
  registry().closeKey(key);
}

// Writers in separate processes, each creating the key and writing its own values one at a time.
TEST(RegistryFiles, ManyProcessesWritingOneFileLeaveItWhole) {
  // Each writer's change means reading the file, adding to it and replacing it. Two that
  // overlapped without exclusion would each write back a file lacking the other's value.
  telvio_test::RegistrySandbox sandbox;
  const int PROCESSES = 4;
  const int VALUES = 40;
  // Names such as p2-17 are unique across the writers, so no value replaces another and the final
  // count is exact.
  auto name = [](int process, int value) { return "p" + std::to_string(process) + "-" + std::to_string(value); };

  std::vector<pid_t> children;
  for (int p = 0; p < PROCESSES; ++p) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Each failed call is told on standard error, which the test's output shows.
      int failures = 0;
      // The key is created and closed for each value, so every value is a rewrite of its own, 40
      // per process, with the others free to come in between.
      for (int v = 0; v < VALUES; ++v) {
        Registry::Key key = nullptr;
        bool created = false;
        const auto began = std::chrono::steady_clock::now();
        // The time since the round began tells a call that waited long for the file from one that
        // failed at once.
        auto tell = [&](const char* call, int32_t code) {
          const auto ms =
              std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
          std::cerr << "writer " << p << ": " << call << " for " << name(p, v) << " failed with " << code << " after "
                    << ms.count() << " ms\n";
          ++failures;
        };
        if (const int32_t code = registry().createKey(USER, sandbox.keyPath().c_str(), key, created); code != 0) {
          tell("createKey", code);
          // No key was opened, so there is nothing to set or close in this round.
          continue;
        }
        if (const int32_t code = setText(key, name(p, v).c_str(), "written by " + name(p, v)); code != 0)
          tell("setText", code);
        registry().closeKey(key);
      }
      // _exit() leaves without running destructors or exit handlers, so the child neither cleans
      // up the parent's sandbox nor goes on with the remaining tests. Messages are out by then,
      // because std::cerr does not hold them back.
      _exit(failures == 0 ? 0 : 1);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code, so both parts are needed to count it as a
    // failure.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed";
  }

  platform::RegDocument document;
  // Parsed directly as well, so a broken file is reported as such before any key is looked up.
  ASSERT_TRUE(platform::parseRegFile(readFile(sandbox.userFile()).value_or(""), document));
  Registry::Key key = nullptr;
  ASSERT_EQ(registry().openKey(USER, sandbox.keyPath().c_str(), false, key), 0);
  uint32_t count = 0;
  EXPECT_EQ(registry().queryValueCount(key, count), 0);
  // 4 times 40 makes 160; a smaller number means that one writer overwrote what another had
  // written.
  EXPECT_EQ(count, static_cast<uint32_t>(PROCESSES * VALUES));
  for (int p = 0; p < PROCESSES; ++p)
    for (int v = 0; v < VALUES; ++v) EXPECT_EQ(readText(key, name(p, v).c_str()), "written by " + name(p, v));
  registry().closeKey(key);
  // After all the rewrites no temporary file may be left over.
  EXPECT_EQ(filesIn(sandbox.folder()), (std::set<std::string>{"user.reg", "user.reg.lock"}));
}

}  // namespace

// The layer keeps what it read of a file that had settled, for a process that reads the same file
// again and again; whatever way the file then changes, even keeping its size and modification
// time, the next read gives what it holds now.
TEST(RegistryFiles, FileReadAgainGivesWhatItHoldsNowHoweverItChanged) {
  telvio_test::RegistrySandbox sandbox;
  const std::string before = HEADER + "[HKEY_CURRENT_USER\\Software\\T]\n\"V\"=\"old\"\n";
  const std::string after = HEADER + "[HKEY_CURRENT_USER\\Software\\T]\n\"V\"=\"new\"\n";
  // The cases depend on it: with different sizes the size alone would give the change away.
  ASSERT_EQ(before.size(), after.size());
  // Sets the access and modification times. The inode's change time cannot be set this way and
  // moves on with the call, so it still differs afterwards.
  auto putTimesBack = [](const std::string& file, const struct stat& old) {
    const timespec times[2] = {old.st_atim, old.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  };
  struct Case {
    const char* change;
    // Returns nothing, as ASSERT macros need; one that fails ends this function alone, and the
    // test goes on to the read after it.
    std::function<void(const std::string& file)> apply;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"none", [](const std::string&) {}, "old"},
      {"rewritten in place, its modification time put back",
       [&](const std::string& file) {
         struct stat old {};
         ASSERT_EQ(stat(file.c_str(), &old), 0);
         // Opened for reading and writing so that the file is not emptied first: the same inode
         // gets new bytes of the same length.
         std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
         stream.write(after.data(), static_cast<std::streamsize>(after.size()));
         stream.close();
         putTimesBack(file, old);
       },
       "new"},
      {"replaced by a file of the same size and times",
       [&](const std::string& file) {
         struct stat old {};
         ASSERT_EQ(stat(file.c_str(), &old), 0);
         // Built next to the file and renamed over it, so the size and times match but the inode
         // is another.
         writeFile(file + ".new", after);
         putTimesBack(file + ".new", old);
         ASSERT_EQ(rename((file + ".new").c_str(), file.c_str()), 0);
       },
       "new"},
      {"removed", [](const std::string& file) { ASSERT_EQ(unlink(file.c_str()), 0); }, "<unreadable>"},
  };
  std::vector<std::string> folders;
  // Each case gets a folder of its own, written before the one wait below, so that a single sleep
  // settles them all.
  for (size_t i = 0; i < cases.size(); ++i) {
    folders.push_back(sandbox.folder() + "/" + std::to_string(i));
    fs::create_directory(folders.back());
    writeFile(folders.back() + "/user.reg", before);
  }
  // A file changed too recently is not kept, so without this wait the reads would go to the disk
  // each time and a stale copy could not show up.
  sleep(platform::RegDocumentCache::SETTLE_SECONDS + 1);

  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].change);
    telvio_test::ScopedVariables environment;
    environment.set("TELVIO_REGISTRY", folders[i].c_str());
    // Opens and closes the key on each call, so no open key carries the old contents over the
    // change.
    auto readV = [] {
      Registry::Key key = nullptr;
      if (registry().openKey(USER, "Software\\T", false, key) != 0) return std::string("<unreadable>");
      std::string text = readText(key, "V");
      registry().closeKey(key);
      return text;
    };
    EXPECT_EQ(readV(), "old");
    // Read a second time so that the kept copy is in use before the file changes.
    EXPECT_EQ(readV(), "old");
    cases[i].apply(folders[i] + "/user.reg");
    // For the removed file the open itself has to fail; the kept copy must not stand in for it.
    EXPECT_EQ(readV(), cases[i].expected);
  }
}
