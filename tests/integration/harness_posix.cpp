#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "tests/integration/audit.h"
#include "tests/integration/harness.h"

// posix_spawn hands this to each child, so values set through setEnvironment reach programs
// started later.
extern char** environ;

namespace harness {

// Looks beside the running test executable and lower-cases the name: "Tool" asked for from
// /build/tests gives /build/tool.
std::string programPath(const std::string& name) {
  char self[PATH_MAX] = {};
  // readlink adds no terminating null and returns -1 on failure, so the length decides how much of
  // the buffer is used.
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string folder = std::filesystem::path(std::string(self, length > 0 ? length : 0)).parent_path();
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return folder + "/" + lower;
}

// Returns -1 when the file cannot be opened. O_CLOEXEC matters for the lock: a spawned program
// that inherited the descriptor would share its open file description and keep the lock after
// closeLockFile().
intptr_t openLockFile(const std::string& path) {
  const int file = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (file >= 0) fchmod(file, 0666);  // whoever made it, every user's runs take turns on it
  return file;
}

// An open-file-description lock: each holder in this process has its own, so one launcher's share
// ends with it alone.
bool tryLockFile(intptr_t file, PortRangeLock::Mode mode) {
  // The zeroed start and length cover the whole file, and F_OFD_SETLK demands that l_pid be 0.
  struct flock range = {};
  range.l_type = mode == PortRangeLock::Mode::Alone ? F_WRLCK : F_RDLCK;
  range.l_whence = SEEK_SET;
  if (fcntl(static_cast<int>(file), F_OFD_SETLK, &range) == 0) return true;
  // False means that another holder or a signal got in the way and a later try may succeed. Any
  // other error, such as EBADF for a file of -1, gives true, so a caller that retries on false
  // does not do so for ever.
  return errno != EAGAIN && errno != EACCES && errno != EINTR;
}

void closeLockFile(intptr_t file) { close(static_cast<int>(file)); }

TempFolder::TempFolder() {
  // mkdtemp overwrites the six X in place, so it needs a writable buffer that afterwards holds the
  // real name.
  std::string pattern = (std::filesystem::temp_directory_path() / "telvio-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
  m_path = pattern;
}

TempFolder::~TempFolder() {
  auditFolderFiles(m_path);
  std::error_code ignored;
  std::filesystem::remove_all(m_path, ignored);
}

void setEnvironment(const std::string& name, const std::string& value) { setenv(name.c_str(), value.c_str(), 1); }

std::string environment(const std::string& name) {
  const char* value = getenv(name.c_str());
  return value != nullptr ? value : "";
}

// The variable belongs to the whole process: of two registries alive together the later one's
// folder wins, and destroying either unsets it for both.
TestRegistry::TestRegistry() : m_folder(std::make_unique<TempFolder>()) {
  setEnvironment("TELVIO_REGISTRY", m_folder->path());
}

TestRegistry::~TestRegistry() { unsetenv("TELVIO_REGISTRY"); }

std::string TestRegistry::folder() const { return m_folder->path(); }

// The mutex guards log, ended and exitCode. The pid and startError are settled in the constructor
// before any thread starts.
struct Process::State {
  pid_t pid = -1;
  bool productProgram = false;
  std::atomic<bool> commandLineAudited{false};
  int errorPipe = -1;
  std::thread reader;
  std::thread writer;
  mutable std::mutex mutex;
  std::string log;
  bool ended = false;
  // Stays -1 until wait() has reaped the program; an exit status of 255 also reads as -1.
  int exitCode = -1;
  int startError = 0;
};

// A program that cannot be started does not throw: the error is kept for startError() and the
// account is printed. Standard output is left shared with the test program.
Process::Process(const std::string& program, const std::vector<std::string>& words, const std::string& input)
    : m_portRange(portRangeShareFor(program)),
      m_state(std::make_shared<State>()),
      m_shownCommandLine(shownCommandLine(program, words)) {
  const std::string name = std::filesystem::path(program).filename().string();
  m_state->productProgram = name == "ostrel" || name == "quindle";
  int errorPipe[2], inputPipe[2];
  // Close-on-exec keeps these ends out of other children started meanwhile. A stray copy of a
  // write end would stop its reader from ever seeing the end.
  if (pipe2(errorPipe, O_CLOEXEC) != 0 || pipe2(inputPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("cannot make a pipe for a program: ") + std::strerror(errno));
  }
  // Comes after the throw above, because a constructor that throws runs no destructor and nothing
  // would untrack the object.
  trackProcess(this);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies made by dup2 lack close-on-exec, so descriptors 0 and 2 survive the exec while the
  // originals close.
  posix_spawn_file_actions_adddup2(&actions, inputPipe[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errorPipe[1], STDERR_FILENO);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  int error = posix_spawn(&m_state->pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The child has its own copies now. While this process kept the write end, the reader would
  // never get a read of 0.
  close(errorPipe[1]);
  close(inputPipe[0]);
  // posix_spawn returns its error instead of setting errno, and leaves the pid unspecified on
  // failure, hence the reset to -1.
  if (error != 0) {
    close(errorPipe[0]);
    close(inputPipe[1]);
    m_state->pid = -1;
    m_state->startError = error;
    std::cerr << account() << std::flush;
    return;
  }
  State* state = m_state.get();
  state->reader = std::thread([state, fd = errorPipe[0]] {
    char buffer[4096];
    // A read of 0 comes only when every write end is closed, so a descendant that inherited
    // standard error keeps the reader going after the program ends.
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      std::lock_guard<std::mutex> lock(state->mutex);
      state->log.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
  });
  // A pipe holds a limited amount, so writing a long input here would block the constructor until
  // the program read it.
  state->writer = std::thread([fd = inputPipe[1], input] {
    // This setting is process-wide. With it, writing to a program that has gone fails with EPIPE
    // instead of ending the test program.
    signal(SIGPIPE, SIG_IGN);
    size_t done = 0;
    while (done < input.size()) {
      ssize_t n = write(fd, input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(fd);
  });
}

// wait(0) reaps a program that has ended by itself. One still running is audited before the kill,
// while /proc still shows its words.
Process::~Process() {
  untrackProcess(this);
  if (!wait(0)) {
    auditCommandLine();
    kill();
    wait(10000);
  }
  if (m_state->reader.joinable()) m_state->reader.join();
  if (m_state->writer.joinable()) m_state->writer.join();
  if (started()) auditText("log", m_state->log);
}

bool Process::started() const { return m_state->pid > 0; }

std::string Process::startError() const {
  if (started()) return std::string();
  return "errno " + std::to_string(m_state->startError) + " (" + std::strerror(m_state->startError) + ")";
}

void Process::auditCommandLine() const {
  // The exchange stands last, so the flag is set only for a started program of the right name, and
  // a second call returns here.
  if (!started() || !m_state->productProgram || m_state->commandLineAudited.exchange(true)) return;
  std::vector<std::string> words = commandLineWords(m_state->pid);
  if (words.empty()) return;  // already ended
  std::string text;
  for (const std::string& word : words) text += word + '\n';
  auditText("cmdline", text);
}

std::vector<std::string> commandLineWords(int pid) {
  std::vector<std::string> words;
  int file = open(("/proc/" + std::to_string(pid) + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return words;
  std::string content;
  char buffer[4096];
  for (ssize_t n; (n = read(file, buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    content.append(buffer, static_cast<size_t>(n));
  }
  close(file);
  // Each word ends in a null byte. For "ab\0c\0" the first round takes "ab" up to 2, the next
  // starts at 3 and takes "c", and the search from 5 finds nothing.
  for (size_t from = 0, nul; (nul = content.find('\0', from)) != std::string::npos; from = nul + 1) {
    words.push_back(content.substr(from, nul - from));
  }
  return words;
}

int Process::pid() const { return static_cast<int>(m_state->pid); }

bool Process::wait(int timeoutMs) {
  timeoutMs = scaled(timeoutMs);
  if (!started()) return true;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    {
      // Once the child is reaped its pid may belong to another process, so this flag must be
      // looked at before waitpid.
      std::lock_guard<std::mutex> lock(m_state->mutex);
      if (m_state->ended) return true;
    }
    int status = 0;
    pid_t done = waitpid(m_state->pid, &status, WNOHANG);
    if (done == m_state->pid) {
      // Joined before the lock is taken: the reader needs the same mutex to append, and the other
      // order could deadlock.
      if (m_state->reader.joinable()) m_state->reader.join();  // the whole log is in
      std::lock_guard<std::mutex> lock(m_state->mutex);
      m_state->ended = true;
      // The 8-bit status is read as signed, so 255 becomes -1. A signal gives 128 plus its number,
      // 137 for SIGKILL, which is above any signed exit status.
      m_state->exitCode = WIFEXITED(status) ? static_cast<int>(static_cast<signed char>(WEXITSTATUS(status)))
                                            : 128 + WTERMSIG(status);
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    sleepMs(2);
  }
}

void Process::kill() {
  // The wait(0) keeps the signal from a pid that has already been reaped. This does not wait for
  // the program to end.
  if (started() && !wait(0)) ::kill(m_state->pid, SIGKILL);
}

int Process::exitCode() const {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  return m_state->exitCode;
}

std::string Process::log() const {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  return m_state->log;
}

namespace {

sockaddr_in loopback(int port) {
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Whether the socket has something to read (or an end) before the time is up.
bool readable(int socket, int timeoutMs) {
  pollfd entry = {socket, POLLIN, 0};
  int ready;
  do {
    ready = poll(&entry, 1, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  // A hang-up or an error also counts as ready, and the recv that follows tells which it was.
  return ready > 0;
}

}  // namespace

LoopbackClient::LoopbackClient() : m_socket(-1) {}

LoopbackClient::~LoopbackClient() { close(); }

// Each try uses a new socket, since one whose connect failed is in an unspecified state; failure
// leaves m_socket at -1.
bool LoopbackClient::connectOnce(int port) {
  close();
  m_socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (m_socket < 0) return false;
  sockaddr_in address = loopback(port);
  if (::connect(static_cast<int>(m_socket), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return true;
  close();
  return false;
}

bool LoopbackClient::send(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t sent = ::send(static_cast<int>(m_socket), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    done += static_cast<size_t>(sent);
  }
  return true;
}

std::string LoopbackClient::receive(size_t count, int timeoutMs) {
  timeoutMs = scaled(timeoutMs);
  std::string received;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (received.size() < count) {
    // Worked out anew each round, so the limit covers the whole call and not each piece.
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    if (left <= 0 || !readable(static_cast<int>(m_socket), left)) break;
    char buffer[4096];
    // Never asks for more than is missing, so later bytes stay for the next call: a count of 5000
    // asks for at most 4096 first.
    ssize_t n = recv(static_cast<int>(m_socket), buffer, std::min(sizeof buffer, count - received.size()), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    received.append(buffer, static_cast<size_t>(n));
  }
  return received;
}

LoopbackClient::End LoopbackClient::waitForEnd(int timeoutMs) {
  timeoutMs = scaled(timeoutMs);
  if (!readable(static_cast<int>(m_socket), timeoutMs)) return End::TIMEOUT;
  char byte;
  ssize_t n;
  do {
    n = recv(static_cast<int>(m_socket), &byte, 1, 0);
  } while (n < 0 && errno == EINTR);
  if (n == 0) return End::CLOSED;
  return n < 0 ? End::RESET : End::DATA;
}

void LoopbackClient::shutdownSending() { shutdown(static_cast<int>(m_socket), SHUT_WR); }

void LoopbackClient::reset() {
  if (m_socket < 0) return;
  // Lingering for zero seconds makes close drop the connection with a reset instead of an orderly
  // end.
  linger abort = {1, 0};
  setsockopt(static_cast<int>(m_socket), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  close();
}

void LoopbackClient::close() {
  if (m_socket >= 0) ::close(static_cast<int>(m_socket));
  m_socket = -1;
}

// The socket is bound but never listens, so the port counts as in use while connections to it are
// refused.
TakenPort::TakenPort() : m_socket(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP)) {
  sockaddr_in address = loopback(0);
  socklen_t size = sizeof address;
  if (m_socket < 0 || bind(static_cast<int>(m_socket), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(static_cast<int>(m_socket), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("cannot take a loopback port");
  }
  m_port = ntohs(address.sin_port);
}

// Does not throw when the port is unavailable; m_port is set only once the bind succeeds.
TakenPort::TakenPort(int port) : m_socket(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP)) {
  sockaddr_in address = loopback(port);
  // Taken even while an earlier connection of the port waits out its close (TIME_WAIT), as long as
  // that connection's socket had this option too; a program binding without it, as the launcher
  // does, finds the port in use either way. A TIME_WAIT left by the launcher's own socket keeps
  // the port from everyone until it ends (tests/integration/load_faults_test.cpp).
  int reuse = 1;
  if (m_socket >= 0) setsockopt(static_cast<int>(m_socket), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  if (m_socket >= 0 && bind(static_cast<int>(m_socket), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    m_port = port;
  }
}

TakenPort::~TakenPort() {
  if (m_socket >= 0) ::close(static_cast<int>(m_socket));
}

// The temporary lets the port go as the statement ends, so the number is not reserved for the
// caller.
int freePort() { return TakenPort().port(); }

std::vector<std::string> listeningAddresses(int port) {
  std::vector<std::string> addresses;
  // Each table lists addresses as the kernel holds them, in 32-bit words printed in hexadecimal.
  for (int family : {AF_INET, AF_INET6}) {
    FILE* table = std::fopen(family == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6", "re");
    if (table == nullptr) continue;
    char line[512];
    std::fgets(line, sizeof line, table);  // the heading
    while (std::fgets(line, sizeof line, table) != nullptr) {
      char address[33] = {};
      unsigned localPort = 0, state = 0;
      // Three values are stored and the remote end is skipped: "0: 0100007F:1F90 00000000:0000 0A"
      // gives 0100007F, port 8080 and state 10.
      if (std::sscanf(line, " %*d: %32[0-9A-Fa-f]:%X %*32[0-9A-Fa-f]:%*X %X", address, &localPort, &state) != 3 ||
          state != 0x0A /* listening */ || static_cast<int>(localPort) != port) {
        continue;
      }
      uint32_t words[4] = {};
      const size_t count = std::strlen(address) / 8;
      // Eight digits make one word for IPv4, 32 make four for IPv6. On a little-endian machine
      // 0100007F lies in memory as 7F 00 00 01, which inet_ntop prints as 127.0.0.1.
      for (size_t i = 0; i < count && i < 4; ++i) words[i] = std::strtoul(std::string(address + 8 * i, 8).c_str(), nullptr, 16);
      char text[INET6_ADDRSTRLEN] = {};
      inet_ntop(family, words, text, sizeof text);
      addresses.push_back(text);
    }
    std::fclose(table);
  }
  return addresses;
}

namespace {

const char* tcpStateName(unsigned state) {
  static const char* const names[] = {"?",         "ESTABLISHED", "SYN_SENT",   "SYN_RECV", "FIN_WAIT1", "FIN_WAIT2",
                                      "TIME_WAIT", "CLOSE",       "CLOSE_WAIT", "LAST_ACK", "LISTEN",    "CLOSING"};
  return state < sizeof names / sizeof names[0] ? names[state] : "?";
}

// The process that has the socket of `inode` open, as "process <pid>: <command line>"; empty when
// none can be found (a socket in TIME_WAIT belongs to no process).
std::string processOfSocket(unsigned long inode) {
  const std::string wanted = "socket:[" + std::to_string(inode) + "]";
  std::error_code ignored;
  for (const auto& process : std::filesystem::directory_iterator("/proc", ignored)) {
    const std::string pid = process.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd", ignored)) {
      if (std::filesystem::read_symlink(fd.path(), ignored).string() != wanted) continue;
      std::string words;
      for (const std::string& word : commandLineWords(std::atoi(pid.c_str())))
        words += (words.empty() ? "" : " ") + word;
      return "process " + pid + ": " + words;
    }
  }
  return std::string();
}

}  // namespace

std::vector<std::string> portHolders(int port) {
  std::vector<std::string> holders;
  for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    FILE* table = std::fopen(path, "re");
    if (table == nullptr) continue;
    char line[512];
    std::fgets(line, sizeof line, table);  // the heading
    while (std::fgets(line, sizeof line, table) != nullptr) {
      unsigned localPort = 0, peerPort = 0, state = 0;
      unsigned long inode = 0;
      char peer[33] = {};
      if (std::sscanf(line, " %*d: %*32[0-9A-Fa-f]:%X %32[0-9A-Fa-f]:%X %X %*X:%*X %*X:%*X %*X %*u %*u %lu", &localPort,
                      peer, &peerPort, &state, &inode) != 5 ||
          static_cast<int>(localPort) != port) {
        continue;
      }
      std::string holder = std::string(tcpStateName(state)) + " with port " + std::to_string(peerPort);
      const std::string process = inode != 0 ? processOfSocket(inode) : std::string();
      if (!process.empty()) holder += ", " + process;
      holders.push_back(holder);
    }
    std::fclose(table);
  }
  return holders;
}

}  // namespace harness
