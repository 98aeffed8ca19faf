#include "launcher/native_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "faults.h"
#include "launcher/credential_mask.h"
#include "launcher_fakes.h"
#include "utl/utl_exception.h"

namespace launcher_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string QUOTED_CLIENT = "\""s + CLIENT_PATH + "\"";

using telvio_test::countOf;
using telvio_test::happensBefore;

const char* const CLIENT_STARTED = "client started";

class NativeClientTest : public LauncherTest {
 protected:
  // Each start of the client goes into the record of the window calls, so that one record shows
  // which came first.
  void recordStarts() {
    processes.outcome = [this](const FakeProcesses::Start&) {
      windows.calls.push_back(CLIENT_STARTED);
      return true;
    };
  }
};

TEST_F(NativeClientTest, StartsTheQuotedClientPathFollowedByTheCommandLine) {
  const struct {
    const char* commandLine;
    std::string processCommandLine;
  } cases[] = {
      {" -h host1 -u \"john doe\" -c", QUOTED_CLIENT + " -h host1 -u \"john doe\" -c"},
      {"", QUOTED_CLIENT},
      {" -p secret", QUOTED_CLIENT + " -p secret"},  // the client itself gets the value
  };
  for (const auto& c : cases) {
    processes.starts.clear();
    EXPECT_EQ(launchNativeClient(c.commandLine), 1);
    ASSERT_EQ(processes.starts.size(), 1u);
    const FakeProcesses::Start& start = processes.starts[0];
    EXPECT_FALSE(start.elevated);
    EXPECT_EQ(start.application, "<none>");
    EXPECT_EQ(start.commandLine, c.processCommandLine);
    EXPECT_TRUE(start.showNormal);
    EXPECT_FALSE(start.wait);
  }
  EXPECT_THAT(lines(), IsEmpty());
}

TEST_F(NativeClientTest, BringsTheHiddenWindowToTheFrontBeforeEachStart) {
  recordStarts();
  // The same window serves every call: nothing is registered or created again.
  for (const char* commandLine : {" -h a", " -h b", " -h c"}) {
    SCOPED_TRACE(commandLine);
    windows.calls.clear();
    EXPECT_EQ(launchNativeClient(commandLine), 1);
    EXPECT_TRUE(broughtForward());
    EXPECT_TRUE(happensBefore(windows.calls, "setForegroundWindow hidden", CLIENT_STARTED));
    EXPECT_TRUE(happensBefore(windows.calls, "bringWindowToTop hidden", CLIENT_STARTED));
    EXPECT_EQ(countOf(windows.calls, CLIENT_STARTED), 1u);
    EXPECT_EQ(countOf(windows.calls, "registerClass OstrelWindow"), 0u);
    EXPECT_EQ(countOf(windows.calls, "createHiddenWindow OstrelWindow"), 0u);
  }
  EXPECT_EQ(processes.starts.size(), 3u);
}

TEST_F(NativeClientTest, ForegroundRefusedLogsTheCodeLeftAfterTheDetach) {
  windows.foregroundError = 5;
  windows.detachError = 87;
  EXPECT_EQ(launchNativeClient(" -h a"), 1);
  EXPECT_TRUE(broughtForward());
  EXPECT_THAT(lines(), ElementsAre("BringWindowToFront: Failed to set foreground window: GLE=87\n"));
  EXPECT_EQ(processes.starts.size(), 1u);
}

TEST_F(NativeClientTest, NoForegroundWindowStillTriesToTakeTheForeground) {
  windows.noForeground = true;
  EXPECT_EQ(launchNativeClient(""), 1);
  EXPECT_TRUE(broughtForward(0));  // the thread of no window
  EXPECT_THAT(lines(), IsEmpty());
}

TEST_F(NativeClientTest, BringToTopFailingIsLoggedAndTheClientStillStarts) {
  windows.topError = 1400;
  EXPECT_EQ(launchNativeClient(" -h a"), 1);
  EXPECT_TRUE(broughtForward());
  EXPECT_THAT(lines(), ElementsAre("BringWindowToFront: Failed to bring window to top: GLE=1400\n"));
  EXPECT_EQ(processes.starts.size(), 1u);
}

TEST_F(NativeClientTest, BothForegroundStepsFailingGiveTwoLinesInOrder) {
  windows.foregroundError = 5;
  windows.topError = 1400;
  EXPECT_EQ(launchNativeClient(" -h a"), 1);
  EXPECT_TRUE(broughtForward());
  EXPECT_THAT(lines(), ElementsAre("BringWindowToFront: Failed to set foreground window: GLE=5\n",
                                   "BringWindowToFront: Failed to bring window to top: GLE=1400\n"));
}

TEST_F(NativeClientTest, ProcessCreationFailingLogsTheMaskedCommandLineAndGivesZero) {
  processes.outcome = [](const FakeProcesses::Start&) { return false; };
  processes.failureError = 193;
  EXPECT_EQ(launchNativeClient(" -h srv1 -u \"john doe\" -p \"s3cret pw\" -pec abc -credentials xyz"), 0);
  EXPECT_THAT(lines(), ElementsAre("launchNativeClient: Failed to create the process: GLE=193 - " + QUOTED_CLIENT +
                                   " -h srv1 -u \"john doe\" -p " + CREDENTIAL_MASK + " -pec " + CREDENTIAL_MASK +
                                   " -credentials " + CREDENTIAL_MASK + "\n"));
  ASSERT_EQ(processes.starts.size(), 1u);
  EXPECT_EQ(processes.starts[0].commandLine,
            QUOTED_CLIENT + " -h srv1 -u \"john doe\" -p \"s3cret pw\" -pec abc -credentials xyz");
}

TEST_F(NativeClientTest, ALongFailureLineIsCutAndTheLauncherGoesOn) {
  processes.outcome = [](const FakeProcesses::Start&) { return false; };
  const std::string longValue(3000, 'v');
  EXPECT_EQ(launchNativeClient((" -h " + longValue).c_str()), 0);
  ASSERT_EQ(lines().size(), 1u);
  const std::string full =
      "launchNativeClient: Failed to create the process: GLE=2 - " + QUOTED_CLIENT + " -h " + longValue;
  EXPECT_EQ(lines()[0], full.substr(0, 1023));
  EXPECT_EQ(launchNativeClient(" -h a"), 0);
  EXPECT_EQ(lines().size(), 2u);
}

// What the registry holds for "Client", and whether the launcher takes it.
struct ClientValue {
  const char* name;
  uint32_t type;
  std::string bytes;
  bool taken;
  std::string path;  // the path started when taken
};

TEST_F(NativeClientTest, ClientValueIsReadAsTextOfAtMost259Characters) {
  const std::string longest(259, 'x');
  const ClientValue cases[] = {
      {"text", platform::REGISTRY_SZ, "C:\\q.exe\0"s, true, "C:\\q.exe"},
      {"without terminator", platform::REGISTRY_SZ, "C:\\q.exe", true, "C:\\q.exe"},
      {"another type", platform::REGISTRY_BINARY, "C:\\bin.exe", true, "C:\\bin.exe"},
      {"a number", platform::REGISTRY_DWORD, "ab\0\0"s, true, "ab"},
      {"259 characters", platform::REGISTRY_SZ, longest + '\0', true, longest},
      {"259 characters, no terminator", platform::REGISTRY_SZ, longest, true, longest},
      {"empty", platform::REGISTRY_SZ, "\0"s, false, ""},
      {"no bytes", platform::REGISTRY_SZ, "", false, ""},
      {"260 characters, no terminator", platform::REGISTRY_SZ, longest + 'y', false, ""},
      {"260 characters", platform::REGISTRY_SZ, longest + "y\0"s, false, ""},
      {"far too long", platform::REGISTRY_SZ, std::string(1000, 'z') + '\0', false, ""},
  };
  for (const ClientValue& c : cases) {
    SCOPED_TRACE(c.name);
    output.lines.clear();
    processes.starts.clear();
    registry.setBytes(PRODUCT_KEY, "Client", c.type, c.bytes);
    EXPECT_EQ(launchNativeClient(" -h a"), c.taken ? 1 : 0);
    if (c.taken) {
      ASSERT_EQ(processes.starts.size(), 1u);
      EXPECT_EQ(processes.starts[0].commandLine, "\"" + c.path + "\" -h a");
      EXPECT_THAT(lines(), IsEmpty());
    } else {
      EXPECT_THAT(processes.starts, IsEmpty());
      EXPECT_THAT(
          lines(),
          ElementsAre("launchNativeClient: Failed to query registry value: SOFTWARE\\Morvane\\Telvio\\Client\n"));
    }
    EXPECT_EQ(registry.openKeys, 0);
  }
}

TEST_F(NativeClientTest, ClientValueMissingLogsTheValueAfterTheWindowIsInFront) {
  registry.keys[PRODUCT_KEY].erase("Client");
  EXPECT_EQ(launchNativeClient(" -h a"), 0);
  EXPECT_THAT(lines(),
              ElementsAre("launchNativeClient: Failed to query registry value: SOFTWARE\\Morvane\\Telvio\\Client\n"));
  EXPECT_TRUE(broughtForward());
  EXPECT_THAT(processes.starts, IsEmpty());
}

TEST_F(NativeClientTest, ProductKeyMissingLogsTheKeyAndGivesZero) {
  registry.keys.clear();
  EXPECT_EQ(launchNativeClient(" -h a"), 0);
  EXPECT_THAT(lines(), ElementsAre("launchNativeClient: Failed to open registry key: SOFTWARE\\Morvane\\Telvio\n"));
  EXPECT_THAT(registry.opened, ElementsAre(PRODUCT_KEY));
  EXPECT_THAT(processes.starts, IsEmpty());
}

// Bodies that end early inside launchNativeClient: a real fault of the processor, or a C++
// exception, raised where the process would be created.
TEST_F(NativeClientTest, AnythingThatEndsTheBodyGivesGenericExceptionAndZero) {
  const struct {
    const char* name;
    bool fault;  // a fault abandons the body; an exception unwinds it
    std::function<void()> end;
  } cases[] = {
      {"null pointer", true, [] { writeThroughNull(); }},
      {"division by zero", true, [] { (void)divideByZero(); }},
      {"C++ exception", false, [] { throw std::runtime_error("out"); }},
      {"string exception", false, [] { throw UTL_Exception(UTL_ERR_NO_MEMORY); }},
  };
  AbandonedAllocations abandoned;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    output.lines.clear();
    processes.outcome = [&](const FakeProcesses::Start&) {
      c.end();
      return true;
    };
    EXPECT_EQ(launchNativeClient(" -h a"), 0);
    EXPECT_THAT(lines(), ElementsAre("launchNativeClient: Generic Exception\n"));
    if (c.fault) {
      registry.openKeys = 0;  // abandoned with the body
    } else {
      EXPECT_EQ(registry.openKeys, 0) << "the key is closed on the way out";
    }
  }
  // The guard is ready for the next call.
  processes.outcome = nullptr;
  output.lines.clear();
  EXPECT_EQ(launchNativeClient(" -h a"), 1);
  EXPECT_THAT(lines(), IsEmpty());
}

TEST_F(NativeClientTest, AFaultWhileBringingTheWindowForwardStillStartsTheClient) {
  AbandonedAllocations abandoned;
  windows.during = [](const std::string& call) {
    if (call == "setForegroundWindow hidden") writeThroughNull();
  };
  EXPECT_EQ(launchNativeClient(" -h a"), 1);
  EXPECT_THAT(lines(), ElementsAre("BringWindowToFront: Generic Exception\n"));
  EXPECT_EQ(processes.starts.size(), 1u);
}

}  // namespace
}  // namespace launcher_test
