// The launcher under load and faults on the launch channel: a long stream of messages in random
// chunks, a peer that stalls, resets or half-closes, starts that all fail, a port range wholly
// taken and a peer that never comes. Every run is bounded in time and count, on loopback only.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/desktop_fixture.h"

using harness::LoopbackClient;
using ::testing::AnyOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const int WAIT_MS = 30000;

#ifdef _WIN32
// Every log line crosses a debugger event under Wine: a tenth of the count keeps the run short.
const int LOAD_MESSAGES = 10000;
#else
const int LOAD_MESSAGES = 100000;
#endif

using Clock = std::chrono::steady_clock;

long elapsedMs(Clock::time_point since) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// The numbers that follow each `prefix` in the log, in order.
std::vector<long> numbersAfter(const std::string& log, const std::string& prefix) {
  std::vector<long> numbers;
  for (size_t at = log.find(prefix); at != std::string::npos; at = log.find(prefix, at + prefix.size())) {
    numbers.push_back(std::atol(log.c_str() + at + prefix.size()));
  }
  return numbers;
}

long sum(const std::vector<long>& numbers) {
  long total = 0;
  for (long n : numbers) total += n;
  return total;
}

size_t count(const std::string& text, const std::string& what) {
  size_t found = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++found;
  return found;
}

// The launcher's resident memory in KiB, from its status file; 0 where there is none (under Wine
// the number is no Linux process's).
long residentKiB(int pid) {
#ifdef _WIN32
  (void)pid;
  return 0;
#endif
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// A figure for the closing note: printed, and kept in the test's XML result.
void figure(const std::string& name, long value) {
  std::cout << "figure " << name << " = " << value << "\n";
  ::testing::Test::RecordProperty(name, std::to_string(value));
}

class LoadAndFaults : public DesktopWayTest {
 protected:
  void start(std::vector<std::string> words) {
    ASSERT_NO_FATAL_FAILURE(startServing(std::move(words)));
    ASSERT_TRUE(m_peer.connect(m_port)) << "no connection on port " << m_port;
  }

  // Drains the echoes on a thread of its own while the test sends, so neither side ever blocks
  // the other.
  void startReceiving() {
    m_receiver = std::thread([this] {
      auto deadline = Clock::now() + std::chrono::minutes(5);
      while (Clock::now() < deadline) {
        if (m_sendingDone && m_receivedBytes >= m_sentBytes) break;
        std::string bytes = m_peer.receive(65536, 2);
        if (bytes.empty()) {
          if (m_streamEnded) break;
          continue;
        }
        std::lock_guard<std::mutex> lock(m_echoMutex);
        m_echo += bytes;
        m_receivedBytes = m_echo.size();
      }
    });
  }

  void stopReceiving() {
    m_sendingDone = true;
    if (m_receiver.joinable()) m_receiver.join();
  }

  bool send(const std::string& bytes) {
    if (!m_peer.send(bytes)) return false;
    m_sentBytes += bytes.size();
    ++m_sends;
    return true;
  }

  // Waits until every byte sent came back.
  bool allEchoed(int timeoutMs = WAIT_MS) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (m_receivedBytes < m_sentBytes) {
      if (Clock::now() > deadline) return false;
      harness::sleepMs(1);
    }
    return true;
  }

  ~LoadAndFaults() override {
    m_streamEnded = true;
    stopReceiving();
  }

  LoopbackClient m_peer;
  std::thread m_receiver;
  std::mutex m_echoMutex;
  std::string m_echo;
  std::atomic<size_t> m_sentBytes{0};
  std::atomic<size_t> m_receivedBytes{0};
  std::atomic<bool> m_sendingDone{false};
  std::atomic<bool> m_streamEnded{false};
  long m_sends = 0;
};

// The message stream of a load run: mostly connect messages, some garbage and a few launch
// requests, some ended by a NUL, all concatenated so that random sends split and join them.
struct Stream {
  std::string bytes;
  int messages = 0;
  int launches = 0;
  int garbage = 0;
};

Stream makeStream(std::mt19937& random, int messages, int firstLaunch) {
  Stream stream;
  std::uniform_int_distribution<int> percent(0, 999), length(0, 120), byte(0, 255);
  for (int i = 0; i < messages; ++i) {
    int kind = percent(random);
    std::string message;
    if (kind < 2) {
      message = "<launch>?host=load" + std::to_string(firstLaunch + stream.launches++) + "</launch>";
    } else if (kind < 100) {
      for (int n = 1 + length(random); n > 0; --n) message += static_cast<char>(byte(random));
      ++stream.garbage;
    } else {
      message = "<connect>" + std::string(static_cast<size_t>(length(random)), static_cast<char>('a' + i % 26)) +
                "</connect>";
    }
    if (percent(random) < 300) message += '\0';
    stream.bytes += message;
    ++stream.messages;
  }
  return stream;
}

// 100,000 messages (a tenth under Wine) in random sends of 1 to 512 bytes, with a whole launch
// request after each tenth, a stall in the middle and a half-close with echoes still under way
// at the end. Every byte comes back in order; the launcher's memory stays flat.
TEST_F(LoadAndFaults, ChannelUnderLoadEchoesEveryByteInConstantMemory) {
  pointClientAtRecorder();
  ASSERT_NO_FATAL_FAILURE(start({}));
  startReceiving();
  const auto began = Clock::now();

  std::mt19937 random(9091);
  std::uniform_int_distribution<size_t> sendSize(1, 512);
  const int tenths = 10;
  std::string sent;
  int messages = 0, randomLaunches = 0, garbage = 0, syncLaunches = 0;
  long rssAtTenth = 0, rssAtEnd = 0;
  std::vector<std::vector<std::string>> expectedSync;

  auto sendInPieces = [&](const std::string& bytes) {
    for (size_t at = 0; at < bytes.size();) {
      size_t size = std::min(sendSize(random), bytes.size() - at);
      ASSERT_TRUE(send(bytes.substr(at, size))) << "send failed after " << m_sentBytes << " bytes";
      at += size;
    }
    sent += bytes;
  };

  for (int tenth = 1; tenth <= tenths; ++tenth) {
    Stream stream = makeStream(random, LOAD_MESSAGES / tenths - 1, randomLaunches);
    messages += stream.messages;
    randomLaunches += stream.launches;
    garbage += stream.garbage;
    ASSERT_NO_FATAL_FAILURE(sendInPieces(stream.bytes));
    ASSERT_TRUE(allEchoed()) << m_receivedBytes << " of " << m_sentBytes << " bytes came back";

    // With nothing under way a whole request arrives as one chunk and must start the client.
    const std::string launch = "<launch>?host=sync" + std::to_string(tenth) + "&password=s3cret-load</launch>";
    ASSERT_TRUE(send(launch));
    sent += launch;
    ++messages;
    ++syncLaunches;
    expectedSync.push_back({"-h", "sync" + std::to_string(tenth), "-p", "s3cret-load"});
    ASSERT_TRUE(allEchoed());

    if (tenth == 1) rssAtTenth = residentKiB(m_launcher->pid());
    if (tenth == tenths) rssAtEnd = residentKiB(m_launcher->pid());
    if (tenth == tenths / 2) {
      // A peer that stalls: the launcher keeps waiting, then serves on.
      harness::sleepMs(1500);
      EXPECT_FALSE(m_launcher->wait(0)) << "the launcher ended while its peer stalled";
    }
  }

  // The end comes while echoes are still under way: every one is still delivered.
  Stream tail = makeStream(random, 500, randomLaunches);
  messages += tail.messages;
  randomLaunches += tail.launches;
  garbage += tail.garbage;
  ASSERT_NO_FATAL_FAILURE(sendInPieces(tail.bytes));
  m_peer.shutdownSending();
  stopReceiving();
  EXPECT_EQ(m_peer.waitForEnd(), LoopbackClient::End::CLOSED);
  ASSERT_TRUE(m_launcher->wait(WAIT_MS)) << "the launcher did not end after the half-close";
  const long runMs = elapsedMs(began);
  EXPECT_EQ(m_launcher->exitCode(), 0);

  EXPECT_EQ(m_echo.size(), sent.size());
  EXPECT_TRUE(m_echo == sent) << "the echo differs from what was sent";

  const std::string log = m_launcher->log();
  const std::vector<long> received = numbersAfter(log, "createConnection: Bytes received: ");
  const std::vector<long> echoed = numbersAfter(log, "createConnection: Bytes sent: ");
  EXPECT_EQ(sum(received), static_cast<long>(sent.size()));
  EXPECT_EQ(received, echoed) << "a chunk was not echoed as it came";
  EXPECT_THAT(log, HasSubstr("createConnection: Connection closing...\n"));
  EXPECT_THAT(log, Not(HasSubstr("failed")));
  EXPECT_THAT(log, Not(HasSubstr("s3cret")));

  // Every whole request started the client once, however the sends cut it; the synchronising
  // ones in order.
  auto records = harness::waitForRecords(m_records, expectedSync.size() + static_cast<size_t>(randomLaunches));
  harness::sleepMs(500);
  records = harness::readRecords(m_records);
  std::vector<std::vector<std::string>> syncRecords;
  for (const auto& record : records) {
    if (record.size() == 4 && record[1].rfind("sync", 0) == 0) {
      syncRecords.push_back(record);
    } else {
      ASSERT_GE(record.size(), 2u);
      EXPECT_EQ(record[0], "-h");
      EXPECT_EQ(record[1].rfind("load", 0), 0u) << record[1];
    }
  }
  EXPECT_EQ(syncRecords, expectedSync);
  EXPECT_EQ(records.size(), expectedSync.size() + static_cast<size_t>(randomLaunches));
  EXPECT_THAT(log, Not(HasSubstr("launchNativeClient: "))) << "a start failed";

#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__)
  // (A sanitizer build keeps freed memory in quarantine on purpose, so there it only is reported.)
  ASSERT_GT(rssAtTenth, 0);
  EXPECT_LE(rssAtEnd - rssAtTenth, 1024) << "resident memory grew from " << rssAtTenth << " KiB to " << rssAtEnd;
#endif
  figure("load_messages", messages);
  figure("load_launch_messages", randomLaunches + syncLaunches);
  figure("load_garbage_messages", garbage);
  figure("load_bytes", static_cast<long>(sent.size()));
  figure("load_sends", m_sends);
  figure("load_chunks", static_cast<long>(received.size()));
  figure("load_processes", static_cast<long>(records.size()));
  figure("load_rss_tenth_kib", rssAtTenth);
  figure("load_rss_end_kib", rssAtEnd);
  figure("load_ms", runMs);
  figure("load_faults", 2);  // one stall, one half-close with echoes under way
}

// A reset while chunks and echoes are under way: the launcher notices and ends with 1.
TEST_F(LoadAndFaults, ResetUnderLoadEndsTheLauncher) {
  ASSERT_NO_FATAL_FAILURE(start({}));
  std::mt19937 random(4242);
  std::uniform_int_distribution<size_t> sendSize(1, 512);
  // Small enough to fit the socket buffers unread, so that no send can wait for ever.
  Stream stream = makeStream(random, 1000, 0);
  // Served first: a connection reset before the launcher could check its owner is refused, not
  // served, and the launcher goes on waiting.
  const std::string first = "<connect>first</connect>";
  ASSERT_TRUE(send(first));
  ASSERT_EQ(m_peer.receive(first.size()), first);
  for (size_t at = 0; at < stream.bytes.size();) {
    size_t size = std::min(sendSize(random), stream.bytes.size() - at);
    ASSERT_TRUE(send(stream.bytes.substr(at, size)));
    at += size;
  }
  m_peer.reset();
  ASSERT_TRUE(m_launcher->wait(WAIT_MS)) << "the launcher did not end after the reset";
  const std::string log = m_launcher->log();
  EXPECT_LE(sum(numbersAfter(log, "createConnection: Bytes received: ")),
            static_cast<long>(first.size() + stream.bytes.size()));
#ifdef _WIN32
  // Wine may report a reset that meets a waiting receive as an orderly end.
  EXPECT_THAT(m_launcher->exitCode(), AnyOf(0, 1));
  if (m_launcher->exitCode() == 1) {
    EXPECT_THAT(log, AnyOf(HasSubstr("createConnection: recv failed: "), HasSubstr("createConnection: send failed: ")));
  }
#else
  EXPECT_EQ(m_launcher->exitCode(), 1);
  EXPECT_THAT(harness::lines(log), Contains(AnyOf("createConnection: recv failed: 10054",
                                                  "createConnection: send failed: 10054",
                                                  "createConnection: send failed: 10058")));
#endif
  EXPECT_THAT(log, Not(HasSubstr("Connection closing")));
  figure("reset_messages", stream.messages);
  figure("reset_bytes_sent", static_cast<long>(stream.bytes.size()));
}

// Every launch fails to create its process: each chunk is still echoed, each failure logged with
// its secret masked, and the channel goes on to an orderly end.
TEST_F(LoadAndFaults, EveryStartFailingKeepsTheChannel) {
  const std::string missing = m_folder.file("no-such-client");
  m_registry.setMachineText(PRODUCT_KEY, "Client", missing);
  ASSERT_NO_FATAL_FAILURE(start({"-u", "bob"}));
  startReceiving();
  const int launches = 200;
  for (int i = 0; i < launches; ++i) {
    const std::string launch = "<launch>?host=h" + std::to_string(i) + "&pec=s3cret-" + std::to_string(i) + "</launch>";
    ASSERT_TRUE(send(launch));
    ASSERT_TRUE(allEchoed()) << "launch " << i << " was not echoed";
    ASSERT_TRUE(send("<connect></connect>"));
    ASSERT_TRUE(allEchoed());
  }
  EXPECT_FALSE(m_launcher->wait(0)) << "the launcher ended while its peer was still connected";
  m_peer.shutdownSending();
  stopReceiving();
  EXPECT_EQ(m_peer.waitForEnd(), LoopbackClient::End::CLOSED);
  ASSERT_TRUE(m_launcher->wait(WAIT_MS));
  EXPECT_EQ(m_launcher->exitCode(), 0);

  const std::string log = m_launcher->log();
  const std::string failure = "launchNativeClient: Failed to create the process: GLE=2 - \"" + missing + "\" -h h";
  EXPECT_EQ(count(log, failure), static_cast<size_t>(launches));
  EXPECT_THAT(log, HasSubstr(failure + "7 -pec ********  -u bob\n"));
  EXPECT_EQ(count(log, "createConnection: Bytes sent: "), static_cast<size_t>(2 * launches));
  EXPECT_THAT(log, Not(HasSubstr("s3cret")));
  EXPECT_THAT(harness::readRecords(m_records), ::testing::IsEmpty());
  figure("failing_starts", launches);
}

// With every port of the range taken and none asked for, the launcher gives up after its 1000
// attempts, each logged, and ends with -1 on its own, quickly.
TEST_F(LoadAndFaults, EveryPortOfTheRangeTakenEndsWithMinusOne) {
  // No launcher of another test run on this machine picks its port while the range is held.
  harness::PortRangeLock alone(harness::PortRangeLock::Mode::Alone);
  // A port that another program holds for a while (a test run beside this one, a launcher of an
  // earlier test still waiting out its connection's close) is taken once it comes free: a port
  // left to the launcher would be bound, and then it would wait for its peer for ever.
  // Such a program, here a launcher serving a port of the range, ends after the first pass.
  // A connection that the launcher's side closed first stays in TIME_WAIT for the kernel's fixed
  // 60 s; since the launcher's socket had no SO_REUSEADDR, not even a socket with that option may
  // bind the port meanwhile. Once this test holds the range alone no launcher makes new ones, so
  // the wait for the port is bounded by that minute.
  harness::Process other(harness::programPath("Ostrel"), {"-dc", "-nostart", "-socketport", "28500"});
  ASSERT_TRUE(other.started());
  const int othersPort = announcedPort(other);
  ASSERT_NE(othersPort, 0) << other.log();

  std::vector<std::unique_ptr<harness::TakenPort>> taken;
  std::vector<int> missing;
  for (int port = 28000; port <= 29000; ++port) missing.push_back(port);
  auto takeMissing = [&taken, &missing] {
    std::vector<int> stillMissing;
    for (int port : missing) {
      auto holder = std::make_unique<harness::TakenPort>(port);
      if (holder->port() != 0) {
        taken.push_back(std::move(holder));
      } else {
        stillMissing.push_back(port);
      }
    }
    missing = stillMissing;
  };
  const auto takingBegan = Clock::now();
  takeMissing();
  EXPECT_THAT(missing, Contains(othersPort));
  other.kill();
  int rounds = 1;
  const int timeWaitMs = 60000;
  while (!missing.empty() && elapsedMs(takingBegan) < harness::scaled(timeWaitMs + 5000)) {
    harness::sleepMs(100);
    takeMissing();
    ++rounds;
  }
  const long takingMs = elapsedMs(takingBegan);
  const int ours = static_cast<int>(taken.size());
  std::string holders;
  for (int port : missing) {
    holders += "\n  port " + std::to_string(port) + ":";
    for (const std::string& holder : harness::portHolders(port)) holders += "\n    " + holder;
  }
  ASSERT_THAT(missing, ::testing::IsEmpty())
      << "other programs held these ports of the range for " << takingMs << " ms; who holds them now:" << holders;

  const auto began = Clock::now();
  harness::Outcome outcome = harness::run(harness::programPath("Ostrel"), {"-dc", "-nostart"}, "", WAIT_MS);
  const long runMs = elapsedMs(began);
  taken.clear();

  ASSERT_TRUE(outcome.finished) << "the launcher did not end:\n" << outcome.log;
  EXPECT_EQ(outcome.exitCode, -1) << outcome.log;
  const std::vector<std::string> lines = harness::lines(outcome.log);
  size_t binds = 0;
  for (const std::string& line : lines) {
    if (line.rfind("createConnection: bind failed on port ", 0) != 0) continue;
    ++binds;
    EXPECT_THAT(line, ::testing::EndsWith(": 10048"));
    int port = std::atoi(line.c_str() + std::string("createConnection: bind failed on port ").size());
    EXPECT_GE(port, 28000);
    EXPECT_LE(port, 29000);
  }
  EXPECT_EQ(binds, 1000u);
  EXPECT_THAT(outcome.log, Not(HasSubstr("WinMain: Created connection on port ")));
  EXPECT_LT(runMs, 20000) << "giving up took too long";
  figure("ports_taken_by_test", ours);
  figure("ports_taking_rounds", rounds);
  figure("ports_taking_ms", takingMs);
  figure("ports_bind_attempts", static_cast<long>(binds));
  figure("ports_launcher_ms", runMs);
}

// A peer that never connects: the launcher waits past the test's deadline and is ended by the
// test, never by itself.
TEST_F(LoadAndFaults, PeerNeverConnectingLeavesTheLauncherWaiting) {
  harness::Process launcher(harness::programPath("Ostrel"), {"-dc", "-nostart"});
  ASSERT_TRUE(launcher.started());
  ASSERT_NE(announcedPort(launcher), 0) << launcher.log();
  EXPECT_FALSE(launcher.wait(3000)) << "the launcher ended on its own:\n" << launcher.log();
  launcher.kill();
  ASSERT_TRUE(launcher.wait(WAIT_MS));
  EXPECT_THAT(launcher.log(), Not(HasSubstr("createConnection: accept failed")));
  EXPECT_THAT(launcher.log(), Not(HasSubstr("createConnection: Bytes")));
}

}  // namespace
