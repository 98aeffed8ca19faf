// The launch channel with the real launcher ("-dc -nostart") and the test itself as the desktop
// client, on a real loopback connection.
#include <filesystem>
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
  EXPECT_THAT(m_launcher->log(), HasSubstr("createConnection: Bytes received: 52 - Data: " + message +
                                           "\ncreateConnection: Bytes sent: 52\n"));
  EXPECT_THAT(m_launcher->log(), HasSubstr("createConnection: Connection closing...\n"));
}

// What the peer sends, one chunk per receive (each chunk is echoed before the next goes), and the
// native command lines that this must start, in order.
struct MessageCase {
  std::string name;
  std::vector<std::string> chunks;
  std::vector<std::string> started;
};

std::vector<MessageCase> messageCases() {
  std::vector<MessageCase> cases = {
      {"Example", {"<launch>anything?host=srv1&application=calc</launch>"}, {" -h srv1 -a calc  -u bob"}},
      {"Connect", {"<connect>?host=srv1</connect>"}, {}},
      {"LineEndAfterClosingTag", {"<launch>?host=srv1</launch>\n"}, {}},
      {"BlankBeforeOpeningTag", {" <launch>?host=srv1</launch>"}, {}},
      {"TagsInCapitals", {"<LAUNCH>?host=srv1</LAUNCH>"}, {}},
      {"HalvesInTwoReceives", {"<launch>?host=", "srv1</launch>"}, {}},
      {"TwoMessagesInOneChunk", {"<launch>?host=one</launch>\0<launch>?host=two</launch>"s}, {" -h one  -u bob"}},
      {"TwoMessagesWithoutNul", {"<launch>?host=one</launch><launch>?host=two</launch>"}, {" -h one  -u bob"}},
      {"NulFirst", {"\0<launch>?host=srv1</launch>"s}, {}},
      // Without "?" the query starts at "<launch>": its first key names no option.
      {"NoQuestionMark", {"<launch>host=srv1&application=calc</launch>"}, {" -a calc  -u bob"}},
      {"EmptyQuery", {"<launch>?</launch>"}, {"  -u bob"}},
      // A short chunk after a long one is no longer for what the long one left in the buffer.
      {"ShortChunkAfterLongOne",
       {"<connect>" + std::string(400, 'x') + "</connect>", "<launch>?host=srv1</launch>"},
       {" -h srv1  -u bob"}},
      {"FullBuffer",
       {"<launch>?host=" + std::string(512 - 23, 'h') + "</launch>"},
       {" -h " + std::string(512 - 23, 'h') + "  -u bob"}},
  };
  MessageCase bytes{"OneByteAtATime", {}, {}};
  for (char c : std::string("<launch>?host=srv1</launch>")) bytes.chunks.push_back(std::string(1, c));
  cases.push_back(bytes);
  return cases;
}

class LaunchChannelMessages : public LaunchChannel, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(LaunchChannelMessages, EchoEveryChunkAndStartOnlyForWholeLaunchMessages) {
  const MessageCase& param = GetParam();
  m_registry.setMachineText(PRODUCT_KEY, "Client", m_missingClient);
  ASSERT_NO_FATAL_FAILURE(start({"-u", "bob"}));
  ASSERT_NO_FATAL_FAILURE(connect());
  for (const std::string& chunk : param.chunks) {
    ASSERT_EQ(exchange(chunk), chunk);
  }
  EXPECT_EQ(closeChannel(), 0);
  const std::string log = m_launcher->log();
  for (const std::string& chunk : param.chunks) {
    const std::string text = chunk.substr(0, chunk.find('\0'));
    const std::string count = std::to_string(chunk.size());
    EXPECT_THAT(log, HasSubstr("createConnection: Bytes received: " + count + " - Data: " + text + "\n"));
    EXPECT_THAT(log, HasSubstr("createConnection: Bytes sent: " + count + "\n"));
  }
  EXPECT_THAT(failedStarts(m_missingClient), ElementsAreArray(param.started));
}

INSTANTIATE_TEST_SUITE_P(Messages, LaunchChannelMessages, ::testing::ValuesIn(messageCases()),
                         [](const ::testing::TestParamInfo<MessageCase>& info) { return info.param.name; });

// The channel's text is UTF-8, and so is the launcher's narrow text whatever the system's code page
// (this runs under 1252, 1251 and 932 on Windows, in the C locale on Linux): a name, an
// application and a password beyond ASCII reach the native client as the desktop client sent them.
TEST_F(LaunchChannel, Utf8TextReachesTheNativeClientUnchanged) {
  pointClientAtRecorder();
  ASSERT_NO_FATAL_FAILURE(start({"-u", "bob"}));
  ASSERT_NO_FATAL_FAILURE(connect());
  const std::string message = u8"<launch>?host=srv1&application=\u041a\u0430\u043b\u044c\u043a\u0443\u043b\u044f"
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

TEST_F(LaunchChannel, PeerResettingBeforeTheEchoEndsWithOne) {
  ASSERT_NO_FATAL_FAILURE(start({}));
  ASSERT_NO_FATAL_FAILURE(connect());
  ASSERT_TRUE(m_peer.send("<connect></connect>"));
  m_peer.reset();
  EXPECT_EQ(exitCode(), 1);
  // The reset meets either the receive or the echo, whichever comes first.
  EXPECT_THAT(harness::lines(m_launcher->log()), Contains(::testing::AnyOf("createConnection: recv failed: 10054",
                                                                           "createConnection: send failed: 10054")));
  EXPECT_THAT(m_launcher->log(), Not(HasSubstr("Connection closing")));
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
              HasSubstr("Data: <launch>?host=srv1&password=********&pec=********&credentials=********</launch>\n"));
  EXPECT_THAT(log, HasSubstr("Data: <launch>x?P=********&host=srv2</launch>\n"));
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
// Another user on the machine cannot take the channel: its connection is closed unserved and
// the launcher goes on waiting for its own user's peer.
TEST_F(LaunchChannel, ConnectionOfAnotherUserIsRefusedAndTheOwnPeerServed) {
  const std::vector<std::string> asNobody = {"--reuid=65534", "--regid=65534", "--clear-groups"};
  std::vector<std::string> probe = asNobody;
  probe.push_back("/bin/true");
  if (!std::filesystem::exists("/usr/bin/setpriv") || harness::run("/usr/bin/setpriv", probe).exitCode != 0) {
    GTEST_SKIP() << "cannot start a program as another user here: this test needs root and setpriv";
  }

  // The other user's peer must reach its script and record.
  namespace fs = std::filesystem;
  fs::permissions(m_folder.path(), fs::perms::all);
  writeScript({sendStep("<launch>?host=intruder</launch>")});
  fs::permissions(m_script, fs::perms::all);

  pointClientAtRecorder();
  ASSERT_NO_FATAL_FAILURE(start({"-u", "bob"}));
  std::vector<std::string> peer = asNobody;
  peer.insert(peer.end(), {harness::programPath("telvio-desktop-client"), "-socketport", std::to_string(m_port)});
  harness::Process intruder("/usr/bin/setpriv", peer);
  ASSERT_TRUE(intruder.wait(WAIT_MS));
  EXPECT_NE(intruder.exitCode(), 0);
  EXPECT_THAT(desktopRecord(), ElementsAre(StartsWith("started:"), "connected", "echo wrong", StartsWith("end: ")));
  // setpriv becomes the peer program itself: the refused process is the one started here.
  EXPECT_TRUE(m_launcher->waitForLog(
      "createConnection: Refused a connection from another user's process (" + std::to_string(intruder.pid()) + ").\n",
      WAIT_MS))
      << m_launcher->log();

  ASSERT_NO_FATAL_FAILURE(connect());
  const std::string message = "<launch>?host=mine</launch>";
  EXPECT_EQ(exchange(message), message);
  EXPECT_EQ(closeChannel(), 0);
  auto records = this->records(1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_THAT(records[0], ElementsAre("-h", "mine", "-u", "bob"));
  EXPECT_THAT(m_launcher->log(), Not(HasSubstr("intruder")));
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
