// The launcher's entry, run in this process with every platform concept faked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "launcher_fakes.h"
#include "platform/code_page.h"
#include "platform/program_entry.h"

namespace launcher_test {
namespace {

const std::string GENERIC_EXCEPTION = "WinMain: Generic Exception\n";

// A code page that converts nothing: a string conversion throws as soon as one is needed.
class FailingCodePage : public platform::CodePage {
 public:
  uint32_t narrowToWide(const char*, uint32_t, UTL_WChar*, uint32_t, uint32_t& error) override {
    error = platform::ERROR_CODE_INVALID_PARAMETER;
    return 0;
  }
  uint32_t wideToNarrow(const UTL_WChar*, uint32_t, char*, uint32_t, uint32_t& error) override {
    error = platform::ERROR_CODE_INVALID_PARAMETER;
    return 0;
  }
};

// What a run of the entry meets: the product key holds both programs' paths unless a case says
// otherwise.
struct Platform {
  Platform() {
    registry.setText(PRODUCT_KEY, "Client", CLIENT_PATH);
    registry.setText(PRODUCT_KEY, "PortalClient", PORTAL_CLIENT_PATH);
  }
  FakeRegistry registry;
  FakeSockets sockets;
  FakeProcesses processes;
  bool codePageFails = false;
};

using LauncherEntryTest = LauncherTest;

// Whatever throws, the entry logs one line and ends with the result stored before it.
TEST_F(LauncherEntryTest, AnExceptionGivesGenericExceptionAndTheResultStoredLast) {
  const struct {
    const char* name;
    std::vector<const char*> words;  // the command line as words, or as one text when there are none
    const char* text;
    std::function<void(Platform&)> arrange;
    int result;
    std::vector<std::string> lines;
  } cases[] = {
      {"building the options from the text",
       {},
       "-dc -socketport 28123",
       [](Platform& p) { p.codePageFails = true; },
       0,
       {GENERIC_EXCEPTION}},
      {"building the options from the words",
       {"-h", "srv1"},
       nullptr,
       [](Platform& p) { p.codePageFails = true; },
       0,
       {GENERIC_EXCEPTION}},
      {"reading the host configuration",
       {},
       "-dc -register -socketport 28123",
       [](Platform& p) {
         p.registry.during = [](const std::string& path) {
           if (path == APP_SERVER_KEY) throw std::runtime_error("registry");
         };
       },
       0,
       {GENERIC_EXCEPTION}},
      {"binding the port",
       {},
       "-dc -socketport 28123",
       [](Platform& p) {
         p.sockets.lookupResult = [](const std::string&) -> int { throw std::runtime_error("lookup"); };
       },
       0,
       {GENERIC_EXCEPTION}},
      // The desktop client has been started, which stored 1.
      {"serving the channel",
       {},
       "-dc -socketport 28123",
       [](Platform& p) { p.sockets.incoming().receives = {FakeSockets::throwing()}; },
       1,
       {"WinMain: Created connection on port 28123\n", GENERIC_EXCEPTION}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Platform fresh;
    c.arrange(fresh);
    platform::ScopedFake<platform::Registry> registry(fresh.registry);
    platform::ScopedFake<platform::Sockets> sockets(fresh.sockets);
    platform::ScopedFake<platform::Processes> processes(fresh.processes);
    FailingCodePage failingCodePage;
    std::optional<platform::ScopedFake<platform::CodePage>> codePage;
    if (fresh.codePageFails) codePage.emplace(failingCodePage);
    output.lines.clear();

    platform::StartupArguments startup;
    startup.commandLine = c.text;
    startup.argumentCount = static_cast<int>(c.words.size());
    startup.arguments = c.words.empty() ? nullptr : c.words.data();
    EXPECT_EQ(programMain(startup), c.result);
    EXPECT_EQ(lines(), c.lines);
    EXPECT_EQ(fresh.processes.starts.size(), c.result == 1 ? 1u : 0u);
  }
}

}  // namespace
}  // namespace launcher_test
