// The Linux registry layer against a real peer, Wine's regedit, in a Wine prefix of this test's own:
// values set with "reg add" and exported with "regedit /E" read back with their types and bytes; a
// file the layer wrote, or made new, imports with "reg import" to the same values; and the table of
// .reg texts gives under "reg import" the values it says Windows ends up with; regedit passes over
// a section that names its root by its short name, as the layer refuses one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/posix/registry/file_format.h"
#include "platform/posix/registry/file_read.h"
#include "platform/posix/registry/file_write.h"
#include "platform/registry.h"
#include "tests/integration/program_run.h"
#include "tests/unit/platform/file_text.h"
#include "tests/unit/platform/registry_import_cases.h"
#include "tests/unit/platform/registry_sandbox.h"
#include "tests/unit/scoped_character_set.h"

namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;
using platform::Registry;
using platform::registry;
using telvio_test::ProgramRun;
using telvio_test::readFile;
using telvio_test::runProgram;
using telvio_test::utf16;
using telvio_test::utf16Text;
using telvio_test::writeFile;
namespace fs = std::filesystem;

const char* const PREFIX = TELVIO_REGEDIT_WINEPREFIX;
const int WINE_SECONDS = 180;
const int WINEBOOT_SECONDS = 400;

std::string programOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    std::string candidate = folders.substr(start, end - start) + "/" + name;
    if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::string();
}

// Runs a Wine command in the test's prefix, its output going to a file: Wine's server and services
// outlive the command and would hold a pipe open. The wait is bounded; a command that overruns is
// killed with its process group.
ProgramRun runWine(const std::vector<std::string>& words, int seconds = WINE_SECONDS,
                   const std::vector<std::string>& extraEnvironment = {}) {
  const std::string outputFile =
      (fs::temp_directory_path() / ("telvio-wine-output-" + std::to_string(getpid()))).string();
  // The words reach Wine's programs through the Unix locale's character set.
  std::vector<std::string> environment = {"WINEPREFIX="s + PREFIX, "WINEDEBUG=-all", "LC_ALL=C.UTF-8"};
  environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
  ProgramRun run = runProgram(words, environment, outputFile, 0, seconds, {"WINEPREFIX=", "WINEDEBUG=", "LC_ALL="});
  unlink(outputFile.c_str());
  return run;
}

// A file as Wine's programs name it.
std::string windowsPath(const std::string& file) {
  std::string path = "Z:" + file;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

// The prefix is made once for the build, as the build's other prefix is; later runs reuse it.
bool ensurePrefix(std::string& problem) {
  const std::string systemFile = std::string(PREFIX) + "/system.reg";
  if (access(systemFile.c_str(), F_OK) == 0) return true;
  fs::create_directories(fs::path(PREFIX).parent_path());
  int lock = open((std::string(PREFIX) + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0 || flock(lock, LOCK_EX) != 0) {
    problem = "cannot lock the Wine prefix";
    return false;
  }
  bool made = access(systemFile.c_str(), F_OK) == 0;
  if (!made) {
    // No Mono or Gecko: regedit needs neither, and their install prompts would wait for ever.
    ProgramRun boot = runWine({"wineboot", "-i"}, WINEBOOT_SECONDS, {"WINEDLLOVERRIDES=mscoree=;mshtml="});
    runWine({"wineserver", "-w"}, WINE_SECONDS);
    made = boot.finished && access(systemFile.c_str(), F_OK) == 0;
    if (!made) problem = "wineboot did not make the prefix: " + boot.log;
  }
  close(lock);
  return made;
}

struct PeerValue {
  const char* name;  // empty: the default value
  const char* regType;
  std::string argument;  // what "reg add" gets after /d
  uint32_t type;
  std::string stored;  // the bytes the registry holds
  std::string narrow;  // what the narrow calls give in a UTF-8 locale
};

// Every type the programs meet, and two that regedit writes as hex(N) as well.
const std::vector<PeerValue>& peerValues() {
  static const std::vector<PeerValue> values = {
      {"", "REG_SZ", "default text", 1, utf16Text(u"default text"), "default text\0"s},
      {"Client", "REG_SZ", "C:\\Program Files\\Telvio\\Quindle.exe", 1,
       utf16Text(u"C:\\Program Files\\Telvio\\Quindle.exe"), "C:\\Program Files\\Telvio\\Quindle.exe\0"s},
      {"RootPath", "REG_EXPAND_SZ", "%ProgramFiles%\\Telvio\\", 2, utf16Text(u"%ProgramFiles%\\Telvio\\"),
       "%ProgramFiles%\\Telvio\\\0"s},
      {"Lines", "REG_MULTI_SZ", "one\\0two\\0dr\xc3\xa9i", 7, utf16(u"one\0two\0dr\u00e9i\0\0"sv),
       "one\0two\0dr\xc3\xa9i\0\0"s},
      {"Count", "REG_DWORD", "42", 4, "\x2a\0\0\0"s, "\x2a\0\0\0"s},
      {"Mask", "REG_DWORD", "0xffffffff", 4, "\xff\xff\xff\xff"s, "\xff\xff\xff\xff"s},
      {"Blob", "REG_BINARY", "00ff10a5", 3, "\x00\xff\x10\xa5"s, "\x00\xff\x10\xa5"s},
      {"Beyond ASCII", "REG_SZ", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xce\xa9mega", 1,
       utf16Text(u"caf\u00e9 \u20ac \U0001F600 \u03a9mega"),
       "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xce\xa9mega\0"s},
      {"Empty", "REG_SZ", "", 1, utf16Text(u""), "\0"s},
      {"Quote", "REG_SZ", "say \"hi\" \\\\server\\share\\", 1, utf16Text(u"say \"hi\" \\\\server\\share\\"),
       "say \"hi\" \\\\server\\share\\\0"s},
      {"Big", "REG_QWORD", "0x1122334455667788", 11, "\x88\x77\x66\x55\x44\x33\x22\x11"s,
       "\x88\x77\x66\x55\x44\x33\x22\x11"s},
      {"None", "REG_NONE", "abc", 0, utf16Text(u"abc"), utf16Text(u"abc")},
  };
  return values;
}

class RegeditPeer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (programOnPath("wine").empty()) {
      s_skipReason = "wine is not installed (scripts/setup installs it)";
      return;
    }
    s_ready = ensurePrefix(s_problem);
    if (!s_ready) return;
    s_keyPath = "Software\\TelvioRegeditPeer\\" + std::to_string(getpid());
    runWine({"wine", "reg", "delete", "HKCU\\" + s_keyPath, "/f"});
    for (const PeerValue& value : peerValues()) {
      std::vector<std::string> words = {"wine", "reg", "add", "HKCU\\" + s_keyPath + "\\Set"};
      if (*value.name) {
        words.insert(words.end(), {"/v", value.name});
      } else {
        words.push_back("/ve");
      }
      words.insert(words.end(), {"/t", value.regType, "/d", value.argument, "/f"});
      ProgramRun added = runWine(words);
      if (!added.finished || added.exitCode != 0) {
        s_ready = false;
        s_problem = "reg add of \"" + std::string(value.name) + "\" failed: " + added.log;
        return;
      }
    }
    s_export = exportKey("Set", &s_problem);
    if (s_export.empty()) s_ready = false;
  }

  static void TearDownTestSuite() {
    if (!s_keyPath.empty()) runWine({"wine", "reg", "delete", "HKCU\\" + s_keyPath, "/f"});
    if (s_ready) {
      runWine({"wineserver", "-k"});
      runWine({"wineserver", "-w"});
    }
  }

  void SetUp() override {
    if (!s_skipReason.empty()) GTEST_SKIP() << s_skipReason;
    ASSERT_TRUE(s_ready) << s_problem;
  }

  // What "regedit /E" writes for a key below the test's own; when it writes nothing, what it did.
  static std::string exportKey(const std::string& below, std::string* problem = nullptr) {
    const std::string file =
        (fs::temp_directory_path() / ("telvio-regedit-" + std::to_string(getpid()) + ".reg")).string();
    unlink(file.c_str());
    ProgramRun exported =
        runWine({"wine", "regedit", "/E", windowsPath(file), "HKEY_CURRENT_USER\\" + s_keyPath + "\\" + below});
    std::string text = exported.finished ? readFile(file).value_or("") : "";
    unlink(file.c_str());
    if (problem) *problem = text.empty() ? "regedit /E of " + below + " wrote nothing: " + account(exported) : "";
    return text;
  }

  // What a Wine command did, for a failed check's message.
  static std::string account(const ProgramRun& run) {
    return (run.finished ? "exit code " + std::to_string(run.exitCode) : "overran and was killed"s) +
           ", output: " + run.log;
  }

  // The value lines "reg query" shows for a key below the test's own; empty when it fails, with
  // what it did in `problem`.
  static std::string query(const std::string& below, std::string* problem = nullptr) {
    ProgramRun queried = runWine({"wine", "reg", "query", "HKCU\\" + s_keyPath + "\\" + below});
    if (problem) *problem = "reg query of " + below + ": " + account(queried);
    std::string lines;
    size_t start = 0;
    while (start < queried.log.size()) {
      size_t end = queried.log.find('\n', start);
      if (end == std::string::npos) end = queried.log.size();
      std::string line = queried.log.substr(start, end - start);
      if (line.rfind("    ", 0) == 0) lines += line + "\n";
      start = end + 1;
    }
    return lines;
  }

  // Every value of the table, set through the narrow calls in a key below the test's own that is
  // made for them.
  static void setPeerValues(const std::string& below) {
    Registry::Key key = nullptr;
    bool created = false;
    ASSERT_EQ(
        registry().createKey(platform::RegistryRoot::CurrentUser, (s_keyPath + "\\" + below).c_str(), key, created), 0);
    for (const PeerValue& value : peerValues())
      EXPECT_EQ(registry().setValue(key, value.name, value.type, value.narrow.data(),
                                    static_cast<uint32_t>(value.narrow.size())),
                0)
          << value.name;
    registry().closeKey(key);
  }

  // Empty when "reg import" took the file; else what it did.
  static std::string importFile(const std::string& file) {
    ProgramRun imported = runWine({"wine", "reg", "import", windowsPath(file)});
    return imported.finished && imported.exitCode == 0 ? std::string() : "reg import: " + account(imported);
  }

  static inline bool s_ready = false;
  static inline std::string s_skipReason;
  static inline std::string s_problem;
  static inline std::string s_keyPath;
  static inline std::string s_export;
};

TEST_F(RegeditPeer, ExportReadsBackWithTheSameTypesAndBytes) {
  platform::RegDocument document;
  platform::RegFault error;
  ASSERT_TRUE(platform::parseRegFile(s_export, document, &error)) << "line " << error.line << ": " << error.what;
  EXPECT_EQ(document.form.encoding, platform::RegEncoding::Utf16);
  EXPECT_EQ(document.form.header, platform::RegHeader::Version5);
  EXPECT_EQ(document.form.lineEnd, platform::RegLineEnd::CrLf);
  platform::RegKey* key = document.findKey("HKEY_CURRENT_USER\\" + s_keyPath + "\\Set");
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->values.size(), peerValues().size());
  for (const PeerValue& expected : peerValues()) {
    SCOPED_TRACE(expected.name);
    platform::RegValue* value = key->findValue(expected.name);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->type, expected.type);
    EXPECT_EQ(value->data, expected.stored);
  }
  EXPECT_EQ(platform::formatRegFile(document), s_export) << "written back, the export is what it was";

  // Through the narrow calls, as the programs read it.
  ScopedCharacterSet characterSet("C.UTF-8");
  ASSERT_TRUE(characterSet.active());
  telvio_test::RegistrySandbox sandbox;
  writeFile(sandbox.userFile(), s_export);
  Registry::Key opened = nullptr;
  ASSERT_EQ(registry().openKey(platform::RegistryRoot::CurrentUser, (s_keyPath + "\\Set").c_str(), false, opened), 0);
  for (const PeerValue& expected : peerValues()) {
    SCOPED_TRACE(expected.name);
    std::vector<char> buffer(512);
    uint32_t size = static_cast<uint32_t>(buffer.size());
    uint32_t type = 99;
    EXPECT_EQ(registry().queryValue(opened, expected.name, &type, buffer.data(), &size), 0);
    EXPECT_EQ(type, expected.type);
    EXPECT_EQ(std::string(buffer.data(), size), expected.narrow);
  }
  registry().closeKey(opened);
}

// The layer keeps the export's form (UTF-16, CR LF) and adds a key with every value set through the
// narrow calls; regedit imports the file, and shows the new key's values as those "reg add" set.
TEST_F(RegeditPeer, FileTheLayerWroteImportsWithTheSameValues) {
  ScopedCharacterSet characterSet("C.UTF-8");
  ASSERT_TRUE(characterSet.active());
  telvio_test::RegistrySandbox sandbox;
  writeFile(sandbox.userFile(), s_export);
  setPeerValues("Written");
  ASSERT_EQ(readFile(sandbox.userFile()).value_or("").substr(0, 2), "\xFF\xFE");

  ASSERT_EQ(importFile(sandbox.userFile()), "");
  std::string problem;
  const std::string expected = query("Set", &problem);
  ASSERT_FALSE(expected.empty()) << problem;
  EXPECT_EQ(query("Written", &problem), expected) << problem;
  std::string exported = s_export;
  const std::string from = utf16(u"\\Set]");
  exported.replace(exported.find(from), from.size(), utf16(u"\\Written]"));
  EXPECT_EQ(exportKey("Written", &problem), exported)
      << "regedit's export of both keys differs in the key's name alone; " << problem;
}

// A file the layer makes new is UTF-16LE with its mark, as regedit writes a "5.00" file, so that
// "reg import" reads every value alike, text-type hex data included.
TEST_F(RegeditPeer, NewFileTheLayerMadeImportsWithTheSameValues) {
  ScopedCharacterSet characterSet("C.UTF-8");
  ASSERT_TRUE(characterSet.active());
  telvio_test::RegistrySandbox sandbox;
  setPeerValues("New");
  ASSERT_EQ(readFile(sandbox.userFile()).value_or("").substr(0, 2), "\xFF\xFE");

  ASSERT_EQ(importFile(sandbox.userFile()), "");
  // "reg query" lists values in its own order; compare them as sets of lines.
  auto sortedLines = [](const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  std::string problem;
  const std::string expected = query("Set", &problem);
  ASSERT_FALSE(expected.empty()) << problem;
  EXPECT_EQ(sortedLines(query("New", &problem)), sortedLines(expected)) << problem;
}

// A REG_SZ value as an export shows it: Wine's exporter writes a text up to its first NUL.
std::string asExported(const telvio_test::ImportedValue& value) {
  if (value.type != platform::REGISTRY_SZ) return value.data;
  for (size_t at = 0; at + 1 < value.data.size(); at += 2)
    if (value.data[at] == 0 && value.data[at + 1] == 0) return value.data.substr(0, at + 2);
  return value.data;
}

// A section names its root in full: regedit, as Windows' importer, passes over one that names it
// by its short name ([HKCU\...]) as it passes over one of a root it does not know, and takes the
// rest of the file. The layer refuses the file on that line, with the same reason as for an unknown
// root. (Wine's "reg import" takes short names, which Windows' importer does not, so the table
// below, checked against "reg import", holds no such case.)
TEST_F(RegeditPeer, RegeditPassesOverAShortRootNameAsAnUnknownRoot) {
  const std::string key = s_keyPath + "\\Roots";
  const std::string full = "[HKEY_CURRENT_USER\\" + key + "\\Full]\r\n\"A\"=\"1\"\r\n\r\n";
  const std::string header = "Windows Registry Editor Version 5.00\r\n\r\n";
  const std::string shortRoot = header + "[HKCU\\" + key + "\\Short]\r\n\"A\"=\"1\"\r\n\r\n" + full;
  const std::string unknownRoot = header + "[HKEY_NO_SUCH_ROOT\\" + key + "\\Unknown]\r\n\"A\"=\"1\"\r\n\r\n" + full;

  const std::string file = (fs::temp_directory_path() / ("telvio-roots-" + std::to_string(getpid()) + ".reg")).string();
  writeFile(file, shortRoot);
  const ProgramRun imported = runWine({"wine", "regedit", "/s", windowsPath(file)});
  unlink(file.c_str());
  std::string problem;
  const std::string exported = exportKey("Roots", &problem);
  ASSERT_FALSE(exported.empty()) << problem << "\nthe import: " << account(imported);
  platform::RegDocument document;
  platform::RegFault fault;
  ASSERT_TRUE(platform::parseRegFile(exported, document, &fault)) << "line " << fault.line << ": " << fault.what;
  EXPECT_NE(document.findKey("HKEY_CURRENT_USER\\" + key + "\\Full"), nullptr) << "regedit took the rest of the file";
  EXPECT_EQ(document.findKey("HKEY_CURRENT_USER\\" + key + "\\Short"), nullptr)
      << "regedit took the short root name; the layer refuses it";

  platform::RegFault shortFault;
  EXPECT_FALSE(platform::parseRegFile(shortRoot, document, &shortFault));
  platform::RegFault unknownFault;
  EXPECT_FALSE(platform::parseRegFile(unknownRoot, document, &unknownFault));
  EXPECT_EQ(shortFault.line, 3u);
  EXPECT_EQ(shortFault.line, unknownFault.line);
  EXPECT_EQ(shortFault.what, unknownFault.what);
}

// Each text of the table, imported with "reg import" under a key of its own, leaves the values the
// table says Windows ends up with: the table is checked against the peer on every run.
TEST_F(RegeditPeer, ImportTableGivesTheValuesWindowsEndsUpWith) {
  const std::vector<telvio_test::ImportCase>& cases = telvio_test::importCases();
  const std::string folder = (fs::temp_directory_path() / ("telvio-import-" + std::to_string(getpid()))).string();
  fs::create_directories(folder);
  std::string script;
  for (size_t n = 0; n < cases.size(); ++n) {
    const std::string file = folder + "/" + std::to_string(n) + ".reg";
    writeFile(file,
              telvio_test::importText(cases[n], "HKEY_CURRENT_USER\\" + s_keyPath + "\\Import\\" + std::to_string(n)));
    script += (script.empty() ? "" : " & ") + std::string("reg import ") + windowsPath(file);
  }
  const ProgramRun imported = runWine({"wine", "cmd", "/c", script});
  std::string problem;
  const std::string exported = exportKey("Import", &problem);
  fs::remove_all(folder);
  ASSERT_FALSE(exported.empty()) << problem << "\nthe imports: " << account(imported);
  platform::RegDocument document;
  platform::RegFault fault;
  ASSERT_TRUE(platform::parseRegFile(exported, document, &fault)) << "line " << fault.line << ": " << fault.what;
  for (size_t n = 0; n < cases.size(); ++n) {
    SCOPED_TRACE(cases[n].label);
    std::vector<telvio_test::ImportedValue> expected;
    for (const telvio_test::ImportedValue& value : cases[n].values)
      expected.push_back({value.name, value.type, asExported(value)});
    std::vector<telvio_test::ImportedValue> imported;
    if (platform::RegKey* key = document.findKey("HKEY_CURRENT_USER\\" + s_keyPath + "\\Import\\" + std::to_string(n)))
      for (const platform::RegValue& value : key->values) imported.push_back({value.name, value.type, value.data});
    auto byName = [](const telvio_test::ImportedValue& a, const telvio_test::ImportedValue& b) {
      return a.name < b.name;
    };
    std::sort(expected.begin(), expected.end(), byName);
    std::sort(imported.begin(), imported.end(), byName);
    EXPECT_EQ(imported, expected);
  }
}

}  // namespace
