// The desktop-client way end to end: the real launcher installs the desktop client peer with the
// AIR installer peer when it is missing, starts it with the port it bound, and serves it.
#ifdef _WIN32
#include <windows.h>
#endif

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry.h"
#include "tests/integration/desktop_fixture.h"

using harness::Outcome;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;

namespace {

// Time limit in milliseconds that launch() gives a whole run of the launcher. One run may hold an
// installation, which the fixture delays by 300 ms, and the desktop client's entire script, so the
// limit is generous; tests assert `finished` before they trust the rest of the outcome.
const int RUN_MS = 60000;

// Replaces every occurrence, searching from the start again after each replacement. `value` must
// therefore not contain `placeholder`, and `placeholder` must not be empty, or the loop would not
// end. With "{port}" and "28001", " -socketport {port}" becomes " -socketport 28001"; text without
// the placeholder comes back unchanged.
std::string replaced(std::string text, const std::string& placeholder, const std::string& value) {
  for (size_t at; (at = text.find(placeholder)) != std::string::npos;) text.replace(at, placeholder.size(), value);
  return text;
}

// The shell reports a program it cannot find in a message box and waits for the user; this plays
// the user and answers every such box while it lives.
class ErrorBoxAnswerer {
 public:
  // Only Windows gets a thread. Every 50 ms it looks for a top-level window of the system's dialog
  // class "#32770", matched by class alone and not by title, and posts the command its OK button
  // would send. Posting does not wait for the box to react.
  ErrorBoxAnswerer() {
#ifdef _WIN32
    m_thread = std::thread([this] {
      while (!m_done) {
        if (HWND box = FindWindowA("#32770", nullptr)) PostMessageA(box, WM_COMMAND, IDOK, 0);
        harness::sleepMs(50);
      }
    });
#endif
  }
  // The flag has to be set before the join, as the thread leaves its loop only on seeing it. Where
  // no thread was started, `joinable` is false and there is nothing to wait for.
  ~ErrorBoxAnswerer() {
    m_done = true;
    if (m_thread.joinable()) m_thread.join();
  }

 private:
  // Atomic because the destructor writes it on the test's thread while the polling thread reads
  // it.
  std::atomic<bool> m_done{false};
  std::thread m_thread;
};

// Shared ground for the tests below: launch() runs the launcher to its end, and the static helpers
// build the exact text that the peers are expected to record. The command lines handed to them
// begin with a space, as the launcher composes them, and that space is part of each comparison.
class DesktopClientWay : public DesktopWayTest {
 protected:
  // Blocks until the launcher ends or RUN_MS is up, so it suits runs in which a peer program plays
  // the other side. Tests that must act while the launcher runs use harness::Process instead.
  Outcome launch(const std::vector<std::string>& words) {
    return harness::run(harness::programPath("Ostrel"), words, "", RUN_MS);
  }

  // What the desktop client peer records when it was started with `commandLine` the plain way.
  static std::string startedPlainly(const std::string& commandLine) { return "started:" + commandLine; }

  // ... and the elevated way. Windows starts it through the shell, which puts the program in front.
  static std::string startedElevated(const std::string& program, const std::string& commandLine) {
#ifdef _WIN32
    // The separator here comes on top of the space that `commandLine` starts with, so two spaces
    // are expected: program C:\a.exe with " -register" gives started:"C:\a.exe"  -register.
    return "started:\"" + program + "\" " + commandLine;
#else
    (void)program;
    return "started:" + commandLine;
#endif
  }

  // Both paths are quoted because the product root has a space in its name. `location` must come
  // without a closing backslash: before the closing quote it would escape that quote when Windows
  // splits the command line, and the package would run into the location.
  static std::string installerParameters(const std::string& location, const std::string& package) {
    return "-silent -eulaAccepted -location \"" + location + "\" \"" + package + "\"";
  }
};

TEST_F(DesktopClientWay, FreshMachineInstallsStartsAndServesTheDesktopClient) {
  const std::string root = productRoot(true);
  // "PortalClient" is left unset on purpose. Its absence is what sends the launcher to the
  // installer, which it finds through this root.
  m_registry.setMachineText(PRODUCT_KEY, "RootPath", root);
  pointClientAtRecorder();
  placeInstaller(root);
  // Two messages over one connection, each of which must be echoed and start a native client of
  // its own. They differ in using "application" and "app", and both spellings have to arrive as
  // "-a".
  writeScript({sendStep("<launch>first?host=srv1&application=calc</launch>"),
               sendStep("<launch>second?host=srv2&app=notepad</launch>")});

  // "-u bob" is meant for the native clients: it is expected in both of their records below, but
  // not on the desktop client's command line.
  Outcome outcome = launch({"-dc", "-portal", "srv1", "-u", "bob"});
  ASSERT_TRUE(outcome.finished) << outcome.log;
  EXPECT_EQ(outcome.exitCode, 0) << outcome.log;
  const int port = announcedPort(outcome.log);
  // announcedPort gives 0 when the log holds no announcement, so this lower bound also catches a
  // launcher that never bound a port.
  EXPECT_GE(port, 28000);
  EXPECT_LE(port, 29000);

  // The installer got the root without its closing backslash and the package, quoted.
  const std::string location = root.substr(0, root.size() - 1);
  // PACKAGE_PIECE has no leading backslash, so the package path relies on the one that closes
  // `root`.
  const std::string package = root + PACKAGE_PIECE;
  auto installs = installerRecords();
  // An ASSERT, since the lines below index the first record and must not run without one.
  ASSERT_EQ(installs.size(), 1u) << outcome.log;
  ASSERT_FALSE(installs[0].empty());
  // The first entry of an installer record is the parameter text as a whole, the others are the
  // words it was split into. Checking both shows that the quotes were there and that a path with a
  // space still arrived as a single word.
  EXPECT_EQ(installs[0][0], installerParameters(location, package));
  EXPECT_THAT(std::vector<std::string>(installs[0].begin() + 1, installs[0].end()),
              ElementsAre("-silent", "-eulaAccepted", "-location", location, package));

  // Started only once the installer had put it in place, with the port really bound.
  EXPECT_THAT(desktopRecord(), ElementsAre(startedPlainly(" -portal srv1 -socketport " + std::to_string(port)),
                                           "connected", "echo ok", "echo ok", "end: closed"));
  // `this->` is needed because the local variable hides the method of the same name, even in its
  // own initialiser. The two native clients run side by side and may record in either order, hence
  // the unordered match.
  auto records = this->records(2);
  EXPECT_THAT(records, UnorderedElementsAre(ElementsAre("-h", "srv1", "-a", "calc", "-u", "bob"),
                                            ElementsAre("-h", "srv2", "-a", "notepad", "-u", "bob")));
  EXPECT_THAT(outcome.log, HasSubstr("isDesktopClientInstalled: Failed to query registry value: "
                                     "SOFTWARE\\Morvane\\Telvio\\PortalClient\n"));
  // Here launchDesktopClient is expected to log only failures, so its name must be absent after a
  // start that worked.
  EXPECT_THAT(outcome.log, Not(HasSubstr("launchDesktopClient: ")));
  EXPECT_THAT(outcome.log, HasSubstr("createConnection: Connection closing...\n"));
}

// How "PortalClient" stands before the run.
enum class Portal { MISSING, EMPTY, TOO_LONG, OTHER_TYPE, BINARY_PATH, INSTALLED, NO_PRODUCT_KEY };
// How "RootPath" stands, and whether the installer is under it.
enum class Root { WITH_BACKSLASH, WITHOUT_BACKSLASH, MISSING, EMPTY, TOO_LONG, NO_INSTALLER };

// One row of the installation table. `portal`, `root` and `installerInstalls` set up the machine;
// `installerRuns`, `served` and `lines` are what the run must show. `installerInstalls` has no
// effect in rows where the installer is never reached, and these leave it true.
struct InstallCase {
  std::string name;
  Portal portal;
  Root root;
  bool installerInstalls;
  bool installerRuns;
  bool served;
  // Lines the log must hold; {installer}, {parameters} and {port} stand for what the run had.
  std::vector<std::string> lines;
};

const std::string QUERY_PORTAL_CLIENT = "Failed to query registry value: SOFTWARE\\Morvane\\Telvio\\PortalClient";
// The two spaces after the colon are intended: the message ends in one and the desktop command
// line begins with the other.
const std::string NOT_LAUNCHED = "WinMain: Failed to launch Vuzado Doriri:  -portal srv1 -socketport {port}";

// The three flags in each row are installerInstalls, installerRuns and served, in that order.
// "InstallerInstallsNothing" has false, true, false: the installer is run, puts nothing in place,
// and no desktop client is served. An empty list of lines means that the log is not compared for
// that row. The names become test names, so they must be unique and hold only letters, digits or
// underscores.
std::vector<InstallCase> installCases() {
  return {
      {"RootPathWithoutClosingBackslash",
       Portal::MISSING,
       Root::WITHOUT_BACKSLASH,
       true,
       true,
       true,
       {"isDesktopClientInstalled: " + QUERY_PORTAL_CLIENT}},
      {"PortalClientEmpty",
       Portal::EMPTY,
       Root::WITH_BACKSLASH,
       true,
       true,
       true,
       {"isDesktopClientInstalled: " + QUERY_PORTAL_CLIENT}},
      {"PortalClientLongerThanTheBuffer",
       Portal::TOO_LONG,
       Root::WITH_BACKSLASH,
       true,
       true,
       true,
       {"isDesktopClientInstalled: " + QUERY_PORTAL_CLIENT}},
      // Read as text whatever its type: a number's bytes name no file, so it counts as not installed.
      {"PortalClientOfAnotherType", Portal::OTHER_TYPE, Root::WITH_BACKSLASH, true, true, true, {}},
      {"PortalClientBinaryHoldingThePath", Portal::BINARY_PATH, Root::WITH_BACKSLASH, true, false, true, {}},
      {"InstalledAlready", Portal::INSTALLED, Root::WITH_BACKSLASH, true, false, true, {}},
      {"RootPathMissing",
       Portal::MISSING,
       Root::MISSING,
       true,
       false,
       false,
       {"isDesktopClientInstalled: " + QUERY_PORTAL_CLIENT,
        "installDesktopClient: Failed to query registry value: SOFTWARE\\Morvane\\Telvio\\RootPath",
        "launchDesktopClient: " + QUERY_PORTAL_CLIENT, NOT_LAUNCHED}},
      {"RootPathEmpty",
       Portal::MISSING,
       Root::EMPTY,
       true,
       false,
       false,
       {"installDesktopClient: Failed to query registry value: SOFTWARE\\Morvane\\Telvio\\RootPath",
        "launchDesktopClient: " + QUERY_PORTAL_CLIENT, NOT_LAUNCHED}},
      {"RootPathLongerThanTheBuffer",
       Portal::MISSING,
       Root::TOO_LONG,
       true,
       false,
       false,
       {"installDesktopClient: Failed to query registry value: SOFTWARE\\Morvane\\Telvio\\RootPath",
        "launchDesktopClient: " + QUERY_PORTAL_CLIENT, NOT_LAUNCHED}},
      {"InstallerMissing",
       Portal::MISSING,
       Root::NO_INSTALLER,
       true,
       false,
       false,
       {"installDesktopClient: Failed to execute the process: GLE={gle} - {installer} {parameters}",
        "launchDesktopClient: " + QUERY_PORTAL_CLIENT, NOT_LAUNCHED}},
      // A failed installation shows only when the desktop client cannot be found after it.
      {"InstallerInstallsNothing",
       Portal::MISSING,
       Root::WITH_BACKSLASH,
       false,
       true,
       false,
       {"launchDesktopClient: " + QUERY_PORTAL_CLIENT, NOT_LAUNCHED}},
      {"NoProductKey",
       Portal::NO_PRODUCT_KEY,
       Root::MISSING,
       true,
       false,
       false,
       {"isDesktopClientInstalled: Failed to open registry key: SOFTWARE\\Morvane\\Telvio",
        "installDesktopClient: Failed to open registry key: SOFTWARE\\Morvane\\Telvio",
        "launchDesktopClient: Failed to open registry key: SOFTWARE\\Morvane\\Telvio", NOT_LAUNCHED}},
  };
}

// WithParamInterface adds just the parameter, because the fixture already derives from the test
// class and TestWithParam would bring in a second one.
class DesktopClientInstallation : public DesktopClientWay, public ::testing::WithParamInterface<InstallCase> {};

TEST_P(DesktopClientInstallation, InstallsWhenMissingAndStartsWhatIsThere) {
  const InstallCase& param = GetParam();
  const std::string desktopClient = harness::programPath("telvio-desktop-client");
  // Stands in for a registry value that does not fit the launcher's buffer, for "PortalClient" as
  // well as "RootPath".
  const std::string tooLong(300, 'x');
  switch (param.portal) {
    case Portal::MISSING:
      break;
    case Portal::EMPTY:
      m_registry.setMachineText(PRODUCT_KEY, "PortalClient", "");
      break;
    case Portal::TOO_LONG:
      m_registry.setMachineText(PRODUCT_KEY, "PortalClient", tooLong);
      break;
    case Portal::OTHER_TYPE:
      // The explicit length keeps the three zero bytes, which a plain literal would lose. Read as
      // text, these four bytes are "7".
      m_registry.setMachineValue(PRODUCT_KEY, "PortalClient", platform::REGISTRY_DWORD, std::string("7\0\0\0", 4));
      break;
    case Portal::BINARY_PATH:
      // The extra byte is the terminating zero of `c_str()`, so the binary value holds the same
      // bytes as a stored text. The launcher is expected to take it as the path and to skip the
      // installer.
      m_registry.setMachineValue(PRODUCT_KEY, "PortalClient", platform::REGISTRY_BINARY,
                                 std::string(desktopClient.c_str(), desktopClient.size() + 1));
      break;
    case Portal::INSTALLED:
      m_registry.setMachineText(PRODUCT_KEY, "PortalClient", desktopClient);
      break;
    case Portal::NO_PRODUCT_KEY:
      break;
  }
  std::string root = productRoot(param.root != Root::WITHOUT_BACKSLASH);
  switch (param.root) {
    case Root::WITH_BACKSLASH:
    case Root::WITHOUT_BACKSLASH:
      // The launcher's path is plain concatenation, with no separator added. Without the closing
      // backslash the installer therefore lies in a folder named "product rootPrograms" beside the
      // root, and placeInstaller joins the same way so that both agree.
      placeInstaller(root);
      break;
    // "RootPath" is still written below, but no file is placed there, so it is the start of the
    // installer that fails and not the registry query.
    case Root::NO_INSTALLER:
      break;
    case Root::MISSING:
      break;
    case Root::EMPTY:
      root = "";
      break;
    case Root::TOO_LONG:
      root = tooLong;
      break;
  }
  // An empty root is written as an empty value, which differs from leaving the value out.
  if (param.root != Root::MISSING) m_registry.setMachineText(PRODUCT_KEY, "RootPath", root);
  // With NO_PRODUCT_KEY nothing may be put under the key, since the expected lines say that it
  // cannot be opened. That row uses Root::MISSING for the same reason.
  if (param.portal != Portal::NO_PRODUCT_KEY) pointClientAtRecorder();
  // With no target the installer peer still runs and records, but leaves no desktop client behind.
  if (!param.installerInstalls) harness::setEnvironment("TELVIO_INSTALL_TARGET", "");
  writeScript({sendStep("<launch>?host=srv1</launch>")});

  // Has to be alive before the launch: in the row without an installer, the shell's message box
  // would otherwise hold the launcher until the time limit.
  ErrorBoxAnswerer answerer;
  Outcome outcome = launch({"-dc", "-portal", "srv1"});
  ASSERT_TRUE(outcome.finished) << outcome.log;
  // The launcher ends with 0 even in the rows where nothing could be installed or started; those
  // failures show only in its log.
  EXPECT_EQ(outcome.exitCode, 0) << outcome.log;
  const std::string port = std::to_string(announcedPort(outcome.log));

  const bool closingBackslash = param.root != Root::WITHOUT_BACKSLASH;
  // For an empty root `size() - 1` wraps to the largest value, which `substr` cuts down to the
  // length, so the location is empty as well.
  const std::string location = closingBackslash ? root.substr(0, root.size() - 1) : root;
  const std::string parameters = installerParameters(location, root + PACKAGE_PIECE);
  // Taken by value because the placeholders are filled in on the copy, while the parameter itself
  // is const.
  for (std::string line : param.lines) {
    line = replaced(replaced(replaced(line, "{installer}", root + INSTALLER_PIECE), "{parameters}", parameters),
                    "{port}", port);
#ifndef _WIN32
    // Off Windows the code is expected to be exactly 2, so the line becomes complete and is
    // compared as a whole.
    line = replaced(line, "{gle}", "2");
#endif
    // A placeholder still present splits the line in two: "...GLE=" must start a log line and " -
    // ..." must end the same one, with any code between. The 5 below is the length of "{gle}".
    const size_t gle = line.find("{gle}");
    if (gle == std::string::npos) {
      EXPECT_THAT(harness::lines(outcome.log), Contains(line));
    } else {
      // The code after the shell's message box is the system's own.
      EXPECT_THAT(harness::lines(outcome.log), Contains(::testing::AllOf(StartsWith(line.substr(0, gle)),
                                                                         ::testing::EndsWith(line.substr(gle + 5)))));
    }
  }

  auto installs = installerRecords();
  if (param.installerRuns) {
    ASSERT_EQ(installs.size(), 1u) << outcome.log;
    EXPECT_THAT(installs[0],
                ElementsAre(parameters, "-silent", "-eulaAccepted", "-location", location, root + PACKAGE_PIECE));
  } else {
    EXPECT_THAT(installs, IsEmpty());
  }

  // The desktop record must name the very port that the log announced, which ties the command line
  // to the bound port. The single "echo ok" answers the one message in the script.
  if (param.served) {
    EXPECT_THAT(desktopRecord(), ElementsAre(startedPlainly(" -portal srv1 -socketport " + port), "connected",
                                             "echo ok", "end: closed")) << outcome.log;
    auto records = this->records(1);
    EXPECT_THAT(records, ElementsAre(ElementsAre("-h", "srv1"))) << outcome.log;
  } else {
    EXPECT_THAT(desktopRecord(), IsEmpty()) << outcome.log;
    EXPECT_THAT(outcome.log, Not(HasSubstr("createConnection: Bytes")));
  }
}

INSTANTIATE_TEST_SUITE_P(Registry, DesktopClientInstallation, ::testing::ValuesIn(installCases()),
                         [](const ::testing::TestParamInfo<InstallCase>& info) { return info.param.name; });

// The desktop command line: the desktop options under their long names with the port bound, the
// configuration from the registry when a host is registered, the elevated start for registering.
enum class HostConfig { NONE, NO_KEY, TEXT, EMPTY, TOO_LONG, OTHER_TYPE };

// `words` follow "-dc" on the launcher's command line, and `commandLine` is what the desktop
// client must receive, including its leading space. `elevated` picks the form of the expected
// record, which differs only on Windows.
struct CommandLineCase {
  std::string name;
  std::vector<std::string> words;
  HostConfig hostConfig;
  std::string commandLine;  // {port} stands for the port bound
  bool elevated;
};

// The options come out in the launcher's own order, not the user's: "-register -config mine.xml"
// becomes " -config mine.xml -register". A value is quoted only when it needs it, as "host
// config.xml" does for its space. The rows with "-register" are the elevated ones, and "-u" and
// "-h" do not reach the desktop client.
std::vector<CommandLineCase> commandLineCases() {
  return {
      {"RegisterTakesTheHostConfig",
       {"-register"},
       HostConfig::TEXT,
       " -config \"host config.xml\" -register -socketport {port}",
       true},
      {"ConfigGivenIsKept",
       {"-register", "-config", "mine.xml"},
       HostConfig::TEXT,
       " -config mine.xml -register -socketport {port}",
       true},
      {"WithoutRegisterTheHostConfigIsIgnored",
       {"-portal", "srv1", "-u", "bob", "-h", "host1"},
       HostConfig::TEXT,
       " -portal srv1 -socketport {port}",
       false},
      {"HostConfigEmpty", {"-register"}, HostConfig::EMPTY, " -register -socketport {port}", true},
      {"HostConfigLongerThanTheBuffer", {"-register"}, HostConfig::TOO_LONG, " -register -socketport {port}", true},
      {"HostConfigOfAnotherType",
       {"-register"},
       HostConfig::OTHER_TYPE,
       " -config 12 -register -socketport {port}",
       true},
      {"NoAppServerKey", {"-register", "-setup"}, HostConfig::NO_KEY, " -register -socketport {port} -setup", true},
  };
}

class DesktopCommandLine : public DesktopClientWay, public ::testing::WithParamInterface<CommandLineCase> {};

TEST_P(DesktopCommandLine, CarriesTheDesktopOptionsAndThePortBound) {
  const CommandLineCase& param = GetParam();
  const std::string desktopClient = harness::programPath("telvio-desktop-client");
  // Names an existing program, so the desktop client counts as installed and the installer placed
  // below has to stay untouched.
  m_registry.setMachineText(PRODUCT_KEY, "PortalClient", desktopClient);
  // An installer in place that must not run.
  const std::string root = productRoot(true);
  m_registry.setMachineText(PRODUCT_KEY, "RootPath", root);
  placeInstaller(root);
  switch (param.hostConfig) {
    case HostConfig::NONE:
      m_registry.setMachineText(APP_SERVER_KEY, "Other", "x");
      break;
    // Nothing is written, so the AppServer key itself is absent and no "-config" may appear.
    case HostConfig::NO_KEY:
      break;
    case HostConfig::TEXT:
      m_registry.setMachineText(APP_SERVER_KEY, "HostConfig", "host config.xml");
      break;
    case HostConfig::EMPTY:
      m_registry.setMachineText(APP_SERVER_KEY, "HostConfig", "");
      break;
    case HostConfig::TOO_LONG:
      m_registry.setMachineText(APP_SERVER_KEY, "HostConfig", std::string(300, 'c'));
      break;
    case HostConfig::OTHER_TYPE:
      // Four bytes, '1', '2' and two zeros. As with "PortalClient", the type is ignored and the
      // bytes are read as text, which gives " -config 12".
      m_registry.setMachineValue(APP_SERVER_KEY, "HostConfig", platform::REGISTRY_DWORD, std::string("12\0\0", 4));
      break;
  }
  std::vector<std::string> words = {"-dc"};
  words.insert(words.end(), param.words.begin(), param.words.end());

  Outcome outcome = launch(words);
  ASSERT_TRUE(outcome.finished) << outcome.log;
  EXPECT_EQ(outcome.exitCode, 0) << outcome.log;
  // The port is known only after the run, so the expected text is completed from the log.
  const std::string commandLine = replaced(param.commandLine, "{port}", std::to_string(announcedPort(outcome.log)));
  const std::string started =
      param.elevated ? startedElevated(desktopClient, commandLine) : startedPlainly(commandLine);
  // No script is written here, so the empty one from the fixture's constructor applies: the peer
  // connects and finishes without sending, which leaves no "echo ok".
  EXPECT_THAT(desktopRecord(), ElementsAre(started, "connected", "end: closed"));
  EXPECT_THAT(installerRecords(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Options, DesktopCommandLine, ::testing::ValuesIn(commandLineCases()),
                         [](const ::testing::TestParamInfo<CommandLineCase>& info) { return info.param.name; });

TEST_F(DesktopClientWay, PortGivenAndTakenIsReplacedOnTheDesktopCommandLine) {
  // Holds its port until the test ends, so the launcher cannot bind the one it is given and has to
  // choose another.
  harness::TakenPort taken;
  m_registry.setMachineText(PRODUCT_KEY, "PortalClient", harness::programPath("telvio-desktop-client"));
  Outcome outcome = launch({"-dc", "-socketport", std::to_string(taken.port())});
  EXPECT_EQ(outcome.exitCode, 0) << outcome.log;
  const int port = announcedPort(outcome.log);
  EXPECT_NE(port, taken.port());
  // "connected" shows that the replacement port was usable, and not merely printed on the command
  // line.
  EXPECT_THAT(desktopRecord(),
              ElementsAre(startedPlainly(" -socketport " + std::to_string(port)), "connected", "end: closed"));
}

TEST_F(DesktopClientWay, NoStartInstallsAndStartsNothingAndServesWhoeverConnects) {
  const std::string root = productRoot(true);
  m_registry.setMachineText(PRODUCT_KEY, "RootPath", root);
  pointClientAtRecorder();
  placeInstaller(root);
  // Started in the background because the test itself plays the peer and has to connect while the
  // launcher is serving.
  harness::Process launcher(harness::programPath("Ostrel"), {"-dc", "-nostart", "-portal", "srv1"});
  const int port = announcedPort(launcher);
  ASSERT_NE(port, 0) << launcher.log();
  harness::LoopbackClient peer;
  ASSERT_TRUE(peer.connect(port));
  const std::string message = "<launch>?host=srv1</launch>";
  ASSERT_TRUE(peer.send(message));
  EXPECT_EQ(peer.receive(message.size()), message);
  // The test closes only its sending side, so it can still see how the launcher ends the
  // connection. Without this the launcher would go on waiting for further messages.
  peer.shutdownSending();
  EXPECT_EQ(peer.waitForEnd(), harness::LoopbackClient::End::CLOSED);
  ASSERT_TRUE(launcher.wait(20000));
  EXPECT_EQ(launcher.exitCode(), 0);

  EXPECT_THAT(launcher.log(), HasSubstr("WinMain: The Vuzado Doriri is not being started.\n"));
  // isDesktopClientInstalled, installDesktopClient and launchDesktopClient all contain this text,
  // so one check shows that none of them logged anything.
  EXPECT_THAT(launcher.log(), Not(HasSubstr("DesktopClient")));
  EXPECT_THAT(installerRecords(), IsEmpty());
  EXPECT_THAT(desktopRecord(), IsEmpty());
  EXPECT_THAT(this->records(1), ElementsAre(ElementsAre("-h", "srv1")));
}

TEST_F(DesktopClientWay, DesktopClientThatCannotStartEndsWithZeroAndNothingServed) {
  // There to be opened, but no program.
  const std::string notAProgram = native(m_folder.file("Vuzado Doriri.exe"));
  std::ofstream(notAProgram) << "not a program\n";
  // Made executable so that the start fails on the file's content and not on missing permission,
  // which would give a different code.
  std::filesystem::permissions(notAProgram, std::filesystem::perms::owner_all);
  m_registry.setMachineText(PRODUCT_KEY, "PortalClient", notAProgram);
  const std::string root = productRoot(true);
  m_registry.setMachineText(PRODUCT_KEY, "RootPath", root);
  // Must stay unused: a file that exists under "PortalClient" counts as installed, whether or not
  // it can run.
  placeInstaller(root);

  Outcome outcome = launch({"-dc", "-portal", "srv1", "-h", "host1"});
  ASSERT_TRUE(outcome.finished) << outcome.log;
  EXPECT_EQ(outcome.exitCode, 0);
  const std::string commandLine = " -portal srv1 -socketport " + std::to_string(announcedPort(outcome.log));
  // Again two spaces before the options, the message's own and the leading one of `commandLine`.
  // The code 193 is the Windows error for a file that is not a valid program, and it is expected
  // on other systems too.
  EXPECT_THAT(harness::lines(outcome.log), Contains("launchDesktopClient: Failed to create the process: GLE=193 - " +
                                                    notAProgram + " " + commandLine));
  EXPECT_THAT(harness::lines(outcome.log), Contains("WinMain: Failed to launch Vuzado Doriri: " + commandLine));
  EXPECT_THAT(outcome.log, Not(HasSubstr("createConnection: ")));
  EXPECT_THAT(installerRecords(), IsEmpty());
}

TEST_F(DesktopClientWay, DesktopClientThatNeverConnectsKeepsTheLauncherWaiting) {
  // The recorder starts, records and ends without connecting.
  m_registry.setMachineText(PRODUCT_KEY, "PortalClient", harness::programPath("telvio-recorder"));
  harness::Process launcher(harness::programPath("Ostrel"), {"-dc", "-portal", "srv1"});
  ASSERT_NE(announcedPort(launcher), 0) << launcher.log();
  // The recorder's own record proves that it was started, so the waiting checked next is not due
  // to a failed start.
  EXPECT_EQ(this->records(1).size(), 1u);
  // Still running after 1.5 seconds means that the launcher keeps its port open although its
  // desktop client has already ended. The test must then end it itself.
  EXPECT_FALSE(launcher.wait(1500)) << launcher.log();
  launcher.kill();
  EXPECT_TRUE(launcher.wait(20000));
  EXPECT_THAT(launcher.log(), Not(HasSubstr("createConnection: Bytes")));
  EXPECT_THAT(launcher.log(), Not(HasSubstr("Failed")));
}

TEST_F(DesktopClientWay, DesktopClientSendingGarbageGetsItBackAndStartsNothing) {
  pointClientAtRecorder();
  m_registry.setMachineText(PRODUCT_KEY, "PortalClient", harness::programPath("telvio-desktop-client"));
  // Seven steps around the 512-byte size. The fifth is exactly that long: "<launch>?" and
  // "</launch>" take 9 bytes each, so 512 - 18 = 494 ampersands fill the rest. The zero bytes need
  // an explicit length to survive, and the last step is not valid UTF-8, since \xc3 must not be
  // followed by \x28.
  writeScript({"garbage 512 1", "garbage 1 2", sendStep(std::string("\0\0\0", 3)), "garbage 300 3",
               sendStep("<launch>?" + std::string(512 - 18, '&') + "</launch>"), "garbage 511 4",
               sendStep("\xff\xfe<launch>?host=\xc3\x28</launch>")});
  Outcome outcome = launch({"-dc"});
  EXPECT_EQ(outcome.exitCode, 0) << outcome.log;
  // Seven echoes, one for each step: the bytes go back unchanged whether or not they form a launch
  // message.
  EXPECT_THAT(desktopRecord(), ElementsAre(StartsWith("started:"), "connected", "echo ok", "echo ok", "echo ok",
                                           "echo ok", "echo ok", "echo ok", "echo ok", "end: closed"));
  // The one launch message among them names no option: the native client starts with nothing.
  auto records = this->records(1);
  // Exactly one record, and one without words, so only one of the seven messages started a native
  // client.
  EXPECT_THAT(records, ElementsAre(IsEmpty()));
}

}  // namespace
