#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/integration/launcher_fixture.h"

using harness::Outcome;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

using DirectWay = LauncherTest;

TEST_F(DirectWay, StartsTheNativeClientWithTheNativeOptionsAndEndsWithOne) {
  pointClientAtRecorder();
  Outcome outcome = launch({"-h", "host1", "-u", "john doe", "-c", "-portal", "p1", "-nostart"});
  ASSERT_TRUE(outcome.finished);
  EXPECT_EQ(outcome.exitCode, 1);
  auto records = this->records(1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_THAT(records[0], ElementsAre("-h", "host1", "-u", "john doe", "-c"));
}

TEST_F(DirectWay, EmptyCommandLineStartsTheClientWithItsPathAlone) {
  pointClientAtRecorder();
  Outcome outcome = launch({});
  EXPECT_EQ(outcome.exitCode, 1);
  auto records = this->records(1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_THAT(records[0], IsEmpty());
}

TEST_F(DirectWay, ClientPathWithBlanksIsOneQuotedWord) {
  std::filesystem::path folder = std::filesystem::path(m_folder.path()) / "native client";
  std::filesystem::create_directories(folder);
  std::filesystem::path copy = folder / std::filesystem::path(harness::programPath("telvio-recorder")).filename();
  std::filesystem::copy_file(harness::programPath("telvio-recorder"), copy);
  m_registry.setMachineText(PRODUCT_KEY, "Client", copy.string());
  Outcome outcome = launch({"-a", "calc"});
  EXPECT_EQ(outcome.exitCode, 1);
  auto records = this->records(1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_THAT(records[0], ElementsAre("-a", "calc"));
}

// Each way the native client can fail to start: exit code 0 and the one line that says why.
struct Failure {
  const char* name;
  bool makeKey;
  const char* client;  // null: no "Client" value
  const char* expectedLine;
};

class DirectWayFailure : public LauncherTest, public ::testing::WithParamInterface<Failure> {};

TEST_P(DirectWayFailure, EndsWithZeroAndLogsWhy) {
  const Failure& failure = GetParam();
  if (failure.makeKey) m_registry.setMachineText(PRODUCT_KEY, "Other", "x");
  if (failure.client != nullptr) m_registry.setMachineText(PRODUCT_KEY, "Client", failure.client);
  Outcome outcome = launch({"-h", "host1"});
  ASSERT_TRUE(outcome.finished);
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_THAT(harness::lines(outcome.log), ::testing::Contains(failure.expectedLine));
  EXPECT_THAT(harness::readRecords(m_records), IsEmpty());
}

const std::string TOO_LONG(300, 'x');

INSTANTIATE_TEST_SUITE_P(
    Registry, DirectWayFailure,
    ::testing::Values(
        Failure{"NoKey", false, nullptr, "launchNativeClient: Failed to open registry key: SOFTWARE\\Morvane\\Telvio"},
        Failure{"NoValue", true, nullptr,
                "launchNativeClient: Failed to query registry value: SOFTWARE\\Morvane\\Telvio\\Client"},
        Failure{"EmptyValue", true, "", "launchNativeClient: Failed to query registry value: SOFTWARE\\Morvane\\Telvio\\Client"},
        Failure{"LongerThanTheBuffer", true, TOO_LONG.c_str(),
                "launchNativeClient: Failed to query registry value: SOFTWARE\\Morvane\\Telvio\\Client"}),
    [](const ::testing::TestParamInfo<Failure>& info) { return std::string(info.param.name); });

TEST_F(DirectWay, ClientThatCannotStartLogsTheCommandLine) {
  std::string missing = m_folder.file("no-such-client");
  m_registry.setMachineText(PRODUCT_KEY, "Client", missing);
  Outcome outcome = launch({"-h", "host1", "-u", "john doe"});
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_THAT(harness::lines(outcome.log),
              ::testing::Contains("launchNativeClient: Failed to create the process: GLE=2 - \"" + missing +
                                  "\" -h host1 -u \"john doe\""));
}

// Secrets reach the native client but never a log line, however the option is named.
TEST_F(DirectWay, SecretsAreMaskedInEveryLogLine) {
  const std::vector<std::vector<std::string>> commandLines = {
      {"-p", "s3cret-one", "-h", "x"},
      {"-PASSWORD", "s3cret two", "-h", "x"},
      {"--pec", "s3cret-three"},
      {"-Xcredentials", "s3cret-four", "-u", "bob"},
      // A value the native client could not read back as itself is left out altogether.
      {"-CREDENTIALS", "\"s3cret five\"", "-u", "bob"},
  };
  std::string missing = m_folder.file("no-such-client");
  for (const auto& words : commandLines) {
    m_registry.setMachineText(PRODUCT_KEY, "Client", missing);
    Outcome failed = launch(words);
    EXPECT_THAT(failed.log, HasSubstr("launchNativeClient: Failed to create the process"));
    if (&words != &commandLines.back()) {
      EXPECT_THAT(failed.log, HasSubstr(" ********"));
    }
    EXPECT_THAT(failed.log, Not(HasSubstr("s3cret")));

    pointClientAtRecorder();
    Outcome started = launch(words);
    EXPECT_EQ(started.exitCode, 1);
    EXPECT_THAT(started.log, Not(HasSubstr("s3cret")));
  }
  auto records = this->records(commandLines.size());
  ASSERT_EQ(records.size(), commandLines.size());
  EXPECT_THAT(records[0], ElementsAre("-h", "x", "-p", "s3cret-one"));
  EXPECT_THAT(records[1], ElementsAre("-h", "x", "-p", "s3cret two"));
  EXPECT_THAT(records[2], ElementsAre("-pec", "s3cret-three"));
  EXPECT_THAT(records[3], ElementsAre("-u", "bob", "-credentials", "s3cret-four"));
  EXPECT_THAT(records[4], ElementsAre("-u", "bob"));
}

TEST_F(DirectWay, CapitalDcTakesTheDesktopClientWay) {
  pointClientAtRecorder();
  // A port text no lookup resolves ends the desktop-client way at once, which shows it was taken.
  Outcome outcome = launch({"-DC", "-socketport", "no-such-port", "-h", "x"});
  ASSERT_TRUE(outcome.finished);
  EXPECT_NE(outcome.exitCode, 0);
  EXPECT_THAT(outcome.log, HasSubstr("createConnection: getaddrinfo failed: port = no-such-port, "));
  EXPECT_THAT(outcome.log, HasSubstr("WinMain: Failed to create connection: no-such-port\n"));
  EXPECT_THAT(harness::readRecords(m_records), IsEmpty());
}

TEST_F(DirectWay, LongCommandLineIsHandledAndLogLinesAreCut) {
  std::string missing = m_folder.file("no-such-client");
  m_registry.setMachineText(PRODUCT_KEY, "Client", missing);
  Outcome outcome = launch({"-h", std::string(32 * 1024 - 100, 'h')});
  ASSERT_TRUE(outcome.finished);
  EXPECT_EQ(outcome.exitCode, 0);
  std::vector<std::string> lines = harness::lines(outcome.log);
  ASSERT_FALSE(lines.empty());
  for (const std::string& line : lines) EXPECT_LE(line.size(), 1023u);
  EXPECT_THAT(outcome.log, HasSubstr("launchNativeClient: Failed to create the process: GLE="));
}

#ifndef _WIN32
// regedit's export of the product's key: UTF-16LE behind its mark, CR LF, a REG_SZ as a quoted text and
// a REG_EXPAND_SZ as UTF-16 hex continued over lines.
std::string regeditExport(const std::string& client, bool clientExpandable) {
  auto hexOf = [](const std::string& text) {
    std::string hex;
    static const char DIGITS[] = "0123456789abcdef";
    std::string bytes;
    for (char c : text) bytes += std::string{c, '\0'};
    bytes += std::string(2, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
      unsigned char byte = static_cast<unsigned char>(bytes[i]);
      hex += {DIGITS[byte >> 4], DIGITS[byte & 0xF]};
      if (i + 1 < bytes.size()) hex += (i + 1) % 25 == 0 ? ",\\\r\n  " : ",";
    }
    return hex;
  };
  std::string text =
      "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane\\Telvio]\r\n";
  if (clientExpandable) {
    text += "\"Client\"=hex(2):" + hexOf(client) + "\r\n";
  } else {
    std::string quoted;
    for (char c : client) quoted += c == '\\' || c == '"' ? std::string{'\\', c} : std::string{c};
    text += "\"Client\"=\"" + quoted + "\"\r\n";
  }
  text += "\"RootPath\"=hex(2):" + hexOf("C:\\Program Files\\Telvio\\") + "\r\n\r\n";
  std::string file = "\xFF\xFE";
  for (char c : text) file += std::string{c, '\0'};
  return file;
}

TEST_F(DirectWay, RegeditExportAsMachineRegStartsTheNativeClient) {
  for (bool expandable : {false, true}) {
    SCOPED_TRACE(expandable ? "Client as REG_EXPAND_SZ" : "Client as REG_SZ");
    std::ofstream(m_registry.folder() + "/machine.reg", std::ios::binary | std::ios::trunc)
        << regeditExport(harness::programPath("telvio-recorder"), expandable);
    Outcome outcome = launch({"-h", "host1", "-a", "calc"});
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.exitCode, 1) << outcome.log;
    EXPECT_THAT(outcome.log, Not(HasSubstr("Registry file")));
  }
  auto records = this->records(2);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_THAT(records[0], ElementsAre("-h", "host1", "-a", "calc"));
  EXPECT_THAT(records[1], ElementsAre("-h", "host1", "-a", "calc"));
}

// A machine.reg the launcher cannot use is named on standard error with its line and the reason,
// once, before the launcher's own line.
TEST_F(DirectWay, UnusableMachineRegIsNamedWithTheLineAndTheReason) {
  const std::string file = m_registry.folder() + "/machine.reg";
  std::string exported = regeditExport(harness::programPath("telvio-recorder"), false);
  exported[exported.find(std::string("=\0\"\0", 4)) + 2] = '!';  // "Client"=!...
  std::ofstream(file, std::ios::binary | std::ios::trunc) << exported;
  Outcome outcome = launch({"-h", "host1"});
  ASSERT_TRUE(outcome.finished);
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_THAT(harness::lines(outcome.log),
              ElementsAre("Registry file " + file +
                              ": line 4: a value that is neither a quoted text, dword:, hex: nor hex(N):; the file is "
                              "not used and is left as it is.",
                          "launchNativeClient: Failed to open registry key: SOFTWARE\\Morvane\\Telvio"));
  EXPECT_THAT(harness::readRecords(m_records), IsEmpty());
}
#endif

}  // namespace
