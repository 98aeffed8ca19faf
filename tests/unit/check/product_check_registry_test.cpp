// The check's lines about the product's values and the recent list name the registry file the
// programs use, and a file that is refused with its line and reason.
#include "check/product_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/unit/platform/file_text.h"
#include "tests/unit/platform/registry_sandbox.h"

namespace {

#ifndef _WIN32
namespace fs = std::filesystem;

// What the check wrote.
class CapturedReport {
 public:
  // m_file is declared before m_report and so is opened first, which the report's construction
  // from it relies on.
  CapturedReport() : m_file(std::tmpfile()), m_report(m_file) {}
  ~CapturedReport() { std::fclose(m_file); }
  Report& report() { return m_report; }
  std::string text() {
    // A stream has to be flushed or repositioned between writing and reading. Reading starts from
    // the beginning, so the text holds the whole report so far.
    std::fflush(m_file);
    std::rewind(m_file);
    std::string text;
    char buffer[512];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, m_file)) > 0) text.append(buffer, n);
    return text;
  }

 private:
  std::FILE* m_file;
  Report m_report;
};

// Sets a variable for one test and puts back what was there.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : m_name(name) {
    const char* previous = std::getenv(name);
    // Remembers whether the variable existed at all, so that one set to an empty text is not put
    // back as unset, or the reverse.
    m_had = previous != nullptr;
    // Copied, because the pointer from getenv may no longer hold once setenv has run.
    if (previous) m_previous = previous;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~ScopedVariable() { m_had ? setenv(m_name, m_previous.c_str(), 1) : unsetenv(m_name); }

 private:
  // Only the pointer is kept, so the name has to outlive the object; the tests pass literals.
  const char* m_name;
  bool m_had = false;
  std::string m_previous;
};

TEST(ProductCheckRegistryFiles, RecentListNamesTheUsersFileInTheConfigFolder) {
  // The process id keeps test runs at the same time out of each other's folder.
  const std::string config = (fs::temp_directory_path() / ("telvio-check-config-" + std::to_string(getpid()))).string();
  // Removed for this test, so that the registry file is looked for in the config folder set next.
  ScopedVariable registry("TELVIO_REGISTRY", nullptr);
  ScopedVariable xdg("XDG_CONFIG_HOME", config.c_str());
  CapturedReport captured;
  checkRecentList(captured.report());
  EXPECT_THAT(captured.text(), ::testing::HasSubstr("(in " + config + "/telvio/user.reg) does not exist yet"));
  fs::remove_all(config);
}

TEST(ProductCheckRegistryFiles, RefusedMachineFileIsNamedWithItsLineAndReason) {
  telvio_test::RegistrySandbox sandbox;
  telvio_test::writeFile(sandbox.machineFile(),
                         "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane\\Telvio]\n"
                         "\"Client\"=DWORD:1\n");
  CapturedReport captured;
  std::string clientFolder;
  ::testing::internal::CaptureStderr();
  checkProductValues(captured.report(), clientFolder);
  ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(captured.text(),
              ::testing::HasSubstr("(in " + sandbox.machineFile() +
                                   ") cannot be read: the registry file does not parse, line 4: a value that is "
                                   "neither a quoted text, dword:, hex: nor hex(N):"));
}

// A value the launcher cannot read is reported for what keeps it from reading it, never as a
// missing file to reinstall: a lone surrogate in it, or more UTF-8 bytes than the launcher reads.
TEST(ProductCheckRegistryFiles, ValueThatCannotBeCarriedIsNamedAsSuch) {
  std::string longFolder = "/opt/";
  for (int i = 0; i < 130; ++i) longFolder += "\xd0\x9f";  // 130 characters, 260 bytes
  const std::string head = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane\\Telvio]\n";
  const struct {
    const char* name;
    std::string file;
    const char* said;
  } cases[] = {
      // Regedit's UTF-16 export holds whatever units the registry holds, a lone surrogate too.
      {"lone surrogate",
       telvio_test::utf16File(u"Windows Registry Editor Version 5.00\r\n\r\n"
                              u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane\\Telvio]\r\n"
                              u"\"Client\"=\"/opt/\xD800/quindle\"\r\n\"RootPath\"=\"/opt/\"\r\n"),
       "holds a lone surrogate"},
      {"too long in UTF-8", head + "\"Client\"=\"" + longFolder + "/quindle\"\n\"RootPath\"=\"/opt/\"\n",
       "bytes as UTF-8 text, more than the 259"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    telvio_test::RegistrySandbox sandbox;
    telvio_test::writeFile(sandbox.machineFile(), c.file);
    CapturedReport captured;
    std::string clientFolder;
    checkProductValues(captured.report(), clientFolder);
    EXPECT_THAT(captured.text(), ::testing::HasSubstr(c.said));
    EXPECT_THAT(captured.text(),
                ::testing::Not(::testing::HasSubstr("\"Client\" in HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane\\Telvio (in " +
                                                    sandbox.machineFile() + ") is missing")));
  }
}
#endif

}  // namespace
