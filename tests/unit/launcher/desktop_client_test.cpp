#include "launcher/desktop_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>

#include "faults.h"
#include "launcher/launch_channel.h"
#include "launcher_fakes.h"
#include "options/client_options.h"
#include "platform/last_error.h"
#include "utl/utl_allocator.h"

namespace launcher_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string INSTALLER = "C:\\Apps\\Portal\\Programs\\AIR_Win_installer_files\\Adobe AIR Installer.exe";
const std::string PARAMETERS =
    "-silent -eulaAccepted -location \"C:\\Apps\\Portal\" "
    "\"C:\\Apps\\Portal\\Programs\\AIR_Win_installer_files\\Telvio-client.air\"";

class DesktopClientTest : public LauncherTest {
 protected:
  DesktopClientTest() {
    registry.setText(PRODUCT_KEY, "PortalClient", PORTAL_CLIENT_PATH);
    registry.setText(PRODUCT_KEY, "RootPath", "C:\\Apps\\Portal\\");
  }
};

TEST_F(DesktopClientTest, InstalledWhenThePortalClientFileCanBeOpenedExclusively) {
  const std::string openFailed = "isDesktopClientInstalled: Failed to open registry key: SOFTWARE\\Morvane\\Telvio\n";
  const std::string valueMissing =
      "isDesktopClientInstalled: Failed to query registry value: SOFTWARE\\Morvane\\Telvio\\PortalClient\n";
  const struct {
    const char* name;
    std::function<void(FakeRegistry&)> arrange;
    bool fileOpens;
    bool installed;
    std::vector<std::string> lines;
    bool fileTested;
  } cases[] = {
      {"file opens", [](FakeRegistry&) {}, true, true, {}, true},
      {"file held by another process", [](FakeRegistry&) {}, false, false, {}, true},
      {"key missing", [](FakeRegistry& r) { r.keys.clear(); }, true, false, {openFailed}, false},
      {"value missing",
       [](FakeRegistry& r) { r.keys[PRODUCT_KEY].erase("PortalClient"); },
       true,
       false,
       {valueMissing},
       false},
      {"value empty",
       [](FakeRegistry& r) { r.setText(PRODUCT_KEY, "PortalClient", ""); },
       true,
       false,
       {valueMissing},
       false},
      {"value too long",
       [](FakeRegistry& r) { r.setText(PRODUCT_KEY, "PortalClient", std::string(260, 'x')); },
       true,
       false,
       {valueMissing},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRegistry fresh;
    fresh.keys = registry.keys;
    platform::ScopedFake<platform::Registry> fake(fresh);
    c.arrange(fresh);
    output.lines.clear();
    processes.filesTested.clear();
    processes.fileOpens = c.fileOpens;
    EXPECT_EQ(isDesktopClientInstalled(), c.installed);
    EXPECT_EQ(lines(), c.lines);
    if (c.fileTested) {
      EXPECT_THAT(processes.filesTested, ElementsAre(PORTAL_CLIENT_PATH));
    } else {
      EXPECT_THAT(processes.filesTested, IsEmpty());
    }
    EXPECT_EQ(fresh.openKeys, 0);
  }
}

TEST_F(DesktopClientTest, InstallerIsStartedWithTheRootPathsPiecesAndWaitedFor) {
  const std::string bareInstaller = "C:\\Apps\\PortalPrograms\\AIR_Win_installer_files\\Adobe AIR Installer.exe";
  const std::string bareParameters =
      "-silent -eulaAccepted -location \"C:\\Apps\\Portal\" "
      "\"C:\\Apps\\PortalPrograms\\AIR_Win_installer_files\\Telvio-client.air\"";
  const struct {
    const char* rootPath;
    uint32_t majorVersion;
    bool elevated;
    std::string application;
    std::string commandLine;
  } cases[] = {
      // Vista and later ask for elevation; the root's closing backslash is left out of the location.
      {"C:\\Apps\\Portal\\", 10, true, INSTALLER, PARAMETERS},
      {"C:\\Apps\\Portal\\", 6, true, INSTALLER, PARAMETERS},
      // Without the closing backslash the pieces follow the root directly.
      {"C:\\Apps\\Portal", 10, true, bareInstaller, bareParameters},
      // Before Vista: a plain start of the quoted installer and its parameters, never elevated.
      {"C:\\Apps\\Portal\\", 5, false, "<none>", "\"" + INSTALLER + "\" " + PARAMETERS},
      {"C:\\Apps\\Portal", 5, false, "<none>", "\"" + bareInstaller + "\" " + bareParameters},
      {"C:\\Apps\\Portal\\", 0, false, "<none>", "\"" + INSTALLER + "\" " + PARAMETERS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.rootPath) + ", version " + std::to_string(c.majorVersion));
    processes.starts.clear();
    processes.majorVersion = c.majorVersion;
    registry.setText(PRODUCT_KEY, "RootPath", c.rootPath);
    installDesktopClient();
    ASSERT_EQ(processes.starts.size(), 1u);
    const FakeProcesses::Start& start = processes.starts[0];
    EXPECT_EQ(start.elevated, c.elevated);
    EXPECT_EQ(start.application, c.application);
    EXPECT_EQ(start.commandLine, c.commandLine);
    EXPECT_FALSE(start.showNormal);
    EXPECT_TRUE(start.wait);
  }
  EXPECT_THAT(lines(), IsEmpty());
}

TEST_F(DesktopClientTest, InstallerFailuresAreLoggedAndNothingElseHappens) {
  const struct {
    const char* name;
    uint32_t majorVersion;
    uint32_t error;
    std::string line;
  } cases[] = {
      {"elevation declined", 10, 1223,
       "installDesktopClient: Failed to execute the process: GLE=1223 - " + INSTALLER + " " + PARAMETERS + "\n"},
      {"plain start failing", 5, 2,
       "installDesktopClient: Failed to create the process: GLE=2 - \"" + INSTALLER + "\" " + PARAMETERS + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    output.lines.clear();
    processes.starts.clear();
    processes.majorVersion = c.majorVersion;
    processes.failureError = c.error;
    processes.outcome = [](const FakeProcesses::Start&) { return false; };
    installDesktopClient();
    EXPECT_THAT(lines(), ElementsAre(c.line));
    EXPECT_EQ(processes.starts.size(), 1u);
  }
}

TEST_F(DesktopClientTest, InstallerNeedsTheKeyAndTheRootPath) {
  registry.keys[PRODUCT_KEY].erase("RootPath");
  installDesktopClient();
  registry.keys.clear();
  installDesktopClient();
  EXPECT_THAT(lines(),
              ElementsAre("installDesktopClient: Failed to query registry value: SOFTWARE\\Morvane\\Telvio\\RootPath\n",
                          "installDesktopClient: Failed to open registry key: SOFTWARE\\Morvane\\Telvio\n"));
  EXPECT_THAT(processes.starts, IsEmpty());
}

TEST_F(DesktopClientTest, DesktopClientIsElevatedOnlyWhenRegisteringOnVistaOrLater) {
  const struct {
    const char* commandLine;
    uint32_t majorVersion;
    bool elevated;
  } cases[] = {
      {" -register -socketport 28123", 10, true},
      {" -config c.xml -register -socketport 28123", 6, true},
      {"-register", 10, true},
      {" -register -socketport 28123", 5, false},
      {" -socketport 28123", 10, false},
      {" -portal srv1 -socketport 28123", 5, false},
      {" -REGISTER -socketport 28123", 10, false},  // the test is case-sensitive
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.commandLine) + ", version " + std::to_string(c.majorVersion));
    processes.starts.clear();
    processes.majorVersion = c.majorVersion;
    EXPECT_EQ(launchDesktopClient(c.commandLine), 1);
    ASSERT_EQ(processes.starts.size(), 1u);
    const FakeProcesses::Start& start = processes.starts[0];
    EXPECT_EQ(start.elevated, c.elevated);
    // Elevated: the program file and the command line as parameters. Plain: the program file as
    // the application name and the option text alone as the command line.
    EXPECT_EQ(start.application, PORTAL_CLIENT_PATH);
    EXPECT_EQ(start.commandLine, c.commandLine);
    EXPECT_TRUE(start.showNormal);
    EXPECT_FALSE(start.wait);
  }
  EXPECT_THAT(lines(), IsEmpty());
}

TEST_F(DesktopClientTest, DesktopClientFailuresAreLoggedAndGiveZero) {
  const std::string valueMissing =
      "launchDesktopClient: Failed to query registry value: SOFTWARE\\Morvane\\Telvio\\PortalClient\n";
  const std::string portal = PORTAL_CLIENT_PATH;
  const struct {
    const char* name;
    const char* commandLine;
    uint32_t majorVersion;
    std::function<void(FakeRegistry&, FakeProcesses&)> arrange;
    std::vector<std::string> lines;
    size_t starts;
  } cases[] = {
      {"empty command line",
       "",
       10,
       [](FakeRegistry&, FakeProcesses&) {},
       {"launchDesktopClient: Command line arguments are empty.\n"},
       0},
      {"empty command line before Vista",
       "",
       5,
       [](FakeRegistry&, FakeProcesses&) {},
       {"launchDesktopClient: Command line arguments are empty.\n"},
       0},
      {"elevation declined",
       " -register -socketport 28123",
       10,
       [](FakeRegistry&, FakeProcesses& p) {
         p.outcome = [](const FakeProcesses::Start&) { return false; };
         p.failureError = 1223;
       },
       {"launchDesktopClient: Failed to ShellExecute: GLE=1223 - " + portal + "  -register -socketport 28123\n"},
       1},
      {"process not created",
       " -socketport 28123",
       10,
       [](FakeRegistry&, FakeProcesses& p) {
         p.outcome = [](const FakeProcesses::Start&) { return false; };
         p.failureError = 193;
       },
       {"launchDesktopClient: Failed to create the process: GLE=193 - " + portal + "  -socketport 28123\n"},
       1},
      {"key missing",
       " -socketport 28123",
       10,
       [](FakeRegistry& r, FakeProcesses&) { r.keys.clear(); },
       {"launchDesktopClient: Failed to open registry key: SOFTWARE\\Morvane\\Telvio\n"},
       0},
      {"value missing",
       " -socketport 28123",
       10,
       [](FakeRegistry& r, FakeProcesses&) { r.keys[PRODUCT_KEY].erase("PortalClient"); },
       {valueMissing},
       0},
      {"value empty",
       " -socketport 28123",
       10,
       [](FakeRegistry& r, FakeProcesses&) { r.setText(PRODUCT_KEY, "PortalClient", ""); },
       {valueMissing},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRegistry freshRegistry;
    freshRegistry.keys = registry.keys;
    FakeProcesses freshProcesses;
    freshProcesses.majorVersion = c.majorVersion;
    platform::ScopedFake<platform::Registry> fakeRegistry(freshRegistry);
    platform::ScopedFake<platform::Processes> fakeProcesses(freshProcesses);
    c.arrange(freshRegistry, freshProcesses);
    output.lines.clear();
    EXPECT_EQ(launchDesktopClient(c.commandLine), 0);
    EXPECT_EQ(lines(), c.lines);
    EXPECT_EQ(freshProcesses.starts.size(), c.starts);
    EXPECT_EQ(freshRegistry.openKeys, 0);
  }
}

// Blocks of the general allocator, with the ones not yet given back kept track of; each release
// also does to the last-error code what a heap release is free to do.
class TrackingAllocator : public UTL_Allocator {
 public:
  void* allocate(size_t bytes) override {
    void* block = std::malloc(bytes);
    if (block != nullptr) held.insert(block);
    return block;
  }
  void release(void* block) override {
    held.erase(block);
    std::free(block);
    platform::setLastError(6);
  }
  std::set<void*> held;
};

// The writable copy of the command line goes back on every way out, a start that throws included,
// and only after the code of a failed start was read.
TEST_F(DesktopClientTest, CommandLineCopyIsReleasedOnEveryWayOutAndAfterTheErrorIsRead) {
  const std::string portal = PORTAL_CLIENT_PATH;
  const struct {
    const char* name;
    std::function<bool(const FakeProcesses::Start&)> outcome;
    int result;
    std::vector<std::string> lines;
  } cases[] = {
      {"started", [](const FakeProcesses::Start&) { return true; }, 1, {}},
      {"not created",
       [](const FakeProcesses::Start&) { return false; },
       0,
       {"launchDesktopClient: Failed to create the process: GLE=193 - " + portal + "  -socketport 28123\n"}},
      {"start throws",
       [](const FakeProcesses::Start&) -> bool { throw std::runtime_error("start"); },
       0,
       {"launchDesktopClient: Generic Exception\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    processes.outcome = c.outcome;
    processes.failureError = 193;
    output.lines.clear();
    TrackingAllocator allocator;
    {
      platform::ScopedFake<UTL_Allocator> fake(allocator);
      EXPECT_EQ(launchDesktopClient(" -socketport 28123"), c.result);
      EXPECT_THAT(allocator.held, IsEmpty());
    }
    EXPECT_EQ(lines(), c.lines);
    EXPECT_EQ(registry.openKeys, 0);
  }
}

TEST_F(DesktopClientTest, AnythingThatEndsABodyGivesGenericExceptionAndTheFailureResult) {
  const struct {
    const char* name;
    std::function<void()> end;
  } ends[] = {
      {"fault", [] { writeThroughNull(); }},
      {"exception", [] { throw std::runtime_error("out"); }},
  };
  AbandonedAllocations abandoned;
  for (const auto& e : ends) {
    SCOPED_TRACE(e.name);
    processes.during = e.end;
    output.lines.clear();
    EXPECT_FALSE(isDesktopClientInstalled());
    installDesktopClient();
    EXPECT_EQ(launchDesktopClient(" -register -socketport 28123"), 0);
    EXPECT_THAT(lines(),
                ElementsAre("isDesktopClientInstalled: Generic Exception\n",
                            "installDesktopClient: Generic Exception\n", "launchDesktopClient: Generic Exception\n"));
    EXPECT_THAT(processes.starts, IsEmpty());
    registry.openKeys = 0;  // a fault abandons the body and its key
  }
}

// The desktop client the launcher started may run as another user after an elevation prompt; its
// connection is served all the same, and no other process of that user is.
TEST_F(DesktopClientTest, TheStartedDesktopClientsConnectionIsServedWhateverItsUser) {
  using Peer = platform::Sockets::Peer;
  const struct {
    const char* name;
    bool started;
    bool served;
  } cases[] = {{"started", true, true}, {"not started", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    trustPeerProcess(0);
    FakeSockets fresh;
    platform::ScopedFake<platform::Sockets> fake(fresh);
    processes.processIdGiven = 9001;
    processes.outcome = [&](const FakeProcesses::Start&) { return c.started; };
    EXPECT_EQ(launchDesktopClient(" -register -socketport 28123"), c.started ? 1 : 0);

    UTL_String port("28123");
    ASSERT_EQ(createConnection(port), 0);
    fresh.incoming(Peer::OTHER_USER, 9001).receives = {FakeSockets::data("<connect>a</connect>")};
    fresh.incoming(Peer::SAME_USER, 1).receives = {FakeSockets::data("<connect>b</connect>")};
    ClientOptions options("");
    EXPECT_EQ(serveConnection(options), 0);
    EXPECT_EQ(fresh.connections[0].served, c.served);
    EXPECT_EQ(fresh.connections[1].served, !c.served);
  }
  trustPeerProcess(0);
}

}  // namespace
}  // namespace launcher_test
