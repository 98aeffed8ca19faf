#include "launcher/launch_channel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "launcher/credential_mask.h"
#include "launcher/message_stream.h"
#include "launcher_fakes.h"
#include "options/client_options.h"
#include "platform/connection_owners.h"

namespace launcher_test {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Ge;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Le;
using ::testing::Not;

const std::string QUOTED_CLIENT = "\""s + CLIENT_PATH + "\"";
const int IN_USE = platform::SOCKET_ERROR_ADDRESS_IN_USE;
const platform::Sockets::Socket LISTENING = FakeSockets::FIRST_LISTENING;
const platform::Sockets::Socket CONNECTION = FakeSockets::FIRST_CONNECTION;

int portNumber(const std::string& text) { return std::atoi(text.c_str()); }

std::string receivedLine(const std::string& bytes) {
  return "createConnection: Bytes received: " + std::to_string(bytes.size()) + "\n";
}

std::string messageLine(const std::string& shown) { return "createConnection: Message: " + shown + "\n"; }

std::string sentLine(const std::string& bytes) {
  return "createConnection: Bytes sent: " + std::to_string(bytes.size()) + "\n";
}

TEST(RandomPortTest, DrawsFromTheWholeRangeAndMovesOnFromDrawToDraw) {
  std::set<int> seen;
  int lowest = 30000;
  int highest = 0;
  for (int i = 0; i < 5000; ++i) {
    const int port = randomPort();
    ASSERT_THAT(port, AllOf(Ge(28000), Le(29000)));
    seen.insert(port);
    lowest = std::min(lowest, port);
    highest = std::max(highest, port);
  }
  // 5000 draws from 1001 ports leave almost none unseen; a generator seeded afresh from the clock
  // would give one port for the whole second.
  EXPECT_GT(seen.size(), 950u);
  EXPECT_LT(lowest, 28020);
  EXPECT_GT(highest, 28980);
}

int g_draw = 0;
int knownDraw() { return g_draw; }

// randomPort takes g_draw for its number while this lives.
class KnownDraw {
 public:
  KnownDraw() : m_previous(replacePortDraw(knownDraw)) {}
  ~KnownDraw() { replacePortDraw(m_previous); }
  KnownDraw(const KnownDraw&) = delete;
  KnownDraw& operator=(const KnownDraw&) = delete;

 private:
  PortDraw m_previous;
};

TEST(RandomPortTest, SpreadsTheDrawOverThePortsInProportion) {
  KnownDraw known;
  const struct {
    int draw;
    int port;
  } cases[] = {{0, 28000},     {32, 28000},    {33, 28001},    {999, 28030},
               {16384, 28500}, {32735, 28999}, {32736, 29000}, {32767, 29000}};
  for (const auto& c : cases) {
    g_draw = c.draw;
    EXPECT_EQ(randomPort(), c.port) << "draw " << c.draw;
  }
  // Every draw: the port never falls and never skips one, so all 1001 ports are reached.
  int previous = 28000;
  for (g_draw = 0; g_draw <= 32767; ++g_draw) {
    const int port = randomPort();
    ASSERT_THAT(port - previous, AllOf(Ge(0), Le(1))) << "draw " << g_draw;
    previous = port;
  }
  EXPECT_EQ(previous, 29000);
}

using CreateConnectionTest = LauncherTest;

TEST_F(CreateConnectionTest, BindsTheRequestedPortAndKeepsTheLibraryStarted) {
  UTL_String port("28123");
  EXPECT_EQ(createConnection(port), 0);
  EXPECT_STREQ(port.narrow(), "28123");
  EXPECT_THAT(sockets.lookups, ElementsAre("28123"));
  EXPECT_THAT(sockets.binds, ElementsAre("28123"));
  EXPECT_EQ(sockets.bound, LISTENING);
  EXPECT_THAT(sockets.live, ElementsAre(LISTENING));
  EXPECT_EQ(sockets.startups, 1);
  EXPECT_EQ(sockets.cleanups, 0);
  EXPECT_THAT(lines(), IsEmpty());
}

// Whoever the launcher tells the port (the log, the desktop client) gets the number bound, also
// where the text named it otherwise or let the system pick one.
TEST_F(CreateConnectionTest, PortTextBecomesTheNumberOfThePortBound) {
  const struct {
    const char* text;
    int picked;  // what the system reports; 0: the number the text names
    const char* after;
  } cases[] = {{"28123", 0, "28123"}, {"0", 28555, "28555"}, {"http", 80, "80"}, {"028123", 0, "28123"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    FakeSockets fresh;
    platform::ScopedFake<platform::Sockets> fake(fresh);
    fresh.boundPortNumber = c.picked;
    UTL_String port(c.text);
    EXPECT_EQ(createConnection(port), 0);
    EXPECT_STREQ(port.narrow(), c.after);
    EXPECT_THAT(fresh.binds, ElementsAre(c.text));
  }
}

TEST_F(CreateConnectionTest, FailuresLogTheirLineReleaseEverythingAndGiveTheirResult) {
  const struct {
    const char* name;
    std::function<void(FakeSockets&)> arrange;
    int result;
    std::vector<std::string> lines;
    int cleanups;
  } cases[] = {
      {"library does not start",
       [](FakeSockets& s) { s.startupResult = 10091; },
       1,
       {"createConnection: WSAStartup failed: 10091\n"},
       0},
      {"lookup fails",
       [](FakeSockets& s) { s.lookupResult = [](const std::string&) { return 10109; }; },
       10109,
       {"createConnection: getaddrinfo failed: port = 28123, 10109\n"},
       1},
      {"socket cannot be created",
       [](FakeSockets& s) { s.openError = 10024; },
       -1,
       {"createConnection: socket failed: 10024\n"},
       1},
      {"bind refused",
       [](FakeSockets& s) { s.bindResult = [](const std::string&) { return 10013; }; },
       -1,
       {"createConnection: bind failed on port 28123: 10013\n"},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSockets fresh;
    platform::ScopedFake<platform::Sockets> fake(fresh);
    output.lines.clear();
    c.arrange(fresh);
    UTL_String port("28123");
    EXPECT_EQ(createConnection(port), c.result);
    EXPECT_EQ(lines(), c.lines);
    EXPECT_THAT(fresh.live, IsEmpty());
    EXPECT_EQ(fresh.cleanups, c.cleanups);
    EXPECT_LE(fresh.binds.size(), 1u);
  }
}

TEST_F(CreateConnectionTest, LookupFailureIsStoredAsTheLastSocketError) {
  sockets.lookupResult = [](const std::string&) { return 11001; };
  UTL_String port("no-such-service");
  EXPECT_EQ(createConnection(port), 11001);
  EXPECT_EQ(sockets.lastSocketError(), 11001);
  EXPECT_THAT(lines(), ElementsAre("createConnection: getaddrinfo failed: port = no-such-service, 11001\n"));
}

TEST_F(CreateConnectionTest, PortInUseMovesToARandomPortAndRewritesThePortText) {
  int attempts = 0;
  sockets.bindResult = [&](const std::string&) { return ++attempts == 1 ? IN_USE : 0; };
  UTL_String port("28123");
  EXPECT_EQ(createConnection(port), 0);
  const std::string bound = port.narrow();
  EXPECT_THAT(portNumber(bound), AllOf(Ge(28000), Le(29000)));
  EXPECT_EQ(std::to_string(portNumber(bound)), bound);
  EXPECT_THAT(sockets.lookups, ElementsAre("28123", bound));
  EXPECT_THAT(sockets.binds, ElementsAre("28123", bound));
  EXPECT_THAT(lines(), ElementsAre("createConnection: bind failed on port 28123: 10048\n"));
  // The first socket closed, the second bound and kept.
  EXPECT_THAT(sockets.closed, ElementsAre(LISTENING));
  EXPECT_THAT(sockets.live, ElementsAre(LISTENING + 1));
  EXPECT_EQ(sockets.bound, LISTENING + 1);
  EXPECT_EQ(sockets.cleanups, 0);
}

TEST_F(CreateConnectionTest, EachRetryTriesAnotherPort) {
  int attempts = 0;
  sockets.bindResult = [&](const std::string&) { return ++attempts <= 21 ? IN_USE : 0; };
  UTL_String port("28500");
  EXPECT_EQ(createConnection(port), 0);
  ASSERT_EQ(sockets.binds.size(), 22u);
  // Twenty-one draws in a row, all within one second: all but a few ports differ.
  const std::set<std::string> retried(sockets.binds.begin() + 1, sockets.binds.end());
  EXPECT_GE(retried.size(), 15u);
  // Each bind line names the port that was tried.
  ASSERT_EQ(lines().size(), 21u);
  for (size_t i = 0; i < lines().size(); ++i) {
    EXPECT_EQ(lines()[i], "createConnection: bind failed on port " + sockets.binds[i] + ": 10048\n");
  }
  EXPECT_EQ(port.narrow(), sockets.binds.back());
}

TEST_F(CreateConnectionTest, GivesUpAfter1000PortsInUse) {
  sockets.bindResult = [](const std::string&) { return IN_USE; };
  UTL_String port("28123");
  EXPECT_EQ(createConnection(port), -1);
  EXPECT_EQ(sockets.binds.size(), 1000u);
  EXPECT_EQ(sockets.lookups.size(), 1000u);
  ASSERT_EQ(lines().size(), 1000u);
  EXPECT_EQ(lines().back(), "createConnection: bind failed on port " + sockets.binds.back() + ": 10048\n");
  EXPECT_EQ(sockets.closed.size(), 1000u);
  EXPECT_THAT(sockets.live, IsEmpty());
  EXPECT_EQ(sockets.cleanups, 1);
  // The port text names the last port drawn, which was never tried.
  EXPECT_THAT(portNumber(port.narrow()), AllOf(Ge(28000), Le(29000)));
}

// The channel served with the launcher's own options, after a socket has been bound.
class ServeConnectionTest : public LauncherTest {
 protected:
  int serve(const char* launcherCommandLine = "") {
    UTL_String port("28123");
    EXPECT_EQ(createConnection(port), 0);
    output.lines.clear();
    ClientOptions options(launcherCommandLine);
    return serveConnection(options);
  }

  void expectAllReleased() {
    EXPECT_THAT(sockets.live, IsEmpty());
    EXPECT_EQ(sockets.startups, 1);
    EXPECT_EQ(sockets.cleanups, 1);
  }

  std::vector<std::string> startedCommandLines() const {
    std::vector<std::string> commandLines;
    for (const FakeProcesses::Start& start : processes.starts) commandLines.push_back(start.commandLine);
    return commandLines;
  }

  // Serves a peer in question, which connects first, and then the user's own desktop client:
  // exactly one of the two is served, after the peer's own log lines.
  void expectOnlyOneServed(const FakeSockets& fresh, const std::vector<std::string>& peerLines, bool peerServed) {
    EXPECT_EQ(serve(), 0);
    std::vector<std::string> expected = peerLines;
    const std::string message = peerServed ? "<connect>first</connect>" : "<connect>second</connect>";
    expected.insert(expected.end(), {receivedLine(message), messageLine(message), sentLine(message),
                                     "createConnection: Connection closing...\n"});
    EXPECT_EQ(lines(), expected);
    EXPECT_EQ(fresh.connections[0].served, peerServed);
    EXPECT_EQ(fresh.connections[1].served, !peerServed);
    EXPECT_EQ(fresh.connections[0].sent, peerServed ? message : "");
    EXPECT_THAT(fresh.live, IsEmpty());
  }
};

TEST_F(ServeConnectionTest, PeerClosingEndsTheChannelInOrder) {
  sockets.incoming();
  EXPECT_EQ(serve(), 0);
  EXPECT_THAT(lines(), ElementsAre("createConnection: Connection closing...\n"));
  EXPECT_TRUE(sockets.connections[0].shutdown);
  EXPECT_THAT(sockets.listened, ElementsAre(LISTENING));
  // The listening socket goes as soon as the one connection is accepted.
  EXPECT_THAT(sockets.accepts, ElementsAre(LISTENING));
  EXPECT_THAT(sockets.closed, ElementsAre(LISTENING, CONNECTION));
  expectAllReleased();
}

TEST_F(ServeConnectionTest, FailuresLogTheirLineReleaseEverythingAndGive1) {
  const struct {
    const char* name;
    std::function<void(FakeSockets&)> arrange;
    std::vector<std::string> lines;
  } cases[] = {
      {"listen", [](FakeSockets& s) { s.listenError = 10022; }, {"createConnection: listen failed: 10022\n"}},
      {"accept", [](FakeSockets& s) { s.acceptError = 10093; }, {"createConnection: accept failed: 10093\n"}},
      {"receive",
       [](FakeSockets& s) { s.incoming().receives = {FakeSockets::fail(10054)}; },
       {"createConnection: recv failed: 10054\n"}},
      {"receive after a message",
       [](FakeSockets& s) {
         s.incoming().receives = {FakeSockets::data("<connect></connect>"), FakeSockets::fail(10054)};
       },
       {receivedLine("<connect></connect>"), messageLine("<connect></connect>"), sentLine("<connect></connect>"),
        "createConnection: recv failed: 10054\n"}},
      {"send",
       [](FakeSockets& s) {
         s.incoming().receives = {FakeSockets::data("<connect></connect>")};
         s.sendError = 10053;
       },
       {receivedLine("<connect></connect>"), messageLine("<connect></connect>"),
        "createConnection: send failed: 10053\n"}},
      {"shutdown",
       [](FakeSockets& s) {
         s.incoming();
         s.shutdownError = 10057;
       },
       {"createConnection: Connection closing...\n", "createConnection: shutdown failed: 10057\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSockets fresh;
    platform::ScopedFake<platform::Sockets> fake(fresh);
    c.arrange(fresh);
    EXPECT_EQ(serve(), 1);
    EXPECT_EQ(lines(), c.lines);
    EXPECT_THAT(fresh.live, IsEmpty());
    EXPECT_EQ(fresh.cleanups, 1);
  }
}

TEST_F(ServeConnectionTest, EachChunkIsLoggedHandledAndEchoedInThatOrder) {
  const std::string launch = "<launch>anything?host=srv1&application=calc</launch>";
  const std::string connect = "<connect>hello</connect>";
  sockets.incoming().receives = {FakeSockets::data(launch), FakeSockets::data(connect)};
  processes.outcome = [&](const FakeProcesses::Start&) {
    EXPECT_EQ(sockets.connections[0].sent, "") << "the echo follows the start";
    return true;
  };
  EXPECT_EQ(serve("-u bob"), 0);
  EXPECT_THAT(lines(),
              ElementsAre(receivedLine(launch), messageLine(launch), sentLine(launch), receivedLine(connect),
                          messageLine(connect), sentLine(connect), "createConnection: Connection closing...\n"));
  EXPECT_THAT(startedCommandLines(), ElementsAre(QUOTED_CLIENT + " -h srv1 -a calc  -u bob"));
  EXPECT_EQ(sockets.connections[0].sent, launch + connect);
  expectAllReleased();
}

// However TCP cuts the stream, each whole message starts once and every chunk goes back as it
// came: two messages in one receive, one message over several, one longer than a receive.
TEST_F(ServeConnectionTest, MessagesAreTakenByTheirTagsAcrossReceivesAndEveryChunkIsEchoed) {
  const std::string longHost(700, 'h');
  const std::string longMessage = "<launch>?host=" + longHost + "</launch>";
  const std::vector<std::string> chunks = {
      "<launch>?host=a</launch><launch>?host=b</launch>\0"s,  // two in one, a NUL between them
      "<launch>?host=c",
      "</lau",
      "nch>",  // one in three
      longMessage.substr(0, 512),
      longMessage.substr(512),  // longer than one receive
  };
  std::deque<FakeSockets::Event> receives;
  for (const std::string& chunk : chunks) receives.push_back(FakeSockets::data(chunk));
  sockets.incoming().receives = receives;
  sockets.sendLimit = 7;  // the system takes the echo a little at a time
  EXPECT_EQ(serve("-u bob"), 0);
  EXPECT_THAT(startedCommandLines(),
              ElementsAre(QUOTED_CLIENT + " -h a  -u bob", QUOTED_CLIENT + " -h b  -u bob",
                          QUOTED_CLIENT + " -h c  -u bob", QUOTED_CLIENT + " -h " + longHost + "  -u bob"));
  std::string all;
  for (const std::string& chunk : chunks) all += chunk;
  EXPECT_EQ(sockets.connections[0].sent, all);
  const std::vector<std::string> log = lines();
  EXPECT_THAT(log, Contains("createConnection: Dropped 1 bytes: not a launch or connect message.\n"));
  EXPECT_EQ(
      std::count_if(log.begin(), log.end(),
                    [](const std::string& line) { return line.rfind("createConnection: Bytes received: ", 0) == 0; }),
      static_cast<long>(chunks.size()));
}

// What is not a whole message starts nothing, is echoed all the same and is logged as dropped,
// with its reason; the messages around it are still taken.
TEST_F(ServeConnectionTest, WhatIsDroppedIsLoggedWithItsReasonAndTheRestIsTaken) {
  const std::string tooLong = "<launch>?host=" + std::string(MessageStream::LONGEST_MESSAGE, 'x');
  const struct {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> dropped;  // the lines, in order
    std::vector<std::string> started;
  } cases[] = {
      {"stray bytes before a message",
       {"hello <launch>?host=a</launch>\n"},
       {"6 bytes: not a launch or connect message", "1 bytes: not a launch or connect message"},
       {" -h a "}},
      {"tags in capitals", {"<LAUNCH>?host=a</LAUNCH>"}, {"24 bytes: not a launch or connect message"}, {}},
      {"a NUL inside",
       {"<launch>?host=a\0b</launch><launch>?host=c</launch>"s},
       {"26 bytes: a message that holds a NUL byte"},
       {" -h c "}},
      {"not UTF-8",
       {"<launch>?host=caf\xe9</launch>", "<launch>?host=caf\xc3\xa9</launch>"},
       {"27 bytes: a message that is not UTF-8 text"},
       {" -h caf\xc3\xa9 "}},
      {"cut off by the end of the stream",
       {"<launch>?host=a"},
       {"15 bytes: the connection ended before its closing tag"},
       {}},
      // Received 512 bytes at a time: the closing tag comes in after the bound.
      {"longer than the bound",
       {tooLong + "</launch><launch>?host=b</launch>"},
       {std::to_string(tooLong.size() + 9) + " bytes: a message longer than 32768 bytes"},
       {" -h b "}},
      {"longer than the bound, its closing tag still to come",
       {tooLong + std::string(600, 'x')},
       {"33280 bytes: a message longer than 32768 bytes", "102 bytes: not a launch or connect message"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSockets fresh;
    platform::ScopedFake<platform::Sockets> fake(fresh);
    processes.starts.clear();
    std::deque<FakeSockets::Event> receives;
    std::string all;
    for (const std::string& chunk : c.chunks) {
      for (size_t at = 0; at < chunk.size(); at += 512) receives.push_back(FakeSockets::data(chunk.substr(at, 512)));
      all += chunk;
    }
    fresh.incoming().receives = receives;
    EXPECT_EQ(serve(), 0);
    EXPECT_EQ(fresh.connections[0].sent, all);
    std::vector<std::string> dropped;
    for (const std::string& line : lines()) {
      const std::string prefix = "createConnection: Dropped ";
      if (line.rfind(prefix, 0) == 0) dropped.push_back(line.substr(prefix.size(), line.size() - prefix.size() - 2));
    }
    EXPECT_EQ(dropped, c.dropped);
    std::vector<std::string> expected;
    for (const std::string& arguments : c.started) expected.push_back(QUOTED_CLIENT + arguments);
    EXPECT_EQ(startedCommandLines(), expected);
  }
}

TEST_F(ServeConnectionTest, SecretValuesAreMaskedInTheLogAndReachTheClient) {
  // The secret's value is cut by the receives: no part of it may reach the log.
  const std::string message = "<launch>x?host=a&password=pw1&PEC=tok&credentials=\"c 1\"</launch>";
  const size_t cut = message.find("pw1") + 1;
  sockets.incoming().receives = {FakeSockets::data(message.substr(0, cut)), FakeSockets::data(message.substr(cut))};
  EXPECT_EQ(serve(), 0);
  const std::string mask = CREDENTIAL_MASK;
  EXPECT_THAT(lines(), Contains(messageLine("<launch>x?host=a&password=" + mask + "&PEC=" + mask +
                                            "&credentials=" + mask + "</launch>")));
  for (const std::string& line : lines()) {
    EXPECT_THAT(line, Not(HasSubstr("pw")));
    EXPECT_THAT(line, Not(HasSubstr("tok")));
  }
  EXPECT_THAT(startedCommandLines(), ElementsAre(QUOTED_CLIENT + " -h a -p pw1 -pec tok -credentials \"c 1\" "));
}

// A message cannot forge a line of the launcher's log or steer the terminal it is read on.
TEST_F(ServeConnectionTest, ControlsInAMessageAreLoggedEscaped) {
  const std::string forged = "createConnection: Refused a connection of another user (uid 31337).";
  const std::string message = "<launch>?host=a\n" + forged + "\x1b[2J</launch>";
  sockets.incoming().receives = {FakeSockets::data(message)};
  EXPECT_EQ(serve(), 0);
  EXPECT_THAT(lines(), Contains(messageLine("<launch>?host=a\\x0a" + forged + "\\x1b[2J</launch>")));
  EXPECT_THAT(lines(), Not(Contains(forged + "\n")));
}

TEST_F(ServeConnectionTest, OnlyTheUsersOwnPeerOrTheStartedDesktopClientIsServed) {
  using Peer = platform::Sockets::Peer;
  const std::string refused = "createConnection: Refused a connection of another user (process 777).\n";
  const struct {
    const char* name;
    Peer::Owner owner;
    uint32_t processId;
    const char* detail;
    uint32_t trusted;
    bool served;
    std::vector<std::string> lines;
  } cases[] = {
      {"same user", Peer::SAME_USER, 777, "", 0, true, {}},
      {"owner unknown",
       Peer::UNKNOWN,
       0,
       "no socket of this machine is its other end",
       0,
       false,
       {"createConnection: Refused a connection whose owner could not be checked: no socket of this machine is its "
        "other end.\n"}},
      {"another user", Peer::OTHER_USER, 777, "process 777", 0, false, {refused}},
      {"another user, another process trusted", Peer::OTHER_USER, 777, "process 777", 778, false, {refused}},
      {"the desktop client started elevated", Peer::OTHER_USER, 777, "process 777", 777, true, {}},
      {"another user, no process named",
       Peer::OTHER_USER,
       0,
       "uid 65534",
       0,
       false,
       {"createConnection: Refused a connection of another user (uid 65534).\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSockets fresh;
    platform::ScopedFake<platform::Sockets> fake(fresh);
    trustPeerProcess(c.trusted);
    // The peer in question, then the user's own desktop client.
    FakeSockets::Connection& first = fresh.incoming(c.owner, c.processId);
    first.peer.detail = c.detail;
    first.receives = {FakeSockets::data("<connect>first</connect>")};
    fresh.incoming(Peer::SAME_USER, 1).receives = {FakeSockets::data("<connect>second</connect>")};
    expectOnlyOneServed(fresh, c.lines, c.served);
    EXPECT_EQ(fresh.accepts.size(), c.served ? 1u : 2u);
  }
  trustPeerProcess(0);
}

// What Windows gives about connections and users, as each case sets it up.
class FakeConnectionOwners : public platform::ConnectionOwners {
 public:
  bool connections(std::vector<Row>& listed, std::string& why) override {
    if (!readable) why = "the system's tables of connections cannot be read (error 5)";
    listed = rows;
    return readable;
  }
  bool processUser(uint32_t processId, std::string& user) override {
    auto found = users.find(processId);
    if (found == users.end()) return false;  // cannot be opened
    user = found->second;
    return true;
  }
  bool ownUser(std::string& user) override {
    user = own;
    return true;
  }
  static constexpr const char* OWN_USER = "S-1-5-21-1-1001";
  std::string own = OWN_USER;
  bool readable = true;
  std::vector<Row> rows;
  std::map<uint32_t, std::string> users;
};

// The sockets fake with the Windows peer check behind it: accepted connection n runs from
// 127.0.0.1, port 50000 + n, to the channel's 127.0.0.1:28123.
class WindowsPeerSockets : public FakeSockets {
 public:
  using Endpoint = platform::ConnectionOwners::Endpoint;
  explicit WindowsPeerSockets(platform::ConnectionOwners& owners) : m_owners(owners) {}
  Peer peerOf(Socket connection) override {
    return platform::peerFromConnectionTable(m_owners, peerEnd(connection), channelEnd());
  }
  // As the tables and the socket calls hold them: the address and the port in network byte
  // order (this machine's own order is the opposite).
  static uint16_t networkOrder(uint16_t port) { return static_cast<uint16_t>(port >> 8 | port << 8); }
  static Endpoint channelEnd() { return Endpoint::ipv4(0x0100007F, networkOrder(28123)); }
  static Endpoint peerEnd(Socket connection) {
    return Endpoint::ipv4(0x0100007F, networkOrder(static_cast<uint16_t>(50000 + (connection - FIRST_CONNECTION))));
  }
  // ::ffff:127.0.0.1 as a row of the IPv6 table gives it, byte by byte.
  static Endpoint mapped(uint16_t port) {
    Endpoint endpoint;
    endpoint.address = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1};
    endpoint.port = port;
    return endpoint;
  }

 private:
  platform::ConnectionOwners& m_owners;
};

// The steps of the peer check that only Windows runs for real (Wine's tables name process 0 as
// the owner of every connection): the row of the peer's side found in the IPv4 or the IPv6 table,
// its process's user compared with ours, the desktop client we started trusted; and, as under
// Wine, the host's rows that name the user themselves. Whatever cannot be checked is refused.
TEST_F(ServeConnectionTest, WindowsPeerCheckServesOnlyTheUsersOwnProcessesAndTheStartedDesktopClient) {
  using Row = platform::ConnectionOwners::Row;
  const uint32_t LAUNCHER = 100, OWN_DESKTOP_CLIENT = 200, PEER = 300;
  const std::string refused = "createConnection: Refused a connection of another user (process 300).\n";
  const std::string unchecked = "createConnection: Refused a connection whose owner could not be checked: ";
  enum Table { NONE, IPV4, IPV6 };
  const struct {
    const char* name;
    Table table;  // where the peer's side is listed
    uint32_t rowOwner;
    const char* rowUser;  // the user a host's row names; null for Windows' rows
    const char* user;     // null: the process cannot be opened
    uint32_t trusted;
    bool served;
    std::vector<std::string> lines;
  } cases[] = {
      {"a process of our own", IPV4, PEER, nullptr, FakeConnectionOwners::OWN_USER, 0, true, {}},
      {"a process of our own on an IPv6 socket", IPV6, PEER, nullptr, FakeConnectionOwners::OWN_USER, 0, true, {}},
      {"another user's process", IPV4, PEER, nullptr, "S-1-5-21-1-1002", 0, false, {refused}},
      {"another user's process on an IPv6 socket", IPV6, PEER, nullptr, "S-1-5-21-1-1002", 0, false, {refused}},
      {"the desktop client we started, elevated as another user",
       IPV6,
       PEER,
       nullptr,
       "S-1-5-21-1-500",
       PEER,
       true,
       {}},
      {"another user's process, another one trusted", IPV4, PEER, nullptr, "S-1-5-21-1-1002", 301, false, {refused}},
      {"a process that cannot be opened", IPV4, PEER, nullptr, nullptr, 0, false, {refused}},
      {"the desktop client we started, not to be opened", IPV4, PEER, nullptr, nullptr, PEER, true, {}},
      {"a row already gone",
       NONE,
       PEER,
       nullptr,
       "S-1-5-21-1-1002",
       0,
       false,
       {unchecked + "no connection of the system's tables is its other end.\n"}},
      {"no owner named, as Wine's tables give it",
       IPV4,
       0,
       nullptr,
       FakeConnectionOwners::OWN_USER,
       0,
       false,
       {unchecked + "the system names no process for its other end.\n"}},
      {"the host's row of our own user, as under Wine", IPV6, 0, "1000", nullptr, 0, true, {}},
      {"the host's row of another user, as under Wine",
       IPV4,
       0,
       "65534",
       nullptr,
       0,
       false,
       {"createConnection: Refused a connection of another user (uid 65534).\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeConnectionOwners owners;
    if (c.rowUser != nullptr) owners.own = "1000";
    owners.users = {{LAUNCHER, FakeConnectionOwners::OWN_USER}, {OWN_DESKTOP_CLIENT, FakeConnectionOwners::OWN_USER}};
    if (c.user != nullptr) owners.users[PEER] = c.user;
    const auto first = WindowsPeerSockets::peerEnd(CONNECTION), second = WindowsPeerSockets::peerEnd(CONNECTION + 1);
    const auto channel = WindowsPeerSockets::channelEnd();
    // Our own side of each connection is listed too, owned by the launcher: only the peer's side
    // counts. An IPv6 table holds the IPv4 addresses mapped, as Endpoint holds every address.
    owners.rows = {Row{channel, first, LAUNCHER, ""}, Row{channel, second, LAUNCHER, ""},
                   Row{second, channel, OWN_DESKTOP_CLIENT, ""}};
    if (c.rowUser != nullptr) {
      for (Row& row : owners.rows) row = Row{row.local, row.remote, 0, "1000"};
    }
    if (c.table == IPV4) owners.rows.push_back(Row{first, channel, c.rowOwner, c.rowUser ? c.rowUser : ""});
    if (c.table == IPV6) {
      owners.rows.push_back(Row{WindowsPeerSockets::mapped(first.port), WindowsPeerSockets::mapped(channel.port),
                                c.rowOwner, c.rowUser ? c.rowUser : ""});
    }
    WindowsPeerSockets fresh(owners);
    platform::ScopedFake<platform::Sockets> fake(fresh);
    trustPeerProcess(c.trusted);
    fresh.incoming().receives = {FakeSockets::data("<connect>first</connect>")};
    fresh.incoming().receives = {FakeSockets::data("<connect>second</connect>")};
    expectOnlyOneServed(fresh, c.lines, c.served);
  }
  trustPeerProcess(0);
}

// Tables that cannot be read serve nobody: the user's own desktop client neither.
TEST_F(ServeConnectionTest, WindowsPeerCheckRefusesEveryoneWhenTheTablesCannotBeRead) {
  FakeConnectionOwners owners;
  owners.readable = false;
  WindowsPeerSockets fresh(owners);
  platform::ScopedFake<platform::Sockets> fake(fresh);
  fresh.incoming().receives = {FakeSockets::data("<connect>first</connect>")};
  EXPECT_EQ(serve(), 1);  // the wait for another connection ends with the fake's failed accept
  EXPECT_THAT(lines(), ElementsAre("createConnection: Refused a connection whose owner could not be checked: the "
                                   "system's tables of connections cannot be read (error 5).\n",
                                   "createConnection: accept failed: 10004\n"));
  EXPECT_FALSE(fresh.connections[0].served);
}

// handleMessage, through the fake process start: which command line the native client gets.
class HandleMessageTest : public LauncherTest {};

TEST_F(HandleMessageTest, LaunchMessagesStartTheClientWithTheQueryThenTheLaunchersOptions) {
  const struct {
    const char* message;
    const char* launcherOptions;
    const char* arguments;  // after the quoted path; null: nothing started
  } cases[] = {
      {"<launch>anything?host=srv1&application=calc</launch>", "-u bob -c", " -h srv1 -a calc  -u bob -c"},
      {"<launch>?host=srv1&application=calc</launch>", "", " -h srv1 -a calc "},
      {"<launch>?host=q&user=\"ann lee\"</launch>", "-h l -u bob", " -h q -u \"ann lee\"  -h l -u bob"},
      // Nothing between "?" and the closing tag: a blank and the launcher's own options.
      {"<launch>?</launch>", "-u bob", "  -u bob"},
      {"<launch>?</launch>", "", " "},
      // Without "?" the query starts at the message's start: its first key names nothing.
      {"<launch>host=srv1&user=ann</launch>", "-c", " -u ann  -c"},
      // The query ends at the first closing tag after the "?"; a later "?" belongs to it.
      {"<launch>?host=a</launch>&user=b</launch>", "", " -h a "},
      {"<launch>a?b?host=x</launch>", "", " "},
      {"<launch>?app=x?y</launch>", "", " -a x?y "},
      // Launcher switches and desktop options never reach the native client.
      {"<launch>?host=a&dc=1&portal=p&socketport=1</launch>", "-dc -nostart -portal p -u bob", " -h a  -u bob"},
      // Not launch messages: the tests are exact, case-sensitive and take the whole text.
      {"<connect>?host=a</connect>", "-u bob", nullptr},
      {"<launch>?host=a</launch>\n", "-u bob", nullptr},
      {" <launch>?host=a</launch>", "-u bob", nullptr},
      {"<LAUNCH>?host=a</LAUNCH>", "-u bob", nullptr},
      {"<launch>?host=a", "-u bob", nullptr},
      {"?host=a</launch>", "-u bob", nullptr},
      {"", "-u bob", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    processes.starts.clear();
    ClientOptions options(c.launcherOptions);
    const int result = handleMessage(c.message, options);
    if (c.arguments == nullptr) {
      EXPECT_EQ(result, 0);
      EXPECT_THAT(processes.starts, IsEmpty());
    } else {
      EXPECT_EQ(result, 1);
      ASSERT_EQ(processes.starts.size(), 1u);
      EXPECT_EQ(processes.starts[0].commandLine, QUOTED_CLIENT + c.arguments);
    }
  }
  EXPECT_THAT(lines(), IsEmpty());
}

TEST_F(HandleMessageTest, GivesTheResultOfTheStart) {
  processes.outcome = [](const FakeProcesses::Start&) { return false; };
  ClientOptions options("-u bob");
  EXPECT_EQ(handleMessage("<launch>?host=a</launch>", options), 0);
  EXPECT_THAT(lines(), ElementsAre("launchNativeClient: Failed to create the process: GLE=2 - " + QUOTED_CLIENT +
                                   " -h a  -u bob\n"));
}

}  // namespace
}  // namespace launcher_test
