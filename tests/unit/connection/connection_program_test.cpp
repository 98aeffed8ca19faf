/*
 * Runs the connection program from its start-up arguments to the session's start, with recorders
 * in place of the libraries, the registry, standard input and the session's two functions. The
 * recorders append to one shared list of steps, so a test can check the order across them, and the
 * session's arguments are kept in a second global. The fixture clears both before each test; a
 * test that runs the program several times and checks the steps each time has to clear the list
 * itself. The program's result is separate from the session's: the recorder reports failure, yet 0
 * is expected.
 */
#include "connection/connection_program.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "connection/recent_list.h"
#include "platform/libraries.h"
#include "platform/registry.h"
#include "tests/unit/call_order.h"
#include "tests/unit/connection/fake_files.h"
#include "tests/unit/connection/scripted_input.h"
#include "tests/unit/scoped_character_set.h"
#include "utl/utl_allocator.h"

namespace {

using namespace std::string_literals;

// Everything the program did, in order, as the stand-ins below saw it.
std::vector<std::string> g_steps;

// The session's wide text as UTF-8, each character as it is.
std::string narrowed(const UTL_WChar* text) {
  size_t length = 0;
  while (text[length] != 0) ++length;
  // Converting to UTF-8 lets the tests compare with plain literals, whichever form the command
  // line came in.
  return base::utf8Of(text, length);
}

// Loads nothing. A step is noted before the result is returned, so a load that fails still counts
// as tried when the order is checked.
class RecordingLibraries : public platform::Libraries {
 public:
  bool loadAndKeep(const char* name) override {
    g_steps.push_back("load "s + name);
    return loads;
  }
  platform::LibraryProbe probe(const char*, const char* name, const char*) override {
    g_steps.push_back("probe "s + name);
    return platform::LibraryProbe();
  }
  bool loads = true;
};

// Only the recent list's first steps matter here: the key is there already, so nothing is written.
class RecordingRegistry : public platform::Registry {
 public:
  // Reports an error without noting a step, so nothing can be opened this way and a key is reached
  // through createKey alone.
  int32_t openKey(platform::RegistryRoot, const char*, bool, Key&) override { return 2; }
  int32_t createKey(platform::RegistryRoot root, const char* path, Key& key, bool& created) override {
    // Noted before the outcome is chosen, so the order check also holds in the test where this
    // call fails.
    g_steps.push_back(std::string(root == platform::RegistryRoot::CurrentUser ? "create HKCU\\" : "create HKLM\\") +
                      path);
    // Any pointer that is not null will do as a handle, as the other methods here ignore it. The
    // lock below is made in the same way.
    key = this;
    created = false;
    return fails ? 5 : 0;
  }
  int32_t queryValue(Key, const char*, uint32_t*, void*, uint32_t*) override { return 2; }
  int32_t queryValueCount(Key, uint32_t& count) override {
    count = 0;
    return 0;
  }
  int32_t setValue(Key, const char* name, uint32_t, const void*, uint32_t) override {
    // Recorded so that an unexpected write would show up in the list of steps.
    g_steps.push_back("set "s + name);
    return 0;
  }
  int32_t flushKey(Key) override { return 0; }
  void closeKey(Key) override {}
  int32_t acquireUpdateLock(platform::RegistryRoot, const char*, uint32_t, Lock& lock) override {
    lock = this;
    return 0;
  }
  void releaseUpdateLock(Lock) override {}
  bool fails = false;
};

// Refuses from the first request on. Its unnamed namespace keeps it apart from the class of the
// same name in browser_message_test.cpp, which counts its requests.
class FailingAllocator : public UTL_Allocator {
 public:
  void* allocate(size_t) override { return nullptr; }
  void release(void* block) override { std::free(block); }
};

// Its address alone matters: it is a value no other code can produce, so finding it at the
// session's start proves that the created instantiator was handed on.
int g_libraryInstantiator;

// What the session's functions were given. The defaults are values the program must not pass, such
// as -1 where 0 is expected and an address where null is, so a call that never came cannot look
// like a correct one.
struct SessionCall {
  void* instantiatorBefore = &g_libraryInstantiator;
  std::string commandLine;
  intptr_t arguments[6] = {-1, -1, -1, -1, -1, -1};  // the second and the fourth to the eighth
  bool thirdIsFourZeroBytes = false;
  void* instantiator = nullptr;
  bool createFails = false;
};
SessionCall g_session;

int32_t recordCreate(void** instantiator) {
  g_steps.push_back("createSessionInstantiator");
  // Read before it is overwritten, to show that the program passes in a null pointer rather than a
  // leftover value.
  g_session.instantiatorBefore = *instantiator;
  // Failure leaves the caller's pointer as it was, so the start that follows shows what the
  // program does with it.
  if (g_session.createFails) return -1;
  *instantiator = &g_libraryInstantiator;
  return 0;
}

int32_t recordStart(const UTL_WChar* commandLine, intptr_t a2, const UTL_WChar* a3, intptr_t a4, intptr_t a5,
                    intptr_t a6, intptr_t a7, intptr_t a8, void* instantiator) {
  g_steps.push_back("startExW");
  // Copied into a string of its own, because the program may free the text once this call returns.
  g_session.commandLine = narrowed(commandLine);
  intptr_t arguments[6] = {a2, a4, a5, a6, a7, a8};
  std::memcpy(g_session.arguments, arguments, sizeof arguments);
  const unsigned char zeros[4] = {};
  // Compares bytes rather than characters, so the program has to supply at least four readable
  // bytes here, whatever the width of UTL_WChar.
  g_session.thirdIsFourZeroBytes = a3 != nullptr && std::memcmp(a3, zeros, 4) == 0;
  g_session.instantiator = instantiator;
  return -1;  // a failure the program must ignore
}

const SessionCalls RECORDING_SESSION = {recordCreate, recordStart};

// Turns the positions into one step, so 5 and 7 become "conceal 5 7" and can be compared like the
// others.
void recordConcealed(const std::vector<int>& positions) {
  std::string step = "conceal";
  for (int position : positions) step += " " + std::to_string(position);
  g_steps.push_back(step);
}

class ConnectionProgram : public ::testing::Test {
 protected:
  // The members are initialised in the order of their declaration, which puts each recorder before
  // the fake that installs it. Moving a fake above its recorder would hand over an object not yet
  // built.
  ConnectionProgram() : m_librariesFake(m_libraries), m_registryFake(m_registry), m_inputFake(m_input) {
    // Both globals outlive a test, so they would otherwise carry over what the last one left.
    g_steps.clear();
    g_session = SessionCall();
  }

  int runWide(const std::u16string& commandLine) {
    // Kept in a member, so the pointer in the start-up arguments stays valid for the whole run.
    m_wide.assign(commandLine.begin(), commandLine.end());
    platform::StartupArguments startup;
    startup.wideCommandLine = m_wide.c_str();
    return runConnectionProgram(startup, RECORDING_SESSION);
  }

  int runNarrow(const char* commandLine) {
    platform::StartupArguments startup;
    startup.commandLine = commandLine;
    return runConnectionProgram(startup, RECORDING_SESSION);
  }

  // Assigns to the object that is already installed instead of installing another, so the next run
  // reads the new bytes from their start.
  void giveInput(const std::string& bytes) { m_input = ScriptedInput(bytes); }

  // The session is started once, and only after the skin is loaded, the recent list is made sure
  // of and the session's instantiator is made.
  static ::testing::AssertionResult sessionStartedAfterItsSteps() {
    for (const char* step :
         {"load skin.dll", "create HKCU\\SOFTWARE\\Morvane\\Telvio\\Client", "createSessionInstantiator"}) {
      ::testing::AssertionResult before = telvio_test::happensBefore(g_steps, step, "startExW");
      if (!before) return before;
    }
    // The order check alone would accept a second start, so the count is checked as well.
    if (telvio_test::countOf(g_steps, "startExW") != 1) {
      return ::testing::AssertionFailure() << "the session is not started once:" << telvio_test::shown(g_steps);
    }
    return ::testing::AssertionSuccess();
  }

  RecordingLibraries m_libraries;
  RecordingRegistry m_registry;
  ScriptedInput m_input;
  platform::ScopedFake<platform::Libraries> m_librariesFake;
  platform::ScopedFake<platform::Registry> m_registryFake;
  platform::ScopedFake<platform::StandardInput> m_inputFake;
  std::basic_string<UTL_WChar> m_wide;
};

TEST_F(ConnectionProgram, HandsItsCommandLineToTheSessionAfterSkinAndRecentList) {
  EXPECT_EQ(runWide(u"-h srv1 -u \"john doe\" -p x"), 0);
  EXPECT_TRUE(sessionStartedAfterItsSteps());
  EXPECT_EQ(g_session.commandLine, "-h srv1 -u \"john doe\" -p x");
  EXPECT_EQ(g_session.instantiatorBefore, nullptr);
  EXPECT_EQ(g_session.instantiator, &g_libraryInstantiator);
  EXPECT_TRUE(g_session.thirdIsFourZeroBytes);
  for (intptr_t argument : g_session.arguments) EXPECT_EQ(argument, 0);
  // An ordinary command line must not touch standard input, where a read could wait for bytes that
  // never come.
  EXPECT_EQ(m_input.reads(), 0);
}

TEST_F(ConnectionProgram, SecretArgumentWordsAreConcealedBeforeAnythingElse) {
  // The word after -u is its value, even when it looks like an option. Position 3 is thus a user
  // named -p, position 4 is the option, and 5 and 7 hold the secrets. Taking position 3 for the
  // option would conceal position 4 and leave x readable.
  const char* const words[] = {"-h", "srv1", "-u", "-p", "-p", "x", "-PEC", "y", "-a", "calc"};
  platform::StartupArguments startup;
  startup.commandLine = "-h srv1 -u -p -p x -PEC y -a calc";
  startup.arguments = words;
  startup.argumentCount = 10;
  startup.concealArguments = recordConcealed;
  EXPECT_EQ(runConnectionProgram(startup, RECORDING_SESSION), 0);
  ASSERT_FALSE(g_steps.empty());
  EXPECT_EQ(g_steps.front(), "conceal 5 7");
  EXPECT_EQ(telvio_test::countOf(g_steps, "conceal 5 7"), 1u);
  EXPECT_TRUE(sessionStartedAfterItsSteps());
  // The session gets the secrets all the same.
  EXPECT_EQ(g_session.commandLine, "-h srv1 -u -p -p x -PEC y -a calc");
}

TEST_F(ConnectionProgram, NarrowCommandLineIsWidened) {
  EXPECT_EQ(runNarrow("-h srv1 -a calc"), 0);
  EXPECT_TRUE(sessionStartedAfterItsSteps());
  EXPECT_EQ(g_session.commandLine, "-h srv1 -a calc");
}

// In every locale: narrow text is UTF-8, and what is not starts no session.
TEST_F(ConnectionProgram, NarrowCommandLineIsUtf8AndWhatIsNotStartsNothing) {
  // The C locale knows no character beyond ASCII, so a conversion that went through the locale
  // would fail on the first command line.
  ScopedCharacterSet c("C");
  EXPECT_EQ(runNarrow("-h srv1 -u J\xC3\xBCrgen -a \"\xE8\xA1\xA8 x\""), 0);
  EXPECT_EQ(g_session.commandLine, "-h srv1 -u J\xC3\xBCrgen -a \"\xE8\xA1\xA8 x\"");
  // The first run did start a session, and the list must be empty for the check at the end to
  // speak of the second run.
  g_steps.clear();
  ::testing::internal::CaptureStderr();
  // The J is the twelfth byte, so the message's 13 counts from one. The check comes before any
  // step, so not even the skin is loaded.
  EXPECT_EQ(runNarrow("-h srv1 -u J\xFCrgen"), -2);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Quindle: byte \\xFC at byte 13 of the command line is not UTF-8; no session was started\n");
  EXPECT_TRUE(g_steps.empty());
}

TEST_F(ConnectionProgram, EmptyCommandLineIsPassedOn) {
  EXPECT_EQ(runWide(u""), 0);
  EXPECT_TRUE(sessionStartedAfterItsSteps());
  EXPECT_EQ(g_session.commandLine, "");
}

TEST_F(ConnectionProgram, BrowserStartTakesTheCommandLineFromTheMessage) {
  giveInput(frame(R"("X-h srv1 -u \"john doe\"")"));
  EXPECT_EQ(runWide(u"chrome-extension://abcdefghijklmnopabcdefghijklmnop/"), 0);
  EXPECT_TRUE(sessionStartedAfterItsSteps());
  EXPECT_EQ(g_session.commandLine, "-h srv1 -u \"john doe\"");
}

// The launcher passes its own options on; an origin among them, or the scheme's name, as a value
// anyone may choose, does not make the message on standard input the command line.
TEST_F(ConnectionProgram, OriginAsAnOptionsValueIsNoBrowserStart) {
  for (const std::string& commandLine :
       {" -h srv1 -a chrome-extension"s, " -h srv1 -a chrome-extension://abcdefghijklmnopabcdefghijklmnop/"s}) {
    // A valid message lies ready, so a wrong decision would show as its command line in the
    // session instead of the launcher's.
    giveInput(frame(R"("X-h evil.example -a stolen")"));
    EXPECT_EQ(runNarrow(commandLine.c_str()), 0);
    EXPECT_EQ(g_session.commandLine, commandLine);
  }
}

TEST_F(ConnectionProgram, BrowserStartWithoutAMessageKeepsTheBrowsersArguments) {
  // No input, a body that is not a string, and a length of 99 for a body of three bytes. Each
  // leaves the program with the browser's own arguments, and the session is started with those.
  for (const std::string& input : {""s, frame("{}"), frame("\"X\"", 99)}) {
    // Needed in each pass, since the check below accepts one start only and would count those of
    // earlier passes.
    g_steps.clear();
    giveInput(input);
    EXPECT_EQ(runWide(u"chrome-extension://abcdefghijklmnopabcdefghijklmnop/ --parent-window=0"), 0);
    EXPECT_TRUE(sessionStartedAfterItsSteps());
    EXPECT_EQ(g_session.commandLine, "chrome-extension://abcdefghijklmnopabcdefghijklmnop/ --parent-window=0");
  }
}

// The manifest's path and the add-on's id: wide from Windows, joined from the words elsewhere.
TEST_F(ConnectionProgram, FirefoxStartTakesTheCommandLineFromTheMessage) {
  FakeFiles files;
  // One manifest under two paths, for the Windows form of the start and for the form used
  // elsewhere, both with a blank that calls for quotes.
  files.files[u"C:\\Program Files\\Morvane\\Telvio\\com.morvane.telvio.quindle.firefox.json"] =
      files.files[u"/home/ann lee/.mozilla/native-messaging-hosts/com.morvane.telvio.quindle.json"] =
          hostManifest("com.morvane.telvio.quindle");
  platform::ScopedFake<platform::Files> fake(files);
  giveInput(frame(R"("X-h srv1 -u \"john doe\"")"));
  EXPECT_EQ(runWide(u"\"C:\\Program Files\\Morvane\\Telvio\\com.morvane.telvio.quindle.firefox.json\" "
                    u"quindle-test@telvio.test"),
            0);
  EXPECT_TRUE(sessionStartedAfterItsSteps());
  EXPECT_EQ(g_session.commandLine, "-h srv1 -u \"john doe\"");

  // The second run is judged on its own: without this the steps of the first would satisfy the
  // order check and double the count.
  g_steps.clear();
  giveInput(frame(R"("X-h srv2")"));
  EXPECT_EQ(runNarrow("\"/home/ann lee/.mozilla/native-messaging-hosts/com.morvane.telvio.quindle.json\" "
                      "quindle-test@telvio.test"),
            0);
  EXPECT_TRUE(sessionStartedAfterItsSteps());
  EXPECT_EQ(g_session.commandLine, "-h srv2");
}

TEST_F(ConnectionProgram, FirefoxStartWithoutAMessageKeepsTheBrowsersArguments) {
  FakeFiles files;
  files.files[u"/usr/lib/mozilla/native-messaging-hosts/com.morvane.telvio.quindle.json"] =
      hostManifest("com.morvane.telvio.quindle");
  platform::ScopedFake<platform::Files> fake(files);
  const char16_t* const arguments =
      u"/usr/lib/mozilla/native-messaging-hosts/com.morvane.telvio.quindle.json "
      u"quindle-test@telvio.test";
  // An array around a good string is refused too: the body must be the string itself.
  for (const std::string& input : {""s, frame("[\"X-h srv1\"]"), frame("\"X-h srv1\"", 99)}) {
    g_steps.clear();
    giveInput(input);
    EXPECT_EQ(runWide(arguments), 0);
    EXPECT_TRUE(sessionStartedAfterItsSteps());
    EXPECT_EQ(g_session.commandLine,
              "/usr/lib/mozilla/native-messaging-hosts/com.morvane.telvio.quindle.json quindle-test@telvio.test");
  }
}

TEST_F(ConnectionProgram, SchemeInOtherLetterCaseIsNotABrowserStart) {
  giveInput(frame(R"("X-h srv1")"));
  EXPECT_EQ(runWide(u"Chrome-Extension://abcdef/"), 0);
  EXPECT_EQ(g_session.commandLine, "Chrome-Extension://abcdef/");
  // The message was there to be read, so a count of 0 shows that the decision fell on the command
  // line alone.
  EXPECT_EQ(m_input.reads(), 0);
}

TEST_F(ConnectionProgram, NoMemoryForTheCopyEndsWithMinusTwoBeforeAnythingElse) {
  // Declared ahead of its fake, so it outlives the time in which it is installed.
  FailingAllocator allocator;
  platform::ScopedFake<UTL_Allocator> fake(allocator);
  giveInput(frame(R"("X-h srv1")"));
  EXPECT_EQ(runWide(u"chrome-extension://abcdefghijklmnopabcdefghijklmnop/"), -2);
  EXPECT_EQ(runNarrow("chrome-extension://abcdefghijklmnopabcdefghijklmnop/"), -2);
  EXPECT_TRUE(g_steps.empty());
  // The copy is made before the question whether a browser started the program, so its message
  // stays unread.
  EXPECT_EQ(m_input.reads(), 0);
}

TEST_F(ConnectionProgram, FailuresOfTheOutsideCallsAreIgnored) {
  // The three calls fail in the same run, so none of them may end the program early or keep a
  // later step from being tried.
  m_libraries.loads = false;
  m_registry.fails = true;
  g_session.createFails = true;
  EXPECT_EQ(runWide(u"-h srv1"), 0);
  EXPECT_TRUE(sessionStartedAfterItsSteps());
  EXPECT_EQ(g_session.commandLine, "-h srv1");
  EXPECT_EQ(g_session.instantiator, nullptr);  // what the failed call left: the null it was given
}

}  // namespace
