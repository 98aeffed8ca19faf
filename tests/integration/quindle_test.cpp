#include <cstring>
#include <future>
#include <thread>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "tests/integration/quindle_fixture.h"

using harness::Outcome;
using ::testing::ElementsAre;
using ::testing::Each;
using ::testing::IsEmpty;
using namespace std::string_literals;

namespace {

// What the browser passes: the extension's origin, and on Windows its window.
const std::vector<std::string> BROWSER_WORDS = {"chrome-extension://pmlkaoeibhcdjgnfpmlkaoeibhcdjgnf/",
                                                "--parent-window=0"};
const std::string BROWSER_COMMAND_LINE = "chrome-extension://pmlkaoeibhcdjgnfpmlkaoeibhcdjgnf/ --parent-window=0";

// A native-messaging frame: the length in this machine's byte order, then the bytes.
std::string frame(const std::string& body, uint32_t length) {
  std::string bytes(4, '\0');
  std::memcpy(&bytes[0], &length, 4);
  return bytes + body;
}

std::string frame(const std::string& body) { return frame(body, static_cast<uint32_t>(body.size())); }

// A JSON string of exactly `length` bytes whose command line is "-h " and a run of letters.
std::string stringOfLength(size_t length) { return "\"X-h " + std::string(length - 6, 'a') + "\""; }

TEST_F(QuindleTest, StartedWithOptionsHandsThemToTheSessionAsTheyStand) {
  Outcome outcome = runQuindle({"-h", "srv1", "-u", "john doe", "-p", "s3cret", "-a", "calc"});
  ASSERT_TRUE(outcome.finished);
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_THAT(journal(), ElementsAre("-h srv1 -u \"john doe\" -p s3cret -a calc"));
}

// One process stuck with the recent list's update lock must not stall the next session start,
// which writes nothing to the list.
TEST_F(QuindleTest, SessionStartsWhileAnotherProcessHoldsTheRecentListsLock) {
  ASSERT_EQ(runQuindle({"-h", "srv1"}).exitCode, 0);  // the list exists from now on
  std::promise<bool> taken;
  std::promise<void> release;
  std::thread holder([&] {
    platform::Registry::Lock lock = nullptr;
    const bool held =
        platform::registry().acquireUpdateLock(platform::RegistryRoot::CurrentUser, RECENT_LIST_KEY, 0, lock) == 0;
    taken.set_value(held);
    release.get_future().wait();
    if (held) platform::registry().releaseUpdateLock(lock);
  });
  const bool held = taken.get_future().get();
  Outcome outcome = runQuindle({"-h", "srv2"});
  release.set_value();
  holder.join();
  ASSERT_TRUE(held);
  EXPECT_TRUE(outcome.finished) << "the session start waited for the lock";
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_THAT(journal(), ElementsAre("-h srv1", "-h srv2"));
}

// The words are UTF-8 whatever the locale: in the C locale, whose character set is ASCII, too.
TEST_F(QuindleTest, WordsBeyondAsciiAreReadAsUtf8InEveryLocale) {
  std::string previous = harness::environment("LC_ALL");
  harness::setEnvironment("LC_ALL", "C");
  Outcome outcome = runQuindle({"-h", "srv1", "-u", u8"J\u00f6rg M\u00fcller"});
  harness::setEnvironment("LC_ALL", previous);
  ASSERT_TRUE(outcome.finished);
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_THAT(journal(), ElementsAre(u8"-h srv1 -u \"J\u00f6rg M\u00fcller\""));
}

TEST_F(QuindleTest, FirstRunMakesTheRecentListWithTwentyEmptyEntries) {
  EXPECT_EQ(runQuindle({"-h", "srv1"}).exitCode, 0);
  EXPECT_THAT(recentList(), Each(""));
}

struct BrowserMessage {
  const char* name;
  std::string input;
  std::string commandLine;  // UTF-8
};

void PrintTo(const BrowserMessage& message, std::ostream* out) { *out << message.name; }

class BrowserWay : public QuindleTest, public ::testing::WithParamInterface<BrowserMessage> {};

TEST_P(BrowserWay, TakesTheCommandLineFromTheMessageThroughAPipe) {
  Outcome outcome = runQuindle(BROWSER_WORDS, GetParam().input);
  ASSERT_TRUE(outcome.finished);
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_THAT(journal(), ElementsAre(GetParam().commandLine));
}

INSTANTIATE_TEST_SUITE_P(
    Messages, BrowserWay,
    ::testing::Values(
        BrowserMessage{
            "QuotesBackslashesBlanksAndNonAsciiText",
            frame(u8R"("X-h srv1 -u \"J\u00f6rg M\u00fcller\" -d \"C:\\Program Files\\Telvio\\\" -a 中文😀")"),
            u8R"(-h srv1 -u "Jörg Müller" -d "C:\Program Files\Telvio\" -a 中文😀)"},
        BrowserMessage{"NonAsciiFirstCharacter", frame(u8"\"é-h srv1\""), "-h srv1"},
        BrowserMessage{"FirstCharacterOutsideTheBasicPlane", frame(u8"\"😀-h srv1\""), "-h srv1"},
        // Text mode would take these length bytes apart: 0D 0A and 1A.
        BrowserMessage{"LengthHoldingCarriageReturnAndLineFeed", frame(stringOfLength(0x0A0D)),
                       "-h " + std::string(0x0A0D - 6, 'a')},
        BrowserMessage{"LengthHoldingEndOfText", frame(stringOfLength(0x1A)), "-h " + std::string(0x1A - 6, 'a')},
        BrowserMessage{"FrameFollowedByMore", frame("\"X-h srv1\"") + frame("\"X-h srv2\""), "-h srv1"},
        // No message: the browser's own arguments stay the command line.
        BrowserMessage{"EmptyInput", "", BROWSER_COMMAND_LINE},
        BrowserMessage{"LengthLongerThanTheBody", frame("\"X-h srv1\"", 64), BROWSER_COMMAND_LINE},
        BrowserMessage{"LengthShorterThanTheBody", frame("\"X-h srv1\"", 5), BROWSER_COMMAND_LINE},
        BrowserMessage{"TruncatedBody", frame("\"X-h srv1\"").substr(0, 9), BROWSER_COMMAND_LINE},
        BrowserMessage{"TruncatedLength", "\x0a\0"s, BROWSER_COMMAND_LINE},
        BrowserMessage{"JsonObject", frame(R"({"commandLine":"X-h srv1"})"), BROWSER_COMMAND_LINE},
        // Bytes that are not UTF-8 are no text: nothing is read from them, nothing is mended.
        BrowserMessage{"NotUtf8", frame("\"X-h caf\xE9\""), BROWSER_COMMAND_LINE},
        BrowserMessage{"LengthOverOneMebibyte", frame("\"X-h srv1\"", 1024 * 1024 + 1), BROWSER_COMMAND_LINE}),
    [](const ::testing::TestParamInfo<BrowserMessage>& info) { return std::string(info.param.name); });

// Firefox's way: the path of the host manifest it read, then the add-on's id. Whatever the file is
// called, its "name" makes it ours: as the browsers find it on Linux, as the Windows package
// installs it, or as a user names it. The path with a blank reaches the program quoted, whether
// Windows or the joining of the words puts the quotes.
class FirefoxWay : public QuindleTest {
 protected:
  std::string manifest(const std::string& name, const std::string& host) {
    const std::string& folder = m_folder.path();
    std::string path = folder + (folder.find('\\') != std::string::npos ? "\\" : "/") + name;
    std::ofstream(path, std::ios::binary) << "{\n  \"name\": \"" << host
                                          << "\",\n  \"description\": \"Telvio connection program\",\n"
                                             "  \"path\": \"Quindle.exe\",\n  \"type\": \"stdio\",\n"
                                             "  \"allowed_extensions\": [\"quindle-test@telvio.test\"]\n}\n";
    return path;
  }
};

TEST_F(FirefoxWay, TakesTheCommandLineFromTheMessageWhateverTheManifestIsCalled) {
  for (const char* name : {"com.morvane.telvio.quindle.json", "com.morvane.telvio.quindle.firefox.json",
                           "Telvio Host.JSON"}) {
    Outcome outcome = runQuindle({manifest(name, "com.morvane.telvio.quindle"), "quindle-test@telvio.test"},
                                 frame("\"X-h srv1 -u \\\"john doe\\\"\""));
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.exitCode, 0);
  }
  // Without a message the browser's arguments stay the command line.
  std::string path = manifest("Telvio Host.JSON", "com.morvane.telvio.quindle");
  Outcome outcome = runQuindle({path, "quindle-test@telvio.test"}, frame("\"X-h srv1\"", 64));
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_THAT(journal(), ElementsAre("-h srv1 -u \"john doe\"", "-h srv1 -u \"john doe\"", "-h srv1 -u \"john doe\"",
                                     "\"" + path + "\" quindle-test@telvio.test"));
}

// Windows file names ignore letter case, and the registry may give the path in any.
TEST_F(FirefoxWay, ManifestPathInOtherLetterCaseIsTheFileSystemsCall) {
  std::string path = manifest("com.morvane.telvio.quindle.firefox.json", "com.morvane.telvio.quindle");
  std::string upper = path.substr(0, path.size() - std::strlen("com.morvane.telvio.quindle.firefox.json")) +
                      "COM.MORVANE.TELVIO.QUINDLE.FIREFOX.JSON";
  Outcome outcome = runQuindle({upper, "quindle-test@telvio.test"}, frame("\"X-h srv1\""));
  EXPECT_EQ(outcome.exitCode, 0);
#ifdef _WIN32
  EXPECT_THAT(journal(), ElementsAre("-h srv1"));
#else
  EXPECT_THAT(journal(), ElementsAre(upper + " quindle-test@telvio.test"));
#endif
}

TEST_F(FirefoxWay, AnotherHostsManifestOrNoFileIsNotTheBrowsersWay) {
  std::string other = manifest("com.morvane.telvio.quindle.json", "org.example.other");
  std::string missing = m_folder.file("missing.json");
  for (const std::string& path : {other, missing}) {
    EXPECT_EQ(runQuindle({path, "quindle-test@telvio.test"}, frame("\"X-h srv1\"")).exitCode, 0);
  }
  EXPECT_THAT(journal(), ElementsAre(other + " quindle-test@telvio.test", missing + " quindle-test@telvio.test"));
}

TEST_F(QuindleTest, SchemeInOtherLetterCaseIsNotTheBrowsersWay) {
  Outcome outcome = runQuindle({"Chrome-Extension://pmlkaoeibhcdjgnfpmlkaoeibhcdjgnf/"}, frame("\"X-h srv1\""));
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_THAT(journal(), ElementsAre("Chrome-Extension://pmlkaoeibhcdjgnfpmlkaoeibhcdjgnf/"));
}

// The skin library is looked for beside the program, never in the current folder. A probe in its
// place leaves a mark when it is loaded.
class SkinLoading : public QuindleTest {
 protected:
  SkinLoading()
      : m_marks(m_folder.file("skin-marks")),
        m_program(std::filesystem::path(m_folder.path()) / "program"),
        m_current(std::filesystem::path(m_folder.path()) / "current") {
    harness::setEnvironment("TELVIO_SKIN_PROBE", m_marks);
    std::filesystem::create_directories(m_program);
    std::filesystem::create_directories(m_current);
    std::filesystem::path built = std::filesystem::path(harness::programPath("Quindle"));
    std::filesystem::copy_file(built, m_program / built.filename());
    std::filesystem::copy_file(built.parent_path() / SESSION_LIBRARY, m_program / SESSION_LIBRARY);
  }

  ~SkinLoading() override {
    std::error_code ignored;
    std::filesystem::current_path(m_previous, ignored);
  }

  void placeProbe(const std::filesystem::path& folder) {
    std::filesystem::path built = std::filesystem::path(harness::programPath("Quindle")).parent_path();
    std::filesystem::copy_file(built / PROBE, folder / SKIN_LIBRARY);
  }

  Outcome runCopyFromCurrentFolder() {
    std::filesystem::current_path(m_current);
    std::filesystem::path program = m_program / std::filesystem::path(harness::programPath("Quindle")).filename();
    return harness::run(program.string(), {"-h", "srv1"});
  }

  bool probeLoaded() const { return std::filesystem::exists(m_marks); }

#ifdef _WIN32
  static constexpr const char* SESSION_LIBRARY = "hollin.dll";
  static constexpr const char* SKIN_LIBRARY = "skin.dll";
  static constexpr const char* PROBE = "skin_probe.dll";
#else
  static constexpr const char* SESSION_LIBRARY = "libhollin.so";
  static constexpr const char* SKIN_LIBRARY = "libskin.so";
  static constexpr const char* PROBE = "libskin_probe.so";
#endif

  std::string m_marks;
  std::filesystem::path m_program;
  std::filesystem::path m_current;
  std::filesystem::path m_previous = std::filesystem::current_path();
};

TEST_F(SkinLoading, LibraryBesideTheProgramIsLoaded) {
  placeProbe(m_program);
  Outcome outcome = runCopyFromCurrentFolder();
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_THAT(journal(), ElementsAre("-h srv1"));
  EXPECT_TRUE(probeLoaded());
}

TEST_F(SkinLoading, LibraryInTheCurrentFolderIsNeverLoaded) {
  placeProbe(m_current);
  Outcome outcome = runCopyFromCurrentFolder();
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_THAT(journal(), ElementsAre("-h srv1"));  // a missing skin library stops nothing
  EXPECT_FALSE(probeLoaded());
}

#ifndef _WIN32
// Standard error and output are only seen here; on Windows the program's debugger output is.

TEST_F(QuindleTest, WritesNothingToStandardOutput) {
  std::string output = m_folder.file("output");
  std::string script = "exec '" + harness::programPath("Quindle") + "' \"$@\" >'" + output + "'";
  Outcome outcome = harness::run("/bin/sh", {"-c", script, "sh", BROWSER_WORDS[0]}, frame("\"X-h srv1\""));
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_THAT(journal(), ElementsAre("-h srv1"));
  ASSERT_TRUE(std::filesystem::exists(output));
  EXPECT_EQ(std::filesystem::file_size(output), 0u);
}

TEST_F(QuindleTest, WithoutAJournalTheSessionLibrarySaysSoWithSecretsMasked) {
  harness::setEnvironment("TELVIO_SESSION_JOURNAL", "");
  Outcome outcome = runQuindle({"-h", "srv1", "-p", "s3cret1", "-PASSWORD", "s3cret2", "--pec", "s3cret3",
                                "-Xcredentials", "s3cret4", "-credentials", "s3cret 5", "-u", "bob"});
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.log,
            "hollin: a session would start now: -h srv1 -p ******** -PASSWORD ******** --pec ******** "
            "-Xcredentials ******** -credentials ******** -u bob\n");
  EXPECT_FALSE(std::filesystem::exists(m_journal));
}

// Every user of the machine can read a process's argument words, and a session runs for hours: the
// secrets are overwritten in place as soon as the command line is taken, the other words stay.
TEST_F(QuindleTest, SecretsLeaveTheProcessListWhileTheSessionRuns) {
  harness::setEnvironment("TELVIO_SESSION_HOLD_MS", "60000");
  harness::Process quindle(harness::programPath("Quindle"),
                           {"-h", "srv1", "-u", "-p", "-p", "s3cret-1", "--PEC", "s3cret-22", "-Xcredentials",
                            "s3cret 3", "-a", "calc"});
  harness::setEnvironment("TELVIO_SESSION_HOLD_MS", "");
  ASSERT_TRUE(quindle.started());
  // The session has started: the command line was taken long before.
  EXPECT_THAT(waitForJournal(1), ElementsAre("-h srv1 -u -p -p s3cret-1 --PEC s3cret-22 -Xcredentials \"s3cret 3\" -a calc"));
  EXPECT_THAT(harness::commandLineWords(quindle.pid()),
              ElementsAre(harness::programPath("Quindle"), "-h", "srv1", "-u", "-p", "-p", "********", "--PEC",
                          std::string(9, '*'), "-Xcredentials", "********", "-a", "calc"));
  EXPECT_FALSE(quindle.wait(0)) << "the session ended before its command line was read";
}
#endif

}  // namespace
