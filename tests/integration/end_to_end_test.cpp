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

// Words beyond ASCII reach the session as typed, whatever the system's code page (the test runs
// under 1252, 1251 and 932 on Windows and in the C locale on Linux). A look-alike that a legacy code
// page's best fit turns into a quotation mark, a hyphen or a blank stays what it is: the value
// stays one word and adds no option.
struct TypedWords {
  const char* name;
  std::vector<std::string> words;
  std::string session;
};
void PrintTo(const TypedWords& value, std::ostream* out) { *out << value.name; }

class WordsAsTyped : public EndToEnd, public ::testing::WithParamInterface<TypedWords> {};

TEST_P(WordsAsTyped, ReachTheSessionUnchanged) {
  Outcome outcome = launch(GetParam().words);
  ASSERT_TRUE(outcome.finished);
  EXPECT_EQ(outcome.exitCode, 1) << outcome.log;
  EXPECT_THAT(waitForJournal(1), ElementsAre(GetParam().session)) << outcome.log;
}

INSTANTIATE_TEST_SUITE_P(
    BeyondAscii, WordsAsTyped,
    ::testing::Values(
        TypedWords{"LatinCyrillicAndHan",
                   {"-h", "srv1", "-u", u8"J\u00fcrgen", "-p", u8"\u043f\u0430\u0440\u043e\u043b\u044c", "-a",
                    u8"\u041a\u0430\u043b\u044c\u043a\u0443\u043b\u044f\u0442\u043e\u0440 \u8868"},
                   u8"-h srv1 -u J\u00fcrgen -p \u043f\u0430\u0440\u043e\u043b\u044c -a "
                   u8"\"\u041a\u0430\u043b\u044c\u043a\u0443\u043b\u044f\u0442\u043e\u0440 \u8868\""},
        TypedWords{"JapaneseUserName", {"-h", "srv1", "-u", u8"\u5c71\u7530"}, u8"-h srv1 -u \u5c71\u7530"},
        TypedWords{"FullwidthQuotesAndHyphen",
                   {"-h", "srv1", "-u", "bob", "-p", "x", "-a", u8"calc\uff02 \uff0dh evil.example \uff02"},
                   u8"-h srv1 -u bob -p x -a \"calc\uff02 \uff0dh evil.example \uff02\""},
        TypedWords{"IdeographicSpaces",
                   {"-h", "srv1", "-u", "bob", "-a", u8"calc\u3000\uff0dh\u3000evil.example"},
                   u8"-h srv1 -u bob -a calc\u3000\uff0dh\u3000evil.example"}),
    [](const ::testing::TestParamInfo<TypedWords>& info) { return std::string(info.param.name); });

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
