#include "launcher/debug_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "launcher_fakes.h"

namespace launcher_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using DebugLogTest = LauncherTest;

TEST_F(DebugLogTest, PassesTheFormattedTextOnAsOneWriteWithNothingAdded) {
  debugLog("WinMain: Created connection on port %s\n", "28123");
  debugLog("launchNativeClient: Failed to create the process: GLE=%d - %s\n", -5, "\"C:\\a b\\q.exe\" -h x");
  debugLog("no line feed, %d%%", 100);
  EXPECT_THAT(lines(),
              ElementsAre("WinMain: Created connection on port 28123\n",
                          "launchNativeClient: Failed to create the process: GLE=-5 - \"C:\\a b\\q.exe\" -h x\n",
                          "no line feed, 100%"));
}

TEST_F(DebugLogTest, CutsALongLineAfter1023Characters) {
  const std::string prefix = "launchNativeClient: Failed to create the process: GLE=2 - ";
  const struct {
    size_t length;
    size_t shown;
  } cases[] = {{1022, 1022}, {1023, 1023}, {1024, 1023}, {5000, 1023}};
  for (const auto& c : cases) {
    output.lines.clear();
    std::string text = prefix;
    for (size_t i = text.size(); i < c.length; ++i) text += static_cast<char>('a' + i % 26);
    debugLog("%s", text.c_str());
    ASSERT_EQ(lines().size(), 1u) << c.length;
    EXPECT_EQ(lines()[0], text.substr(0, c.shown)) << c.length;
  }
}

// What a line shows of values and received bytes cannot add a line or steer the terminal: controls
// and bytes that are no text are written escaped, the line's own line feed stays, and a cut never
// splits an escape.
TEST_F(DebugLogTest, ControlsAndBytesThatAreNoTextAreWrittenEscaped) {
  const struct {
    std::string value;
    std::string shown;
  } cases[] = {
      {"a\nforged: line", "a\\x0aforged: line"},
      {"\x1b[2Jcleared\r\t", "\\x1b[2Jcleared\\x0d\\x09"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"caf\xe9", "caf\\xe9"},
  };
  for (const auto& c : cases) {
    output.lines.clear();
    debugLog("WinMain: %s\n", c.value.c_str());
    EXPECT_THAT(lines(), ElementsAre("WinMain: " + c.shown + "\n")) << c.shown;
  }
  output.lines.clear();
  debugLog("WinMain: %s%s\n", std::string(1005, 'a').c_str(), "\x01\x02\x03\x04");
  EXPECT_THAT(lines(), ElementsAre("WinMain: " + std::string(1005, 'a') + "\\x01\\x02\n"));
}

TEST_F(DebugLogTest, NullFormatWritesNothing) {
  const char* volatile none = nullptr;
  debugLog(none, 1, "text");
  EXPECT_THAT(lines(), IsEmpty());
}

}  // namespace
}  // namespace launcher_test
