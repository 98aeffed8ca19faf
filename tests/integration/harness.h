#pragma once
// Starting the real programs and watching what they do: their exit code, their log lines (the
// debugger output on Windows, standard error elsewhere), what the test peers recorded, and a
// registry of the test's own.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace harness {

// A bound of `timeoutMs` as this machine needs it: TELVIO_TEST_TIME_SCALE, when set to a whole
// number above 1, multiplies every bound the tests wait on, for a machine far slower than a usual
// host (an emulated PC). Every waiting function of the harness applies it.
int scaled(int timeoutMs);

// Where a built program is: beside the test program. `name` is the Windows name without ".exe";
// elsewhere the name is in lower case.
std::string programPath(const std::string& name);

// A fresh folder for one test, removed with its contents at the end.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  const std::string& path() const { return m_path; }
  std::string file(const std::string& name) const;

 private:
  std::string m_path;
};

// Sets an environment variable of the test process; programs it starts inherit it.
void setEnvironment(const std::string& name, const std::string& value);
// An environment variable of the test process as setEnvironment left it; empty when not set.
std::string environment(const std::string& name);

// The registry the programs see, emptied of the product's keys when made. Elsewhere it lives in
// registry files in a folder of its own.
class TestRegistry {
 public:
  TestRegistry();
  ~TestRegistry();
  void setMachineText(const std::string& keyPath, const std::string& name, const std::string& text);
  void setMachineValue(const std::string& keyPath, const std::string& name, uint32_t type, const std::string& data);
  // The text of a value of HKEY_CURRENT_USER, or nothing when it cannot be read.
  bool readUserText(const std::string& keyPath, const std::string& name, std::string& text);
  // The folder of the registry files, where there are files (empty on Windows).
  std::string folder() const;

 private:
  std::unique_ptr<TempFolder> m_folder;
};

// The launcher picks its port at random from 28000 to 29000, and the test of every port taken
// holds that whole range for a few seconds: a launcher of another test run on the same machine
// would find no port free meanwhile. So every launcher a test starts holds this lock shared while
// it runs, and the port-range test holds it alone; runs on one machine then take turns. The lock
// is the file TELVIO_PORT_RANGE_LOCK names (none when it is not set). While this process holds it
// alone, the launchers it starts take no share of it.
class PortRangeLock {
 public:
  enum class Mode { Shared, Alone };
  explicit PortRangeLock(Mode mode);
  ~PortRangeLock();
  PortRangeLock(const PortRangeLock&) = delete;
  PortRangeLock& operator=(const PortRangeLock&) = delete;

 private:
  Mode m_mode;
  intptr_t m_lock;  // the system's handle of the locked file, or -1
};

// The system's half of the lock: the file opened for it (-1 when it cannot be), one attempt to lock
// it (false only while another holder's lock stands in the way), and its closing, which lets go.
intptr_t openLockFile(const std::string& path);
bool tryLockFile(intptr_t file, PortRangeLock::Mode mode);
void closeLockFile(intptr_t file);

// A program started for a test. It is ended, if still running, when the object goes.
class Process {
 public:
  Process(const std::string& program, const std::vector<std::string>& words, const std::string& input = "");
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool started() const;
  // Why the program could not start: the system's error number and its text. Empty when it started.
  std::string startError() const;
  // What the process is doing, for a failed test's message: its command line (secret values
  // masked), why it did not start, whether it still runs or how it ended, and its log so far.
  std::string account() const;
  // The system's number of the process, or -1 when it did not start.
  int pid() const;
  // True when the program ended within the time.
  bool wait(int timeoutMs);
  void kill();
  int exitCode() const;
  std::string log() const;
  // Waits until the log holds `text`; true when it came in time. The first time it comes, the
  // secrets audit also keeps the process's argument words as other users see them.
  bool waitForLog(const std::string& text, int timeoutMs) const;
  // Keeps, for the secrets audit, the argument words of the running process as every user of the
  // machine can read them, when it is one of the product's programs. Nothing where other users
  // cannot read a command line (Windows).
  void auditCommandLine() const;

  struct State;

 private:
  // Taken before the program starts and let go once it has ended (members go after the body of
  // the destructor, which ends it).
  std::unique_ptr<PortRangeLock> m_portRange;
  std::shared_ptr<State> m_state;
  std::string m_shownCommandLine;
};

// The share of the port-range lock a program of `program` holds while it runs: one for the
// launcher, none for other programs.
std::unique_ptr<PortRangeLock> portRangeShareFor(const std::string& program);

struct Outcome {
  bool finished = false;
  int exitCode = -1;
  std::string log;
};

#ifndef _WIN32
// The argument words of a running process as every user of the machine can read them
// (/proc/<pid>/cmdline); empty once it has ended.
std::vector<std::string> commandLineWords(int pid);
#endif

// A command line as the harness shows it: the program and its words, the values of secret options
// masked as the programs mask them.
std::string shownCommandLine(const std::string& program, const std::vector<std::string>& words);

// Every Process lives in this list while it exists, so that a failing test's message can say what
// each of its programs was doing at the moment of the failure (a GoogleTest listener of the
// harness prints their accounts).
void trackProcess(const Process* process);
void untrackProcess(const Process* process);

// Runs a program to its end (or kills it after the time) and tells what came out.
Outcome run(const std::string& program, const std::vector<std::string>& words, const std::string& input = "",
            int timeoutMs = 30000);

// The records of the recorder peer in `file`: one list of words per start, in order.
std::vector<std::vector<std::string>> readRecords(const std::string& file);
// Waits until the file holds at least `count` records, then gives them.
std::vector<std::vector<std::string>> waitForRecords(const std::string& file, size_t count, int timeoutMs = 20000);

// A TCP client on the loopback address (127.0.0.1), for tests that are the launcher's peer
// themselves. Every wait is bounded.
class LoopbackClient {
 public:
  LoopbackClient();
  ~LoopbackClient();
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;

  // One attempt; false when the port refuses.
  bool connectOnce(int port);
  // Tries again while the port refuses (a server that has bound but does not listen yet).
  bool connect(int port, int timeoutMs = 20000);
  bool send(const std::string& bytes);
  // Receives until `count` bytes came, the stream ended or the time is up; gives what came.
  std::string receive(size_t count, int timeoutMs = 20000);

  enum class End { CLOSED, RESET, TIMEOUT, DATA };
  // Waits for the other side to end the stream: CLOSED for an orderly end, RESET for an aborted
  // connection, DATA when bytes came first.
  End waitForEnd(int timeoutMs = 20000);

  void shutdownSending();
  // Aborts the connection: the other side's next receive fails.
  void reset();
  void close();

 private:
  intptr_t m_socket;
};

// A port of the loopback address taken (bound, not listening) for as long as the object lives.
class TakenPort {
 public:
  TakenPort();
  // Tries to take this very port; port() is 0 when it could not (someone else holds it).
  explicit TakenPort(int port);
  ~TakenPort();
  TakenPort(const TakenPort&) = delete;
  TakenPort& operator=(const TakenPort&) = delete;
  int port() const { return m_port; }

 private:
  intptr_t m_socket;
  int m_port = 0;
};

// A port of the loopback address that was free a moment ago.
int freePort();

// The local addresses on which the system lists a TCP socket listening on `port` ("127.0.0.1",
// "0.0.0.0", "::"), read from the system's own connection table.
std::vector<std::string> listeningAddresses(int port);

// Who holds `port` of the loopback address, for a failed test's message: each TCP socket the
// system lists on it as local port, with its state, its peer and, where it can be told, the
// process that has it open ("TIME_WAIT with 127.0.0.1:41180", "LISTEN, process 4711: ostrel -dc").
std::vector<std::string> portHolders(int port);

// The lines of a log, each without its line feed.
std::vector<std::string> lines(const std::string& log);

void sleepMs(int ms);

}  // namespace harness
