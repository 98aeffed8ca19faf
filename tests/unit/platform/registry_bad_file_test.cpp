// Registry files that are missing, damaged, huge or closed to us, seen through both programs: the
// launcher's reading of its settings and the connection program's recent list. Whatever either
// does, a file it cannot use is left exactly as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "connection/recent_list.h"
#include "platform/posix/registry/file_format.h"
#include "platform/posix/registry/file_read.h"
#include "platform/registry.h"
#include "product/product_key.h"
#include "tests/unit/platform/file_text.h"
#include "tests/unit/platform/registry_sandbox.h"

namespace {

using platform::Registry;
using platform::registry;
using platform::RegistryRoot;
using telvio_test::readFile;
using telvio_test::writeFile;
namespace fs = std::filesystem;

const char* const CLIENT_PATH = "/opt/telvio/quindle";
const char* const NEW_ENTRY = "-h srv9 -u new";

// Both roots in one text, so that the same bytes serve as machine.reg and as user.reg.
const std::string VALID_FILE =
    "Windows Registry Editor Version 5.00\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane\\Telvio]\n"
    "\"Client\"=\"/opt/telvio/quindle\"\n"
    "\"Count\"=dword:00000005\n"
    "\n"
    "[HKEY_CURRENT_USER\\SOFTWARE\\Morvane\\Telvio\\Client]\n"
    "\"1\"=\"-h srv1 -u \\\"john doe\\\"\"\n"
    "\"2\"=\"-h srv2\"\n"
    "\"Extra\"=hex:01,02,\\\n"
    "  03\n"
    "\n";

// The folder's files, each with its kind and mode and, for a plain file, its bytes.
std::map<std::string, std::string> snapshot(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    struct stat status;
    lstat(entry.path().c_str(), &status);
    std::string state = std::to_string(status.st_mode);
    if (S_ISREG(status.st_mode)) state += ":" + readFile(entry.path().string()).value_or("<unreadable>");
    files[entry.path().filename().string()] = state;
  }
  return files;
}

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Lock files come with the first writer and hold nothing.
std::map<std::string, std::string> withoutLockFiles(std::map<std::string, std::string> files) {
  for (auto it = files.begin(); it != files.end();)
    it = endsWith(it->first, ".lock") || endsWith(it->first, ".update-lock") ? files.erase(it) : std::next(it);
  return files;
}

// What the two programs got from the registry files.
struct Outcome {
  int32_t openForReading = -1;
  int32_t openForWriting = -1;
  int32_t create = -1;
  bool launcherReadClient = true;
  std::string launcherBuffer;  // what the launcher's buffer held after its read
  bool listUpdated = true;
  bool listBlockEmpty = false;
  bool listEnsured = true;
};

Outcome useRegistry() {
  Outcome outcome;
  Registry::Key key = nullptr;
  outcome.openForReading = registry().openKey(RegistryRoot::LocalMachine, PRODUCT_KEY_PATH, false, key);
  if (outcome.openForReading == 0) registry().closeKey(key);
  outcome.openForWriting = registry().openKey(RegistryRoot::CurrentUser, RECENT_LIST_KEY, true, key);
  if (outcome.openForWriting == 0) registry().closeKey(key);
  bool created = false;
  outcome.create = registry().createKey(RegistryRoot::CurrentUser, "SOFTWARE\\Other", key, created);
  if (outcome.create == 0) registry().closeKey(key);

  {
    char buffer[VALUE_BUFFER_SIZE];
    std::memset(buffer, 'x', sizeof buffer);
    outcome.launcherReadClient = readMachineText(PRODUCT_KEY_PATH, "Client", buffer) == MachineRead::Read;
    outcome.launcherBuffer.assign(buffer, sizeof buffer);
  }

  std::vector<char> block(RECENT_LIST_BLOCK_SIZE, 'x');
  outcome.listUpdated = updateRecentList(NEW_ENTRY, block.data());
  outcome.listBlockEmpty = block == std::vector<char>(RECENT_LIST_BLOCK_SIZE, '\0');
  outcome.listEnsured = updateRecentList(nullptr, nullptr);
  return outcome;
}

// Every use fails with `code`; the launcher counts its value as missing; the file stays as it is.
void expectRefusedEverywhere(const telvio_test::RegistrySandbox& sandbox, int32_t code) {
  const auto before = snapshot(sandbox.folder());
  const Outcome outcome = useRegistry();
  EXPECT_EQ(outcome.openForReading, code);
  EXPECT_EQ(outcome.openForWriting, code);
  EXPECT_EQ(outcome.create, code);
  EXPECT_FALSE(outcome.launcherReadClient);
  EXPECT_EQ(outcome.launcherBuffer, std::string(VALUE_BUFFER_SIZE, '\0'));
  EXPECT_FALSE(outcome.listUpdated);
  EXPECT_TRUE(outcome.listBlockEmpty);
  EXPECT_FALSE(outcome.listEnsured);
  EXPECT_EQ(withoutLockFiles(snapshot(sandbox.folder())), withoutLockFiles(before));
}

struct BadFile {
  std::string label;
  std::function<void(const std::string& path)> make;
};

std::function<void(const std::string&)> contents(const std::string& text) {
  return [text](const std::string& path) { writeFile(path, text); };
}

std::vector<BadFile> damagedFiles() {
  std::vector<BadFile> files;
  files.push_back({"empty", contents("")});
  // Every cut that leaves the last line broken. A cut on a line end, or just before it, leaves a
  // shorter file that is whole, since the last line needs no line break; so does a cut behind a
  // digit of a dword, and one anywhere in a hex list from right behind "hex:" on, which the
  // importer reads as a shorter list (one may end in a comma, or where it would go on).
  const size_t dword = VALID_FILE.find("dword:") + 6;
  const size_t hex = VALID_FILE.find("hex:") + 4;
  const size_t hexEnd = VALID_FILE.find("03\n") + 2;
  for (size_t length = 1; length < VALID_FILE.size(); ++length) {
    const char last = VALID_FILE[length - 1];
    const bool wholeLine = last == '\n' || VALID_FILE[length] == '\n';
    const bool inNumber = (std::isxdigit(static_cast<unsigned char>(last)) && length > dword && length <= dword + 8) ||
                          (length >= hex && length <= hexEnd);
    if (!wholeLine && !inNumber)
      files.push_back({"cut after " + std::to_string(length) + " bytes", contents(VALID_FILE.substr(0, length))});
  }
  std::string binary;
  uint32_t state = 12345;
  for (int i = 0; i < 65536; ++i) {
    state = state * 1103515245u + 12345u;
    binary.push_back(static_cast<char>(state >> 24));
  }
  files.push_back({"binary", contents(binary)});
  files.push_back({"binary behind the header", contents(VALID_FILE + binary + "\n")});
  std::string nul = VALID_FILE;
  nul[nul.find("srv2")] = '\0';
  files.push_back({"NUL in a text", contents(nul)});
  std::string brokenMark;
  for (char c : std::string("\xff\xfe") + VALID_FILE) {
    brokenMark.push_back(c);
    brokenMark.push_back('\0');
  }
  files.push_back({"UTF-16 with a broken byte order mark", contents(brokenMark)});
  const std::string wide = telvio_test::utf16File(std::u16string(VALID_FILE.begin(), VALID_FILE.end()));
  files.push_back({"UTF-16 cut inside a character", contents(wide.substr(0, wide.size() - 1))});
  files.push_back({"UTF-16 cut inside a text", contents(wide.substr(0, wide.find(telvio_test::utf16(u"srv2"))))});
  files.push_back({"a folder", [](const std::string& path) { fs::create_directory(path); }});
  files.push_back({"a device", [](const std::string& path) { fs::create_symlink("/dev/zero", path); }});
  // Opening a pipe for reading waits for a writer that never comes.
  files.push_back({"a named pipe", [](const std::string& path) { mkfifo(path.c_str(), 0600); }});
  return files;
}

TEST(RegistryBadFiles, DamagedFileIsRefusedAndLeftAsItIs) {
  for (const BadFile& bad : damagedFiles()) {
    SCOPED_TRACE(bad.label);
    telvio_test::RegistrySandbox sandbox;
    bad.make(sandbox.machineFile());
    bad.make(sandbox.userFile());
    expectRefusedEverywhere(sandbox, platform::ERROR_CODE_BADDB);
  }
}

// An ASCII text value as the registry files hold it.
std::string wideText(const std::string& ascii) {
  return telvio_test::utf16Text(std::u16string(ascii.begin(), ascii.end()));
}

// Many keys of filler around the product's own; what a user's registry might grow to.
std::string hugeFile() {
  std::string text = VALID_FILE;
  const std::string filler(100, 'f');
  for (int k = 0; k < 9000; ++k) {
    text += "[HKEY_CURRENT_USER\\SOFTWARE\\Filler\\Key" + std::to_string(k) + "]\n";
    for (int v = 0; v < 3; ++v) text += "\"v" + std::to_string(v) + "\"=\"" + filler + std::to_string(k) + "\"\n";
    text += "\"bin\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f\n\n";
  }
  return text;
}

TEST(RegistryBadFiles, HugeFileIsReadAndUpdatedWithNothingElseChanged) {
  telvio_test::RegistrySandbox sandbox;
  const std::string huge = hugeFile();
  ASSERT_GT(huge.size(), 3u << 20);
  writeFile(sandbox.machineFile(), huge);
  writeFile(sandbox.userFile(), huge);

  const Outcome outcome = useRegistry();
  EXPECT_EQ(outcome.openForReading, 0);
  EXPECT_EQ(outcome.openForWriting, 0);
  EXPECT_EQ(outcome.create, 0);
  EXPECT_TRUE(outcome.launcherReadClient);
  EXPECT_STREQ(outcome.launcherBuffer.c_str(), CLIENT_PATH);
  EXPECT_TRUE(outcome.listUpdated);
  EXPECT_EQ(readFile(sandbox.machineFile()), huge);

  platform::RegDocument before;
  platform::RegDocument after;
  ASSERT_TRUE(platform::parseRegFile(huge, before));
  ASSERT_TRUE(platform::parseRegFile(readFile(sandbox.userFile()).value_or(""), after));
  // Besides the list's key, only the key made above changed, added behind the others; every
  // other key reads as it did, in its place.
  const std::string listKey = std::string("HKEY_CURRENT_USER\\") + RECENT_LIST_KEY;
  ASSERT_EQ(after.keys.size(), before.keys.size() + 1);
  EXPECT_EQ(after.keys.back().path, "HKEY_CURRENT_USER\\SOFTWARE\\Other");
  for (size_t k = 0; k < before.keys.size(); ++k) {
    const platform::RegKey& key = before.keys[k];
    const platform::RegKey& kept = after.keys[k];
    ASSERT_EQ(kept.path, key.path);
    if (key.path == listKey) continue;
    ASSERT_EQ(kept.values.size(), key.values.size()) << key.path;
    for (size_t v = 0; v < key.values.size(); ++v) {
      EXPECT_EQ(kept.values[v].name, key.values[v].name);
      EXPECT_EQ(kept.values[v].type, key.values[v].type);
      EXPECT_EQ(kept.values[v].data, key.values[v].data);
    }
  }
  platform::RegKey* list = after.findKey(listKey);
  ASSERT_NE(list, nullptr);
  const std::vector<std::pair<const char*, std::string>> expected = {{"1", wideText(NEW_ENTRY)},
                                                                     {"2", wideText("-h srv1 -u \"john doe\"")},
                                                                     {"3", wideText("-h srv2")},
                                                                     {"4", wideText("")},
                                                                     {"Extra", "\x01\x02\x03"}};
  for (const auto& [name, data] : expected) {
    platform::RegValue* value = list->findValue(name);
    ASSERT_NE(value, nullptr) << name;
    EXPECT_EQ(value->data, data) << name;
  }
}

TEST(RegistryBadFiles, HugeDamagedFileIsRefusedAndLeftAsItIs) {
  telvio_test::RegistrySandbox sandbox;
  const std::string huge = hugeFile() + "\"orphan\"=\"cut";
  writeFile(sandbox.machineFile(), huge);
  writeFile(sandbox.userFile(), huge);
  expectRefusedEverywhere(sandbox, platform::ERROR_CODE_BADDB);
}

TEST(RegistryBadFiles, MissingFilesGiveMissingSettingsAndAFreshList) {
  telvio_test::RegistrySandbox sandbox;
  const Outcome outcome = useRegistry();
  EXPECT_EQ(outcome.openForReading, platform::ERROR_CODE_FILE_NOT_FOUND);
  EXPECT_FALSE(outcome.launcherReadClient);
  EXPECT_EQ(outcome.launcherBuffer, std::string(VALUE_BUFFER_SIZE, '\0'));
  EXPECT_FALSE(fs::exists(sandbox.machineFile())) << "reading never makes a file";
  EXPECT_TRUE(outcome.listUpdated);

  Registry::Key key = nullptr;
  ASSERT_EQ(registry().openKey(RegistryRoot::CurrentUser, RECENT_LIST_KEY, false, key), 0);
  char text[RECENT_LIST_SLOT_SIZE] = {};
  uint32_t size = sizeof text;
  EXPECT_EQ(registry().queryValue(key, "1", nullptr, text, &size), 0);
  EXPECT_STREQ(text, NEW_ENTRY);
  registry().closeKey(key);
}

TEST(RegistryBadFiles, ReadOnlyFilesAreReadButNeverWritten) {
  telvio_test::RegistrySandbox sandbox;
  writeFile(sandbox.machineFile(), VALID_FILE);
  writeFile(sandbox.userFile(), VALID_FILE);
  ASSERT_EQ(chmod(sandbox.machineFile().c_str(), 0444), 0);
  ASSERT_EQ(chmod(sandbox.userFile().c_str(), 0444), 0);
  const auto before = snapshot(sandbox.folder());

  const Outcome outcome = useRegistry();
  EXPECT_EQ(outcome.openForReading, 0);
  EXPECT_EQ(outcome.openForWriting, platform::ERROR_CODE_ACCESS_DENIED);
  EXPECT_EQ(outcome.create, platform::ERROR_CODE_ACCESS_DENIED);
  EXPECT_TRUE(outcome.launcherReadClient);
  EXPECT_STREQ(outcome.launcherBuffer.c_str(), CLIENT_PATH);
  EXPECT_FALSE(outcome.listUpdated);
  EXPECT_TRUE(outcome.listBlockEmpty);
  EXPECT_FALSE(outcome.listEnsured);
  EXPECT_EQ(withoutLockFiles(snapshot(sandbox.folder())), withoutLockFiles(before));
}

// Runs `body` in a child process without the rights of root, when the test has them, and gives
// back what it saw. The registry folder is opened to everyone so that only the files' modes count.
Outcome useRegistryUnprivileged(const telvio_test::RegistrySandbox& sandbox) {
  chmod(sandbox.folder().c_str(), 0755);
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return Outcome();
  pid_t child = fork();
  if (child == 0) {
    close(pipeEnds[0]);
    const uid_t NOBODY = 65534;
    if (geteuid() == 0 && (setgid(NOBODY) != 0 || setuid(NOBODY) != 0)) _exit(1);
    const Outcome outcome = useRegistry();
    const int32_t codes[] = {outcome.openForReading, outcome.openForWriting, outcome.create};
    const char flags[] = {outcome.launcherReadClient, outcome.listUpdated, outcome.listBlockEmpty, outcome.listEnsured};
    bool sent = write(pipeEnds[1], codes, sizeof codes) == sizeof codes &&
                write(pipeEnds[1], flags, sizeof flags) == sizeof flags &&
                write(pipeEnds[1], outcome.launcherBuffer.data(), VALUE_BUFFER_SIZE) == VALUE_BUFFER_SIZE;
    _exit(sent ? 0 : 1);
  }
  close(pipeEnds[1]);
  Outcome outcome;
  int32_t codes[3] = {-1, -1, -1};
  char flags[4] = {1, 1, 0, 1};
  char buffer[VALUE_BUFFER_SIZE] = {'x'};
  if (child > 0 && read(pipeEnds[0], codes, sizeof codes) == sizeof codes &&
      read(pipeEnds[0], flags, sizeof flags) == sizeof flags &&
      read(pipeEnds[0], buffer, sizeof buffer) == sizeof buffer) {
    outcome = Outcome{codes[0],      codes[1],      codes[2],     flags[0] != 0, std::string(buffer, sizeof buffer),
                      flags[1] != 0, flags[2] != 0, flags[3] != 0};
  }
  close(pipeEnds[0]);
  int status = 0;
  if (child > 0) waitpid(child, &status, 0);
  EXPECT_TRUE(child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the unprivileged run failed";
  chmod(sandbox.folder().c_str(), 0700);
  return outcome;
}

TEST(RegistryBadFiles, UnreadableFilesAreRefusedAndLeftAsTheyAre) {
  telvio_test::RegistrySandbox sandbox;
  writeFile(sandbox.machineFile(), VALID_FILE);
  writeFile(sandbox.userFile(), VALID_FILE);
  ASSERT_EQ(chmod(sandbox.machineFile().c_str(), 0), 0);
  ASSERT_EQ(chmod(sandbox.userFile().c_str(), 0), 0);
  const auto before = snapshot(sandbox.folder());

  // To a process the system keeps out, the files are closed: nothing is read, nothing written.
  Outcome outcome = useRegistryUnprivileged(sandbox);
  EXPECT_EQ(outcome.openForReading, platform::ERROR_CODE_ACCESS_DENIED);
  EXPECT_EQ(outcome.openForWriting, platform::ERROR_CODE_ACCESS_DENIED);
  EXPECT_EQ(outcome.create, platform::ERROR_CODE_ACCESS_DENIED);
  EXPECT_FALSE(outcome.launcherReadClient);
  EXPECT_EQ(outcome.launcherBuffer, std::string(VALUE_BUFFER_SIZE, '\0'));
  EXPECT_FALSE(outcome.listUpdated);
  EXPECT_TRUE(outcome.listBlockEmpty);
  EXPECT_FALSE(outcome.listEnsured);
  EXPECT_EQ(withoutLockFiles(snapshot(sandbox.folder())), withoutLockFiles(before));

  // Root may read them, as the system lets it; the files are still not written, since a file
  // without write permission is read-only to every caller of the layer.
  if (geteuid() == 0) {
    outcome = useRegistry();
    EXPECT_EQ(outcome.openForReading, 0);
    EXPECT_STREQ(outcome.launcherBuffer.c_str(), CLIENT_PATH);
    EXPECT_EQ(outcome.openForWriting, platform::ERROR_CODE_ACCESS_DENIED);
    EXPECT_EQ(outcome.create, platform::ERROR_CODE_ACCESS_DENIED);
    EXPECT_FALSE(outcome.listUpdated);
    EXPECT_TRUE(outcome.listBlockEmpty);
    EXPECT_EQ(withoutLockFiles(snapshot(sandbox.folder())), withoutLockFiles(before));
  }
}

}  // namespace

// A writer killed between making its temporary file and renaming it over the registry file leaves
// the temporary file behind; the next write clears it away, and nothing else.
TEST(RegistryBadFiles, TemporaryFileOfAWriterThatDiedGoesWithTheNextWrite) {
  telvio_test::RegistrySandbox sandbox;
  writeFile(sandbox.userFile(), VALID_FILE);
  const std::string folder = sandbox.folder() + "/";
  writeFile(folder + "user.reg.new-a1B2c3", VALID_FILE.substr(0, 40));
  const std::vector<std::string> others = {"user.reg.new-a1B2c3d", "user.reg.backup", "machine.reg.new-a1B2c3"};
  for (const std::string& name : others) writeFile(folder + name, "kept");

  EXPECT_TRUE(updateRecentList(nullptr, nullptr)) << "reads only; nothing is cleared";
  EXPECT_TRUE(fs::exists(folder + "user.reg.new-a1B2c3"));
  EXPECT_TRUE(updateRecentList(NEW_ENTRY, nullptr));
  EXPECT_FALSE(fs::exists(folder + "user.reg.new-a1B2c3"));
  for (const std::string& name : others) EXPECT_EQ(readFile(folder + name), "kept") << name;
}
