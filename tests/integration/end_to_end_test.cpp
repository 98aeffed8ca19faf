#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "tests/integration/quindle_fixture.h"

using harness::Outcome;
using ::testing::Each;
using ::testing::ElementsAre;

namespace {

// The launcher started with options, the connection program started by it, the session library
// called by that: the session gets the native options as the launcher wrote them, less the blank
// the launcher puts first.
class EndToEnd : public QuindleTest {
 protected:
  EndToEnd() { m_registry.setMachineText(PRODUCT_KEY, "Client", harness::programPath("Quindle")); }

  Outcome launch(const std::vector<std::string>& words) { return harness::run(harness::programPath("Ostrel"), words); }

  // The user's registry file where there is one; on Windows the registry is not a file of ours.
  std::string userRegistryFile() const {
    if (m_registry.folder().empty()) return std::string();
    std::ifstream in(m_registry.folder() + "/user.reg", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  void setUserText(const char* name, const std::string& text) {
    platform::Registry& registry = platform::registry();
    platform::Registry::Key key = nullptr;
    bool created = false;
    ASSERT_EQ(registry.createKey(platform::RegistryRoot::CurrentUser, RECENT_LIST_KEY, key, created), 0);
    EXPECT_FALSE(created);
    EXPECT_EQ(registry.setValue(key, name, platform::REGISTRY_SZ, text.c_str(), static_cast<uint32_t>(text.size() + 1)),
              0);
    registry.closeKey(key);
  }
};

const std::vector<std::string> OPTIONS = {"-h", "srv1", "-u", "john doe", "-p",      "s3cret", "-sessionID",
                                          "42", "-c",   "-a", "calc",     "-portal", "p1",     "-nostart"};
const char* const NATIVE_COMMAND_LINE = "-h srv1 -u \"john doe\" -p s3cret -sessionID 42 -c -a calc";

TEST_F(EndToEnd, SessionGetsTheNativeOptionsAndTheRecentListIsMadeOnce) {
  Outcome first = launch(OPTIONS);
  ASSERT_TRUE(first.finished);
  EXPECT_EQ(first.exitCode, 1);
  ASSERT_THAT(waitForJournal(1), ElementsAre(NATIVE_COMMAND_LINE));
  EXPECT_THAT(recentList(), Each(""));

  // A list with a gap, which a rewrite would close: the second run must leave it as it is.
  setUserText("2", "srv8");
  std::vector<std::string> before = recentList();
  std::string fileBefore = userRegistryFile();

  Outcome second = launch(OPTIONS);
  EXPECT_EQ(second.exitCode, 1);
  ASSERT_THAT(waitForJournal(2), ElementsAre(NATIVE_COMMAND_LINE, NATIVE_COMMAND_LINE));
  EXPECT_EQ(recentList(), before);
  EXPECT_EQ(recentList()[1], "srv8");
  EXPECT_EQ(userRegistryFile(), fileBefore);
}

// Whoever starts the launcher chooses its standard input and its options; an application named
// like an extension's origin does not make a message there the session's command line.
TEST_F(EndToEnd, OriginAmongTheOptionsStartsTheSessionOfTheOptions) {
  const std::string body = R"("X-h evil.example -a stolen")";
  const uint32_t length = static_cast<uint32_t>(body.size());
  std::string message(sizeof length, '\0');
  std::memcpy(&message[0], &length, sizeof length);
  message += body;
  std::vector<std::string> expected;
  for (const std::string application : {"chrome-extension", "chrome-extension://abcdefghijklmnopabcdefghijklmnop/"}) {
    Outcome outcome = harness::run(harness::programPath("Ostrel"), {"-h", "srv1", "-a", application}, message);
    ASSERT_TRUE(outcome.finished);
    expected.push_back("-h srv1 -a " + application);
    EXPECT_EQ(waitForJournal(expected.size()), expected);
  }
}

}  // namespace
