// The launch channel with the real launcher ("-dc -nostart") and the test itself as the desktop
// client, on a real loopback connection.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/integration/desktop_fixture.h"

using harness::LoopbackClient;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;
using namespace std::string_literals;

namespace {

const int WAIT_MS = 20000;

class LaunchChannel : public DesktopWayTest {
 protected:
  void start(std::vector<std::string> words) { startServing(std::move(words)); }

  void connect() { ASSERT_TRUE(m_peer.connect(m_port)) << "no connection on port " << m_port; }

  std::string exchange(const std::string& bytes) {
    EXPECT_TRUE(m_peer.send(bytes));
    return m_peer.receive(bytes.size());
  }

  // The launcher's exit code once it ended; a launcher still running fails the test.
  int exitCode() {
    if (!m_launcher->wait(WAIT_MS)) {
      m_launcher->kill();
      ADD_FAILURE() << "the launcher did not end:\n" << m_launcher->log();
    }
    return m_launcher->exitCode();
  }

  // Ends the connection in order, as the desktop client does, and gives the exit code.
  int closeChannel() {
    m_peer.shutdownSending();
    EXPECT_EQ(m_peer.waitForEnd(), LoopbackClient::End::CLOSED);
    m_peer.close();
    return exitCode();
  }

  // The native command lines that the launcher tried to start with a "Client" that cannot start:
  // each failure line shows the whole process command line.
  std::vector<std::string> failedStarts(const std::string& missingClient) const {
    const std::string prefix = "launchNativeClient: Failed to create the process: GLE=2 - \"" + missingClient + "\"";
    std::vector<std::string> commandLines;
    for (const std::string& line : harness::lines(m_launcher->log())) {
      if (line.rfind(prefix, 0) == 0) commandLines.push_back(line.substr(prefix.size()));
    }
    return commandLines;
  }

  std::string m_missingClient = m_folder.file("no-such-client");
  LoopbackClient m_peer;
};

TEST_F(LaunchChannel, ExampleMessageStartsTheNativeClientAndIsEchoed) {
  pointClientAtRecorder();
  ASSERT_NO_FATAL_FAILURE(start({"-u", "bob", "-h", "own-host", "-portal", "p1"}));
  ASSERT_NO_FATAL_FAILURE(connect());
  const std::string message = "<launch>anything?host=srv1&application=calc</launch>";
  EXPECT_EQ(exchange(message), message);
  auto records = this->records(1);
  ASSERT_EQ(records.size(), 1u);
  // The request's options first, then the launcher's own; the launcher's desktop options never.
  EXPECT_THAT(records[0], ElementsAre("-h", "srv1", "-a", "calc", "-h", "own-host", "-u", "bob"));
  EXPECT_EQ(closeChannel(), 0);
  EXPECT_THAT(m_launcher->log(), HasSubstr("createConnection: Bytes received: 52\ncreateConnection: Message: " +
                                           message + "\ncreateConnection: Bytes sent: 52\n"));
  EXPECT_THAT(m_launcher->log(), HasSubstr("createConnection: Connection closing...\n"));
}

// What the peer sends, one write each (each is echoed before the next goes), and the native
// command lines that this must start, in order: messages are taken by their tags, however the
// stream is cut.
struct MessageCase {
  std::string name;
  std::vector<std::string> chunks;
  std::vector<std::string> started;
};

std::vector<MessageCase> messageCases() {
  std::vector<MessageCase> cases = {
      {"Example", {"<launch>anything?host=srv1&application=calc</launch>"}, {" -h srv1 -a calc  -u bob"}},
      {"Connect", {"<connect>?host=srv1</connect>"}, {}},
      {"LineEndAfterClosingTag", {"<launch>?host=srv1</launch>\n"}, {" -h srv1  -u bob"}},
      {"TagsInCapitals", {"<LAUNCH>?host=srv1</LAUNCH>"}, {}},
      {"HalvesInTwoWrites", {"<launch>?host=", "srv1</launch>"}, {" -h srv1  -u bob"}},
      {"TwoMessagesInOneWrite",
       {"<launch>?host=one</launch><launch>?host=two</launch>"},
       {" -h one  -u bob", " -h two  -u bob"}},
      {"TwoMessagesWithANulBetween",
       {"<launch>?host=one</launch>\0<launch>?host=two</launch>"s},
       {" -h one  -u bob", " -h two  -u bob"}},
      // Without "?" the query starts at "<launch>": its first key names no option.
      {"NoQuestionMark", {"<launch>host=srv1&application=calc</launch>"}, {" -a calc  -u bob"}},
      {"EmptyQuery", {"<launch>?</launch>"}, {"  -u bob"}},
      {"LongerThanAReceive",
       {"<launch>?host=" + std::string(700, 'h') + "</launch>"},
       {" -h " + std::string(700, 'h') + "  -u bob"}},
      {"Utf8Text",
       {"<launch>?host=srv1&application=\xd0\x9a\xd0\xb0\xd0\xbb\xd1\x8c\xd0\xba</launch>"},
       {" -h srv1 -a \xd0\x9a\xd0\xb0\xd0\xbb\xd1\x8c\xd0\xba  -u bob"}},
      {"NotUtf8", {"<launch>?host=caf\xe9</launch><launch>?host=srv1</launch>"}, {" -h srv1  -u bob"}},
  };
  MessageCase bytes{"OneByteAtATime", {}, {" -h srv1  -u bob"}};
  for (char c : std::string("<launch>?host=srv1</launch>")) bytes.chunks.push_back(std::string(1, c));
  cases.push_back(bytes);
  return cases;
}

class LaunchChannelMessages : public LaunchChannel, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(LaunchChannelMessages, EchoEveryChunkAndStartOnceForEveryWholeLaunchMessage) {
  const MessageCase& param = GetParam();
  m_registry.setMachineText(PRODUCT_KEY, "Client", m_missingClient);
  ASSERT_NO_FATAL_FAILURE(start({"-u", "bob"}));
  ASSERT_NO_FATAL_FAILURE(connect());
  for (const std::string& chunk : param.chunks) {
    ASSERT_EQ(exchange(chunk), chunk);
  }
  EXPECT_EQ(closeChannel(), 0);
  EXPECT_THAT(failedStarts(m_missingClient), ElementsAreArray(param.started)) << m_launcher->log();
}

INSTANTIATE_TEST_SUITE_P(Messages, LaunchChannelMessages, ::testing::ValuesIn(messageCases()),
                         [](const ::testing::TestParamInfo<MessageCase>& info) { return info.param.name; });

// Two messages written at once, and one written in two parts a moment apart, as a user who clicks
// two applications quickly makes them: each starts once.
TEST_F(LaunchChannel, MessagesWrittenTogetherOrInPartsEachStartOnce) {
  pointClientAtRecorder();
  ASSERT_NO_FATAL_FAILURE(start({"-u", "bob"}));
  ASSERT_NO_FATAL_FAILURE(connect());
  const std::string two = "<launch>?host=one</launch><launch>?host=two</launch>";
  ASSERT_TRUE(m_peer.send(two));
  ASSERT_TRUE(m_peer.send("<launch>?host=th"));
  harness::sleepMs(300);
  ASSERT_TRUE(m_peer.send("ree</launch>"));
  EXPECT_EQ(m_peer.receive(two.size() + 28), two + "<launch>?host=three</launch>");
  EXPECT_THAT(records(3),
              UnorderedElementsAre(ElementsAre("-h", "one", "-u", "bob"), ElementsAre("-h", "two", "-u", "bob"),
                                   ElementsAre("-h", "three", "-u", "bob")));
  EXPECT_EQ(closeChannel(), 0);
}

// A message cannot forge a line of the launcher's log or reach its terminal with a control.
TEST_F(LaunchChannel, ForgedLogLineIsShownEscaped) {
  ASSERT_NO_FATAL_FAILURE(start({}));
  ASSERT_NO_FATAL_FAILURE(connect());
  const std::string forged = "createConnection: Refused a connection of another user (uid 31337).";
  const std::string message = "<connect>\n" + forged + "\x1b[2J</connect>";
  EXPECT_EQ(exchange(message), message);
  EXPECT_EQ(closeChannel(), 0);
  EXPECT_THAT(harness::lines(m_launcher->log()),
              Contains("createConnection: Message: <connect>\\x0a" + forged + "\\x1b[2J</connect>"));
  EXPECT_THAT(harness::lines(m_launcher->log()), Not(Contains(forged)));
}

// The channel's text is UTF-8, and so is the launcher's narrow text whatever the system's code page
// (this runs under 1252, 1251 and 932 on Windows, in the C locale on Linux): a name, an
// application and a password beyond ASCII reach the native client as the desktop client sent them.
TEST_F(LaunchChannel, Utf8TextReachesTheNativeClientUnchanged) {
  pointClientAtRecorder();
  ASSERT_NO_FATAL_FAILURE(start({"-u", "bob"}));
  ASSERT_NO_FATAL_FAILURE(connect());
  const std::string message =
      u8"<launch>?host=srv1&application=\u041a\u0430\u043b\u044c\u043a\u0443\u043b\u044f"
      u8"\u0442\u043e\u0440 \u8868&user=J\u00fcrgen&password=\u043f\u0430\u0440\u043e\u043b\u044c</launch>";
  ASSERT_EQ(exchange(message), message);
  EXPECT_EQ(closeChannel(), 0);
  const std::vector<std::vector<std::string>> started = records(1);
  ASSERT_EQ(started.size(), 1u) << m_launcher->log();
  EXPECT_THAT(started[0], Contains(u8"J\u00fcrgen"));
  EXPECT_THAT(started[0], Contains(u8"\u043f\u0430\u0440\u043e\u043b\u044c"));
  EXPECT_THAT(started[0], Contains(u8"\u041a\u0430\u043b\u044c\u043a\u0443\u043b\u044f\u0442\u043e\u0440 \u8868"));
  EXPECT_THAT(started[0], Contains("srv1"));
}

TEST_F(LaunchChannel, PeerClosingWithoutSendingEndsWithZero) {
  ASSERT_NO_FATAL_FAILURE(start({}));
  ASSERT_NO_FATAL_FAILURE(connect());
  EXPECT_EQ(closeChannel(), 0);
  EXPECT_THAT(m_launcher->log(), HasSubstr("createConnection: Connection closing...\n"));
  EXPECT_THAT(m_launcher->log(), Not(HasSubstr("Bytes received")));
  EXPECT_THAT(m_launcher->log(), Not(HasSubstr("Dropped")));
}

TEST_F(LaunchChannel, PeerResettingWhileTheLauncherWaitsEndsWithOne) {
#ifdef _WIN32
  GTEST_SKIP() << "Wine reports a reset that reaches a waiting receive as an orderly end of the stream";
#endif
  ASSERT_NO_FATAL_FAILURE(start({}));
  ASSERT_NO_FATAL_FAILURE(connect());
  ASSERT_EQ(exchange("<connect></connect>"), "<connect></connect>");
  m_peer.reset();
  EXPECT_EQ(exitCode(), 1);
  EXPECT_THAT(harness::lines(m_launcher->log()), Contains("createConnection: recv failed: 10054"));
  EXPECT_THAT(m_launcher->log(), Not(HasSubstr("Connection closing")));
}

// A peer that resets its connection at once meets the launcher either serving it (the receive or
// the echo fails and the launcher ends with 1) or still checking it: a connection already gone
// has no owner left to check, so it is refused and the launcher waits for its own peer.
TEST_F(LaunchChannel, PeerResettingAtOnceEndsTheChannelOrIsRefused) {
  ASSERT_NO_FATAL_FAILURE(start({}));
  ASSERT_NO_FATAL_FAILURE(connect());
  ASSERT_TRUE(m_peer.send("<connect></connect>"));
  m_peer.reset();
  const std::string refused = "createConnection: Refused a connection whose owner could not be checked: ";
  for (int waited = 0; waited < WAIT_MS && m_launcher->log().find(refused) == std::string::npos; waited += 10) {
    if (m_launcher->wait(10)) break;
  }
  if (m_launcher->log().find(refused) != std::string::npos) {
    LoopbackClient own;
    ASSERT_TRUE(own.connect(m_port));
    own.shutdownSending();
    EXPECT_EQ(own.waitForEnd(), LoopbackClient::End::CLOSED);
    EXPECT_EQ(exitCode(), 0);
  } else {
    EXPECT_EQ(exitCode(), 1);
    EXPECT_THAT(harness::lines(m_launcher->log()), Contains(::testing::AnyOf("createConnection: recv failed: 10054",
                                                                             "createConnection: send failed: 10054")));
  }
  EXPECT_THAT(m_launcher->log(), Not(HasSubstr("Connection closing...\ncreateConnection: recv")));
}

TEST_F(LaunchChannel, FreePortGivenIsTheOneBound) {
  const int port = harness::freePort();
  ASSERT_NO_FATAL_FAILURE(start({"-socketport", std::to_string(port)}));
  EXPECT_EQ(m_port, port);
  ASSERT_NO_FATAL_FAILURE(connect());
  EXPECT_EQ(closeChannel(), 0);
}

TEST_F(LaunchChannel, PortGivenAndTakenMovesToARandomPort) {
  harness::TakenPort taken;
  const std::string port = std::to_string(taken.port());
  ASSERT_NO_FATAL_FAILURE(start({"-socketport", port}));
  EXPECT_THAT(m_launcher->log(), HasSubstr("createConnection: bind failed on port " + port + ": 10048\n"));
  EXPECT_NE(m_port, taken.port());
  EXPECT_GE(m_port, 28000);
  EXPECT_LE(m_port, 29000);
  ASSERT_NO_FATAL_FAILURE(connect());
  EXPECT_EQ(exchange("<connect></connect>"), "<connect></connect>");
  EXPECT_EQ(closeChannel(), 0);
}

TEST_F(LaunchChannel, NoPortGivenBindsOneInTheRange) {
  ASSERT_NO_FATAL_FAILURE(start({}));
  EXPECT_GE(m_port, 28000);
  EXPECT_LE(m_port, 29000);
  ASSERT_NO_FATAL_FAILURE(connect());
  EXPECT_EQ(closeChannel(), 0);
}

TEST_F(LaunchChannel, SecondClientCannotConnectOnceTheFirstIsServed) {
  ASSERT_NO_FATAL_FAILURE(start({}));
  ASSERT_NO_FATAL_FAILURE(connect());
  ASSERT_EQ(exchange("<connect>1</connect>"), "<connect>1</connect>");
  LoopbackClient second;
  EXPECT_FALSE(second.connectOnce(m_port));
  // The first is served on.
  EXPECT_EQ(exchange("<connect>2</connect>"), "<connect>2</connect>");
  EXPECT_EQ(closeChannel(), 0);
}

// Secrets in a query reach the native client but never a log line: not the line of the received
// bytes, and not the line of a start that failed.
class LaunchChannelSecrets : public LaunchChannel, public ::testing::WithParamInterface<bool> {};

TEST_P(LaunchChannelSecrets, ValuesAreMaskedInTheLog) {
  const bool clientStarts = GetParam();
  if (clientStarts) {
    pointClientAtRecorder();
  } else {
    m_registry.setMachineText(PRODUCT_KEY, "Client", m_missingClient);
  }
  ASSERT_NO_FATAL_FAILURE(start({"-u", "bob", "-p", "own-s3cret"}));
  ASSERT_NO_FATAL_FAILURE(connect());
  const std::string first = "<launch>?host=srv1&password=s3cret-a&pec=s3cret-b&credentials=\"s3cret c\"</launch>";
  const std::string second = "<launch>x?P=s3cret-d&host=srv2</launch>";
  EXPECT_EQ(exchange(first), first);
  EXPECT_EQ(exchange(second), second);
  EXPECT_EQ(closeChannel(), 0);

  const std::string log = m_launcher->log();
  EXPECT_THAT(log, Not(HasSubstr("s3cret")));
  EXPECT_THAT(log,
              HasSubstr("Message: <launch>?host=srv1&password=********&pec=********&credentials=********</launch>\n"));
  EXPECT_THAT(log, HasSubstr("Message: <launch>x?P=********&host=srv2</launch>\n"));
  if (clientStarts) {
    auto records = this->records(2);
    EXPECT_THAT(records,
                UnorderedElementsAre(ElementsAre("-h", "srv1", "-p", "s3cret-a", "-pec", "s3cret-b", "-credentials",
                                                 "s3cret c", "-u", "bob", "-p", "own-s3cret"),
                                     ElementsAre("-h", "srv2", "-p", "s3cret-d", "-u", "bob", "-p", "own-s3cret")));
  } else {
    EXPECT_THAT(failedStarts(m_missingClient),
                ElementsAre(" -h srv1 -p ******** -pec ******** -credentials ********  -u bob -p ********",
                            " -h srv2 -p ********  -u bob -p ********"));
  }
}

INSTANTIATE_TEST_SUITE_P(Client, LaunchChannelSecrets, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Starts" : "CannotStart");
                         });

// The channel is for the user's own machine: the system's own table lists its listening socket on
// the loopback address alone, never on every address.
TEST_F(LaunchChannel, ListensOnTheLoopbackAddressOnly) {
  ASSERT_NO_FATAL_FAILURE(start({"-u", "bob"}));
  // The launcher announces the port when it is bound, and listens a moment later.
  std::vector<std::string> addresses = harness::listeningAddresses(m_port);
  for (int waited = 0; addresses.empty() && waited < WAIT_MS; waited += 20) {
    harness::sleepMs(20);
    addresses = harness::listeningAddresses(m_port);
  }
  EXPECT_THAT(addresses, ElementsAre("127.0.0.1"));
  ASSERT_NO_FATAL_FAILURE(connect());
  EXPECT_EQ(closeChannel(), 0);
}

// A port text that is no port ends the launcher with the lookup's code, as it does on Windows,
// instead of a port that nobody asked for (the lookups of both systems cut "99999" to 34463).
TEST_F(LaunchChannel, PortTextThatIsNoPortEndsTheLauncherWithTheLookupsCode) {
#ifdef _WIN32
  const int exitCode = 10109;
#else
  const int exitCode = 10109 % 256;  // an exit status keeps the low 8 bits
#endif
  for (const std::string text : {"99999", "65536", "-1", "0x50"}) {
    SCOPED_TRACE(text);
    harness::Outcome outcome = harness::run(harness::programPath("Ostrel"), {"-dc", "-nostart", "-socketport", text});
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.exitCode, exitCode);
    EXPECT_EQ(outcome.log, "createConnection: getaddrinfo failed: port = " + text +
                               ", 10109\nWinMain: Failed to create connection: " + text + "\n");
  }
}

// Port 0 lets the system pick a port: the launcher announces (and would hand on) that port.
TEST_F(LaunchChannel, PortZeroIsAnnouncedAsThePortTheSystemPicked) {
  ASSERT_NO_FATAL_FAILURE(start({"-socketport", "0"}));
  EXPECT_GT(m_port, 0);
  ASSERT_NO_FATAL_FAILURE(connect());
  EXPECT_EQ(exchange("<connect>x</connect>"), "<connect>x</connect>");
  EXPECT_EQ(closeChannel(), 0);
}

#ifndef _WIN32
// Runs programs as another uid (no account needed); the programs and the folder they use must be
// where that uid may reach them.
class AsAnotherUser : public LaunchChannel {
 protected:
  void SetUp() override {
    LaunchChannel::SetUp();
    std::vector<std::string> probe = AS_NOBODY;
    probe.push_back("/bin/true");
    if (!std::filesystem::exists("/usr/bin/setpriv") || harness::run("/usr/bin/setpriv", probe).exitCode != 0) {
      GTEST_SKIP() << "cannot start a program as another user here: this test needs root and setpriv";
    }
    // The other user's peer must reach its script and record.
    std::filesystem::permissions(m_folder.path(), std::filesystem::perms::all);
  }

  // The desktop client peer as uid 65534, connecting from a socket of `family`. It runs from a copy
  // in the test's folder: the build's may lie where only its owner may enter (a clone in a private
  // folder).
  std::unique_ptr<harness::Process> intruder(const std::string& family) {
    const std::string peer = m_folder.file("intruding-desktop-client");
    if (!std::filesystem::exists(peer)) {
      std::filesystem::copy_file(harness::programPath("telvio-desktop-client"), peer);
      std::filesystem::permissions(peer, std::filesystem::perms::all);
    }
    harness::setEnvironment("TELVIO_DESKTOP_FAMILY", family);
    std::vector<std::string> words = AS_NOBODY;
    words.insert(words.end(), {peer, "-socketport", std::to_string(m_port)});
    auto process = std::make_unique<harness::Process>("/usr/bin/setpriv", words);
    harness::setEnvironment("TELVIO_DESKTOP_FAMILY", "");
    return process;
  }

  const std::vector<std::string> AS_NOBODY = {"--reuid=65534", "--regid=65534", "--clear-groups"};
};

// Another user on the machine cannot take the channel, from an IPv4 socket or from an IPv6 one
// (whose row the kernel keeps in its IPv6 table): its connection is closed unserved and the
// launcher goes on waiting for its own user's peer, which it serves from either family.
TEST_F(AsAnotherUser, ConnectionOfAnotherUserIsRefusedFromEitherFamilyAndTheOwnPeerServed) {
  for (const std::string family : {"ipv4", "ipv6"}) {
    SCOPED_TRACE(family);
    std::filesystem::remove(m_desktopRecord);
    writeScript({sendStep("<launch>?host=intruder</launch>")});
    std::filesystem::permissions(m_script, std::filesystem::perms::all);
    pointClientAtRecorder();
    ASSERT_NO_FATAL_FAILURE(start({"-u", "bob", "-p", "alicesecret"}));
    auto other = intruder(family);
    ASSERT_TRUE(other->wait(WAIT_MS));
    EXPECT_NE(other->exitCode(), 0);
    EXPECT_THAT(desktopRecord(), ElementsAre(StartsWith("started:"), "connected", "echo wrong", StartsWith("end: ")));
    EXPECT_TRUE(
        m_launcher->waitForLog("createConnection: Refused a connection of another user (uid 65534).\n", WAIT_MS))
        << m_launcher->log();

    // The user's own desktop client, from the same family.
    std::filesystem::remove(m_desktopRecord);
    writeScript({sendStep("<launch>?host=mine</launch>")});
    harness::setEnvironment("TELVIO_DESKTOP_FAMILY", family);
    harness::Process own(harness::programPath("telvio-desktop-client"), {"-socketport", std::to_string(m_port)});
    harness::setEnvironment("TELVIO_DESKTOP_FAMILY", "");
    ASSERT_TRUE(own.wait(WAIT_MS));
    EXPECT_EQ(own.exitCode(), 0) << m_launcher->log();
    EXPECT_EQ(exitCode(), 0);
    auto records = this->records(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_THAT(records[0], ElementsAre("-h", "mine", "-u", "bob", "-p", "alicesecret"));
    EXPECT_THAT(m_launcher->log(), Not(HasSubstr("intruder")));
    std::filesystem::remove(m_records);
  }
}

// Another user's connections held open in numbers cost the launcher the same for each: its own
// desktop client, connecting after 3,000 of them, is served within a second.
TEST_F(AsAnotherUser, ThousandsOfAnotherUsersConnectionsHoldTheOwnPeerOffNoLongerThanASecond) {
  const int HELD = 3000;
  writeScript({"hold " + std::to_string(HELD) + " 20000"});
  std::filesystem::permissions(m_script, std::filesystem::perms::all);
  ASSERT_NO_FATAL_FAILURE(start({}));
  auto other = intruder("ipv4");
  // Read as it stands: the peer tells its end only once it lets the connections go.
  auto recordSoFar = [&] {
    std::ifstream in(m_desktopRecord, std::ios::binary);
    return harness::lines(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  };
  for (int waited = 0; waited < WAIT_MS && recordSoFar().size() < 3; waited += 20) harness::sleepMs(20);
  ASSERT_THAT(recordSoFar(), Contains("held " + std::to_string(HELD))) << m_launcher->log();

  const auto began = std::chrono::steady_clock::now();
  ASSERT_NO_FATAL_FAILURE(connect());
  EXPECT_EQ(exchange("<connect>mine</connect>"), "<connect>mine</connect>");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  EXPECT_LT(seconds, 1.0) << "served after " << seconds << " s";
  EXPECT_EQ(closeChannel(), 0);
  other->kill();
  const std::vector<std::string> lines = harness::lines(m_launcher->log());
  EXPECT_EQ(
      std::count(lines.begin(), lines.end(), "createConnection: Refused a connection of another user (uid 65534)."),
      HELD + 1);
}

// Every user of the machine can read a process's argument words, and the launcher serves for
// hours: the secrets are overwritten in place once the options are read, the other words stay, and
// the launcher still hands its own options on whole.
TEST_F(LaunchChannel, SecretsLeaveTheProcessListWhileTheLauncherServes) {
  pointClientAtRecorder();
  ASSERT_NO_FATAL_FAILURE(start({"-u", "bob", "-p", "s3cret-1", "--PEC", "s3cret-22", "-Xcredentials", "s3cret 3",
                                 "-h", "own-host"}));
  EXPECT_THAT(harness::commandLineWords(m_launcher->pid()),
              ElementsAre(harness::programPath("Ostrel"), "-dc", "-nostart", "-u", "bob", "-p", "********", "--PEC",
                          std::string(9, '*'), "-Xcredentials", "********", "-h", "own-host"));
  ASSERT_NO_FATAL_FAILURE(connect());
  const std::string message = "<launch>?host=srv1</launch>";
  EXPECT_EQ(exchange(message), message);
  EXPECT_THAT(records(1), ElementsAre(ElementsAre("-h", "srv1", "-h", "own-host", "-u", "bob", "-p", "s3cret-1",
                                                  "-pec", "s3cret-22", "-credentials", "s3cret 3")));
  EXPECT_EQ(closeChannel(), 0);
}
#endif

}  // namespace
