#include "launcher/desktop_client_way.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>

#include "launcher_fakes.h"
#include "options/client_option_definitions.h"
#include "options/client_options.h"

namespace launcher_test {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Ge;
using ::testing::IsEmpty;
using ::testing::Le;
using ::testing::Not;

const std::string QUOTED_CLIENT = "\""s + CLIENT_PATH + "\"";
const std::string CLOSING = "createConnection: Connection closing...\n";

std::string desktopCommandLine(const Options& options) { return options.buildCommandLine(GROUP_DESKTOP, 1).narrow(); }

class HostConfigTest : public LauncherTest {};

TEST_F(HostConfigTest, RegistryTextBecomesTheConfigWhenRegisteringWithoutOne) {
  const std::string tooLong(260, 'c');
  const struct {
    const char* options;
    std::function<void(FakeRegistry&)> arrange;
    const char* desktopCommandLine;
    bool registryRead;
  } cases[] = {
      {"-dc -register", [](FakeRegistry& r) { r.setText(APP_SERVER_KEY, "HostConfig", "C:\\cfg\\host.xml"); },
       " -config C:\\cfg\\host.xml -register", true},
      {"-dc -register", [](FakeRegistry& r) { r.setText(APP_SERVER_KEY, "HostConfig", "C:\\My Config\\host.xml"); },
       " -config \"C:\\My Config\\host.xml\" -register", true},
      {"-dc -REGISTER -portal p", [](FakeRegistry& r) { r.setText(APP_SERVER_KEY, "HostConfig", "h.xml"); },
       " -config h.xml -portal p -register", true},
      // A value of another type is taken as its bytes.
      {"-dc -register",
       [](FakeRegistry& r) { r.setBytes(APP_SERVER_KEY, "HostConfig", platform::REGISTRY_BINARY, "b.xml"); },
       " -config b.xml -register", true},
      // Nothing usable there: "config" stays unset, and nothing is said.
      {"-dc -register", [](FakeRegistry& r) { r.setText(APP_SERVER_KEY, "HostConfig", ""); }, " -register", true},
      {"-dc -register", [&](FakeRegistry& r) { r.setText(APP_SERVER_KEY, "HostConfig", tooLong); }, " -register", true},
      {"-dc -register", [](FakeRegistry& r) { r.keys[APP_SERVER_KEY]; }, " -register", true},
      {"-dc -register", [](FakeRegistry&) {}, " -register", true},
      // A configuration given is kept, and the registry is not read.
      {"-dc -register -config mine.xml", [](FakeRegistry& r) { r.setText(APP_SERVER_KEY, "HostConfig", "h.xml"); },
       " -config mine.xml -register", false},
      // Not registering: the registry's text is ignored.
      {"-dc", [](FakeRegistry& r) { r.setText(APP_SERVER_KEY, "HostConfig", "h.xml"); }, "", false},
      {"-dc -portal p", [](FakeRegistry& r) { r.setText(APP_SERVER_KEY, "HostConfig", "h.xml"); }, " -portal p", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    FakeRegistry fresh;
    platform::ScopedFake<platform::Registry> fake(fresh);
    c.arrange(fresh);
    ClientOptions options(c.options);
    applyHostConfig(options);
    EXPECT_EQ(desktopCommandLine(options), c.desktopCommandLine);
    if (c.registryRead) {
      EXPECT_THAT(fresh.opened, ElementsAre(APP_SERVER_KEY));
    } else {
      EXPECT_THAT(fresh.opened, IsEmpty());
    }
    EXPECT_EQ(fresh.openKeys, 0);
  }
  EXPECT_THAT(lines(), IsEmpty());
}

// The whole way with the desktop client installed, a free port and a peer that closes at once,
// unless a test says otherwise.
class DesktopClientWayTest : public LauncherTest {
 protected:
  DesktopClientWayTest() {
    registry.setText(PRODUCT_KEY, "PortalClient", PORTAL_CLIENT_PATH);
    registry.setText(PRODUCT_KEY, "RootPath", "C:\\Apps\\Portal\\");
  }

  int run(const char* commandLine) {
    ClientOptions options(commandLine);
    int result = -99;
    runDesktopClientWay(options, result);
    return result;
  }

  // The desktop client's start, which must be the last start of the run.
  const FakeProcesses::Start& desktopStart() const {
    EXPECT_FALSE(processes.starts.empty());
    return processes.starts.back();
  }
};

TEST_F(DesktopClientWayTest, StartsTheDesktopClientWithTheBoundPortThenServesIt) {
  sockets.incoming().receives = {FakeSockets::data("<launch>x?host=srv1&application=calc</launch>")};
  EXPECT_EQ(run("-dc -socketport 28123 -portal srv1 -h host1 -u bob -p pw"), 0);
  ASSERT_EQ(processes.starts.size(), 2u);
  // Native options never reach the desktop client; they follow each request to the native client.
  const FakeProcesses::Start& desktop = processes.starts[0];
  EXPECT_FALSE(desktop.elevated);
  EXPECT_EQ(desktop.application, PORTAL_CLIENT_PATH);
  EXPECT_EQ(desktop.commandLine, " -portal srv1 -socketport 28123");
  EXPECT_EQ(processes.starts[1].commandLine, QUOTED_CLIENT + " -h srv1 -a calc  -h host1 -u bob -p pw");
  EXPECT_THAT(processes.filesTested, ElementsAre(PORTAL_CLIENT_PATH));
  ASSERT_EQ(lines().size(), 5u);
  EXPECT_EQ(lines()[0], "WinMain: Created connection on port 28123\n");
  EXPECT_EQ(lines()[4], CLOSING);
  EXPECT_THAT(sockets.live, IsEmpty());
}

TEST_F(DesktopClientWayTest, ATakenPortIsReplacedAndTheNewOneAnnouncedAndHandedOn) {
  int attempts = 0;
  sockets.bindResult = [&](const std::string&) { return ++attempts == 1 ? platform::SOCKET_ERROR_ADDRESS_IN_USE : 0; };
  sockets.incoming();
  EXPECT_EQ(run("-dc -socketport 28123"), 0);
  ASSERT_EQ(sockets.binds.size(), 2u);
  const std::string bound = sockets.binds[1];
  EXPECT_THAT(lines(), ElementsAre("createConnection: bind failed on port 28123: 10048\n",
                                   "WinMain: Created connection on port " + bound + "\n", CLOSING));
  EXPECT_EQ(desktopStart().commandLine, " -socketport " + bound);
}

TEST_F(DesktopClientWayTest, WithoutARequestedPortARandomOneIsBound) {
  sockets.incoming();
  EXPECT_EQ(run("-dc -portal srv1"), 0);
  ASSERT_EQ(sockets.binds.size(), 1u);
  const std::string bound = sockets.binds[0];
  EXPECT_THAT(std::atoi(bound.c_str()), AllOf(Ge(28000), Le(29000)));
  EXPECT_EQ(lines()[0], "WinMain: Created connection on port " + bound + "\n");
  EXPECT_EQ(desktopStart().commandLine, " -portal srv1 -socketport " + bound);
}

TEST_F(DesktopClientWayTest, NostartServesWhoeverConnectsWithoutInstallingOrStarting) {
  const struct {
    const char* name;
    std::function<void(FakeSockets&)> arrange;
    int result;
    std::string lastLine;
  } cases[] = {
      {"closed in order", [](FakeSockets& s) { s.incoming(); }, 0, CLOSING},
      {"reset", [](FakeSockets& s) { s.incoming().receives = {FakeSockets::fail(10054)}; }, 1,
       "createConnection: recv failed: 10054\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSockets fresh;
    platform::ScopedFake<platform::Sockets> fake(fresh);
    c.arrange(fresh);
    output.lines.clear();
    EXPECT_EQ(run("-dc -nostart -socketport 28123"), c.result);
    EXPECT_THAT(lines(), ElementsAre("WinMain: Created connection on port 28123\n",
                                     "WinMain: The Vuzado Doriri is not being started.\n", c.lastLine));
    EXPECT_THAT(processes.starts, IsEmpty());
    EXPECT_THAT(processes.filesTested, IsEmpty());
  }
}

TEST_F(DesktopClientWayTest, InstallsTheDesktopClientWhenMissingThenStartsIt) {
  processes.fileOpens = false;
  sockets.incoming();
  EXPECT_EQ(run("-dc -socketport 28123"), 0);
  ASSERT_EQ(processes.starts.size(), 2u);
  EXPECT_TRUE(processes.starts[0].elevated);
  EXPECT_TRUE(processes.starts[0].wait);
  EXPECT_EQ(processes.starts[0].application,
            "C:\\Apps\\Portal\\Programs\\AIR_Win_installer_files\\Adobe AIR Installer.exe");
  EXPECT_EQ(processes.starts[1].application, PORTAL_CLIENT_PATH);
  EXPECT_EQ(processes.starts[1].commandLine, " -socketport 28123");
  // One check only, before the installation.
  EXPECT_EQ(processes.filesTested.size(), 1u);
}

TEST_F(DesktopClientWayTest, AFailedInstallationStillGoesOnToTheStart) {
  processes.fileOpens = false;
  processes.failureError = 1223;
  processes.outcome = [](const FakeProcesses::Start& start) { return !start.elevated; };
  sockets.incoming();
  EXPECT_EQ(run("-dc -socketport 28123"), 0);
  EXPECT_EQ(processes.starts.size(), 2u);
  EXPECT_THAT(lines(),
              Contains(::testing::StartsWith("installDesktopClient: Failed to execute the process: GLE=1223 - ")));
}

TEST_F(DesktopClientWayTest, RegisteringTakesTheHostConfigAndStartsElevated) {
  registry.setText(APP_SERVER_KEY, "HostConfig", "C:\\My Config\\host.xml");
  sockets.incoming();
  EXPECT_EQ(run("-dc -register -socketport 28123"), 0);
  EXPECT_TRUE(desktopStart().elevated);
  EXPECT_EQ(desktopStart().application, PORTAL_CLIENT_PATH);
  EXPECT_EQ(desktopStart().commandLine, " -config \"C:\\My Config\\host.xml\" -register -socketport 28123");
}

TEST_F(DesktopClientWayTest, DesktopClientNotStartedLogsTheWholeCommandLineAndServesNothing) {
  processes.outcome = [](const FakeProcesses::Start&) { return false; };
  sockets.incoming();
  EXPECT_EQ(run("-dc -socketport 28123 -portal srv1"), 0);
  EXPECT_THAT(lines(), ElementsAre("WinMain: Created connection on port 28123\n",
                                   "launchDesktopClient: Failed to create the process: GLE=2 - "s + PORTAL_CLIENT_PATH +
                                       "  -portal srv1 -socketport 28123\n",
                                   "WinMain: Failed to launch Vuzado Doriri:  -portal srv1 -socketport 28123\n"));
  EXPECT_THAT(sockets.listened, IsEmpty());
  EXPECT_THAT(sockets.accepts, IsEmpty());
}

TEST_F(DesktopClientWayTest, NoPortBoundEndsTheWayWithCreateConnectionsResult) {
  const struct {
    const char* name;
    std::function<void(FakeSockets&)> arrange;
    int result;
  } cases[] = {
      {"lookup fails", [](FakeSockets& s) { s.lookupResult = [](const std::string&) { return 10109; }; }, 10109},
      {"library does not start", [](FakeSockets& s) { s.startupResult = 10091; }, 1},
      {"every port taken",
       [](FakeSockets& s) { s.bindResult = [](const std::string&) { return platform::SOCKET_ERROR_ADDRESS_IN_USE; }; },
       -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSockets fresh;
    platform::ScopedFake<platform::Sockets> fake(fresh);
    c.arrange(fresh);
    output.lines.clear();
    EXPECT_EQ(run("-dc -socketport 28123"), c.result);
    ASSERT_FALSE(lines().empty());
    const std::string last = lines().back();
    EXPECT_EQ(last.rfind("WinMain: Failed to create connection: ", 0), 0u) << last;
    EXPECT_THAT(lines(), Not(Contains(::testing::StartsWith("WinMain: Created connection"))));
    EXPECT_THAT(processes.starts, IsEmpty());
  }
}

TEST_F(DesktopClientWayTest, FailureLineNamesThePortTextAfterTheAttempts) {
  sockets.lookupResult = [](const std::string&) { return 10109; };
  EXPECT_EQ(run("-dc -socketport 28123"), 10109);
  EXPECT_THAT(lines(), ElementsAre("createConnection: getaddrinfo failed: port = 28123, 10109\n",
                                   "WinMain: Failed to create connection: 28123\n"));
}

TEST_F(DesktopClientWayTest, AnExceptionWhileServingLeavesTheResultStoredBeforeIt) {
  const char* const commandLines[] = {"-dc -socketport 28123", "-dc -nostart -socketport 28123"};
  for (const char* commandLine : commandLines) {
    SCOPED_TRACE(commandLine);
    FakeSockets fresh;
    platform::ScopedFake<platform::Sockets> fake(fresh);
    fresh.incoming().receives = {FakeSockets::throwing()};
    ClientOptions options(commandLine);
    int result = -99;
    EXPECT_THROW(runDesktopClientWay(options, result), std::runtime_error);
    EXPECT_EQ(result, 1);
  }
}

}  // namespace
}  // namespace launcher_test
