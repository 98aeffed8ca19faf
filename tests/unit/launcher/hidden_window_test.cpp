// The hidden window is made on first use and kept for the life of the process, so its first
// creation can only be seen in a process of its own: this program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "launcher/native_client.h"
#include "launcher_fakes.h"

namespace launcher_test {
namespace {

using telvio_test::countOf;
using telvio_test::happensBefore;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class FirstWindowTest : public LauncherTest {
 protected:
  void SetUp() override {}  // no window made beforehand
};

TEST_F(FirstWindowTest, FailedCreationIsLoggedRetriedOnTheNextCallThenTheWindowIsKept) {
  // Creation fails: the line carries the code, the foreground steps are skipped, the client starts.
  windows.createError = 1407;
  EXPECT_EQ(launchNativeClient(" -h a"), 1);
  EXPECT_TRUE(happensBefore(windows.calls, "registerClass OstrelWindow", "createHiddenWindow OstrelWindow"));
  EXPECT_EQ(countOf(windows.calls, "setForegroundWindow hidden"), 0u);
  EXPECT_EQ(countOf(windows.calls, FakeWindows::attachedTo(FakeWindows::FOREGROUND_THREAD)), 0u);
  EXPECT_THAT(lines(), ElementsAre("BringWindowToFront: Failed to create window: GLE=1407\n"));
  ASSERT_EQ(processes.starts.size(), 1u);
  EXPECT_EQ(processes.starts[0].commandLine, "\""s + CLIENT_PATH + "\" -h a");

  // The next call tries again, and this time the window is made and brought forward.
  windows.createError = 0;
  windows.calls.clear();
  output.lines.clear();
  EXPECT_EQ(launchNativeClient(" -h b"), 1);
  EXPECT_TRUE(happensBefore(windows.calls, "registerClass OstrelWindow", "createHiddenWindow OstrelWindow"));
  EXPECT_TRUE(happensBefore(windows.calls, "createHiddenWindow OstrelWindow", "setForegroundWindow hidden"));
  EXPECT_TRUE(broughtForward());
  EXPECT_THAT(lines(), IsEmpty());

  // From then on the same window serves, however many launches follow.
  windows.calls.clear();
  for (int i = 0; i < 50; ++i) BringWindowToFront();
  EXPECT_TRUE(broughtForward());
  EXPECT_EQ(countOf(windows.calls, "setForegroundWindow hidden"), 50u);
  EXPECT_EQ(countOf(windows.calls, "registerClass OstrelWindow"), 0u);
  EXPECT_EQ(countOf(windows.calls, "createHiddenWindow OstrelWindow"), 0u);
  EXPECT_EQ(processes.starts.size(), 2u);
}

}  // namespace
}  // namespace launcher_test
