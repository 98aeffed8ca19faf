#include <filesystem>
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

}  // namespace
