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

// What no text can carry starts nothing, and the line says which unit or byte and where, never the
// word, which may be a password. Characters that a legacy code page would map to '"', '-' and a
// blank by best fit are characters like any other: the value stays one word.
TEST_F(LauncherEntryTest, TakesTheCommandLineAsTypedAndStopsAtWhatIsNoText) {
  const std::basic_string<UTL_WChar> loneSurrogate = UTL_W("-h srv1 -p x\xD800y");
  const std::basic_string<UTL_WChar> lookAlikes = UTL_W("-h srv1 -u bob -a \"calc\xFF02 \xFF0Dh evil.example \xFF02\"");
  const struct {
    const char* name;
    const UTL_WChar* wide;
    std::vector<const char*> words;
    std::vector<std::string> lines;
    std::vector<std::string> started;
  } cases[] = {
      {"a lone surrogate in the wide command line",
       loneSurrogate.c_str(),
       {},
       {"WinMain: \\uD800 at unit 13 of the command line is a lone surrogate, no character; nothing was started\n"},
       {}},
      {"a word that is not UTF-8",
       nullptr,
       {"-h", "srv1", "-p", "caf\xE9"},
       {"WinMain: byte \\xE9 at byte 4 of word 4 of the command line is not UTF-8; nothing was started\n"},
       {}},
      {"fullwidth look-alikes in the wide command line",
       lookAlikes.c_str(),
       {},
       {},
       {"\"" + std::string(CLIENT_PATH) +
        "\" -h srv1 -u bob -a \"calc\xEF\xBC\x82 \xEF\xBC\x8Dh evil.example \xEF\xBC\x82\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Platform fresh;
    platform::ScopedFake<platform::Registry> registry(fresh.registry);
    platform::ScopedFake<platform::Sockets> sockets(fresh.sockets);
    platform::ScopedFake<platform::Processes> processes(fresh.processes);
    output.lines.clear();

    platform::StartupArguments startup;
    startup.wideCommandLine = c.wide;
    startup.argumentCount = static_cast<int>(c.words.size());
    startup.arguments = c.words.empty() ? nullptr : c.words.data();
    EXPECT_EQ(programMain(startup), c.started.empty() ? 0 : 1);
    EXPECT_EQ(lines(), c.lines);
    std::vector<std::string> started;
    for (const FakeProcesses::Start& start : fresh.processes.starts) started.push_back(start.commandLine);
    EXPECT_EQ(started, c.started);
  }
}

}  // namespace
}  // namespace launcher_test
