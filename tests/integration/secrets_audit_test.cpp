// Runs after every test that starts a program: what those tests recorded of the programs' logs,
// standard error texts and files must hold no test secret. Only the native client's command line
// (the recorder's records) and the session journal may, and those are not recorded.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/integration/audit.h"

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

TEST(SecretScan, FindsTheMarkerInAnyCaseOnTheLinesThatHoldIt) {
  const std::string text =
      "createConnection: Message: <launch>?password=S3CRET-x</launch>\n"
      "createConnection: Bytes sent: 40\n"
      "launchNativeClient: Failed to create the process: GLE=2 - \"c\" -p s3cret-y -pec s3cret-z\n"
      "the end without a line feed: s3cret";
  EXPECT_THAT(harness::linesWithMarker(text), ElementsAre(1u, 3u, 4u));
}

TEST(SecretScan, TextWithoutTheMarkerPasses) {
  EXPECT_THAT(harness::linesWithMarker("-p ******** -pec ********\nsecret s3cre t 3cret\n"), IsEmpty());
  EXPECT_THAT(harness::linesWithMarker(""), IsEmpty());
  EXPECT_THAT(harness::linesWithMarker(std::string("a\0s3cret\0b", 10)), ElementsAre(1u));
}

TEST(SecretsAudit, NothingTheTestsRecordedHoldsASecret) {
  const std::string folder = harness::auditFolder();
  ASSERT_FALSE(folder.empty()) << "TELVIO_AUDIT_DIR is not set: the audit has nothing to read";
  std::error_code error;
  ASSERT_TRUE(fs::is_directory(folder, error)) << "no audit folder " << folder << ": the tests recorded nothing";

  size_t files = 0, lines = 0, commandLines = 0, commandLineLeaks = 0;
  uintmax_t bytes = 0;
  std::vector<std::string> leaks;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ++files;
    bytes += content.size();
    lines += static_cast<size_t>(std::count(content.begin(), content.end(), '\n'));
    if (!content.empty() && content.back() != '\n') ++lines;
    // Argument words of a running program as every user of the machine saw them.
    const std::string name = entry.path().filename().string();
    const bool commandLine = name.size() > 8 && name.compare(name.size() - 8, 8, ".cmdline") == 0;
    if (commandLine) ++commandLines;
    if (commandLine && !harness::linesWithMarker(content).empty()) ++commandLineLeaks;
    for (size_t line : harness::linesWithMarker(content)) {
      std::istringstream text(content);
      std::string shown;
      for (size_t n = 0; n < line; ++n) std::getline(text, shown);
      leaks.push_back(entry.path().filename().string() + ":" + std::to_string(line) + ": " + shown.substr(0, 300));
    }
  }
  std::cout << "audited " << files << " files, " << lines << " lines, " << bytes << " bytes\n";
  std::cout << "process lists: " << commandLines << " command lines of running programs read, " << commandLineLeaks
            << " holding a secret\n";
  RecordProperty("audited_command_lines", static_cast<int>(commandLines));
  RecordProperty("audited_files", static_cast<int>(files));
  RecordProperty("audited_lines", static_cast<int>(lines));
  EXPECT_GT(files, 0u) << "the audit folder is empty: the tests recorded nothing";
  EXPECT_THAT(leaks, IsEmpty()) << "test secrets where no secret may be";
}

}  // namespace
