// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
// clang-format on

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "base/command_words.h"
#include "tests/integration/audit.h"
#include "tests/integration/harness.h"

namespace harness {

namespace {

// Words joined the way the programs' own parser splits them again.
std::string commandLine(const std::string& program, const std::vector<std::string>& words) {
  // Windows takes one string instead of a list of words. A file name there cannot contain a quote
  // mark, so the path needs no further escaping.
  std::string text = "\"" + program + "\"";
  for (const std::string& word : words) {
    text += ' ';
    base::appendCommandWord(text, word);
  }
  return text;
}

}  // namespace

intptr_t openLockFile(const std::string& path) {
  // All the share flags are given so that other runs can open the file while this one has it;
  // turns are taken by the lock alone. OPEN_ALWAYS makes the file when it is absent.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  return file == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<intptr_t>(file);
}

// The Wine server keeps these as the system's own record locks, which the Linux runs take too.
bool tryLockFile(intptr_t file, PortRangeLock::Mode mode) {
  // Without this flag the call would block until the lock came free instead of reporting that it
  // is held.
  DWORD flags = LOCKFILE_FAIL_IMMEDIATELY;
  if (mode == PortRangeLock::Mode::Alone) flags |= LOCKFILE_EXCLUSIVE_LOCK;
  // The lock covers one byte at offset 0. Shared and exclusive holders must name the same byte to
  // exclude each other, and it may lie beyond the end of an empty file.
  OVERLAPPED at = {};
  // Only a lock held by another gives false. Other failures give true, so a caller that retries on
  // false does not wait on a file that cannot be locked.
  return LockFileEx(reinterpret_cast<HANDLE>(file), flags, 0, 1, 0, &at) || GetLastError() != ERROR_LOCK_VIOLATION;
}

void closeLockFile(intptr_t file) { CloseHandle(reinterpret_cast<HANDLE>(file)); }

std::string programPath(const std::string& name) {
  char self[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  // The name keeps its case here: "Tool" beside C:\build\tests.exe gives C:\build\Tool.exe.
  return std::filesystem::path(self).parent_path().string() + "\\" + name + ".exe";
}

TempFolder::TempFolder() {
  char base[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, base);
  static unsigned counter = 0;
  for (;;) {
    // The process id keeps test programs running together apart, and the counter separates folders
    // within one. GetTempPathA ends its result with a backslash, so none is added.
    m_path = std::string(base) + "telvio-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
    if (CreateDirectoryA(m_path.c_str(), nullptr)) return;
    // A folder left by an earlier process with the same id only moves the counter on; any other
    // error would repeat for ever, so it throws.
    if (GetLastError() != ERROR_ALREADY_EXISTS) throw std::runtime_error("cannot make a temporary folder");
  }
}

TempFolder::~TempFolder() {
  // The audit needs the files, so it comes before their removal. The error_code overload keeps a
  // failed removal from throwing out of the destructor.
  auditFolderFiles(m_path);
  std::error_code ignored;
  std::filesystem::remove_all(m_path, ignored);
}

void setEnvironment(const std::string& name, const std::string& value) {
  SetEnvironmentVariableA(name.c_str(), value.c_str());
}

// The process's own block, which SetEnvironmentVariableA changes and the C run-time's copy does not.
std::string environment(const std::string& name) {
  // An environment value has at most 32767 characters, plus the terminating null.
  char value[32768];
  DWORD length = GetEnvironmentVariableA(name.c_str(), value, sizeof value);
  // The call returns 0 for an unset variable and the needed size when the buffer is too small;
  // both end as an empty string.
  return length > 0 && length < sizeof value ? std::string(value, length) : std::string();
}

namespace {

// The product's keys in both views of the registry, where a test may have written either.
void deleteProductKeys() {
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
      HKEY software = nullptr;
      // A root that cannot be opened with these rights, as the machine's may be for an ordinary
      // user, is passed over.
      if (RegOpenKeyExA(root, "SOFTWARE", 0, KEY_ALL_ACCESS | view, &software) != ERROR_SUCCESS) continue;
      RegDeleteTreeA(software, "Morvane");
      RegCloseKey(software);
    }
  }
}

}  // namespace

// The real registry: the product's keys are removed so that every test starts from nothing.
TestRegistry::TestRegistry() { deleteProductKeys(); }

TestRegistry::~TestRegistry() { deleteProductKeys(); }

// No folder stands behind the real registry.
std::string TestRegistry::folder() const { return std::string(); }

// The program runs under this process as its debugger, which is how its debugger output is seen.
// The debugging thread must be the one that created the process, so it runs on a thread of its own.
struct Process::State {
  std::thread debugger;
  mutable std::mutex mutex;
  // Signalled after the start was tried, for the constructor, and after the debug loop has
  // finished, for wait().
  std::condition_variable changed;
  // Owned by this state and null when the start failed. The destructor closes it after the
  // debugging thread is joined.
  HANDLE process = nullptr;
  // Set whether or not the program could be created, so the constructor stops waiting in both
  // cases.
  bool startAttempted = false;
  bool started = false;
  bool ended = false;
  int exitCode = -1;
  DWORD startError = 0;
  std::string log;
};

namespace {

void debugLoop(Process::State* state, std::string line, std::string input) {
  HANDLE inputRead = nullptr, inputWrite = nullptr;
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  CreatePipe(&inputRead, &inputWrite, &inherit, 0);
  SetHandleInformation(inputWrite, HANDLE_FLAG_INHERIT, 0);
  // The line is UTF-8, as the programs' narrow text; the wide call hands it over unchanged whatever
  // the ANSI code page.
  std::wstring wideLine(line.size() + 1, L'\0');
  wideLine.resize(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()),
                                                          &wideLine[0], static_cast<int>(wideLine.size()))));
  STARTUPINFOW startup;
  std::memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inputRead;
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info;
  std::memset(&info, 0, sizeof info);
  BOOL created = CreateProcessW(nullptr, &wideLine[0], nullptr, nullptr, TRUE, DEBUG_ONLY_THIS_PROCESS, nullptr,
                                nullptr, &startup, &info);
  const DWORD startError = created ? 0 : GetLastError();
  CloseHandle(inputRead);
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->startAttempted = true;
    state->startError = startError;
    state->started = created != FALSE;
    state->process = created ? info.hProcess : nullptr;
    if (!created) state->ended = true;
  }
  state->changed.notify_all();
  if (!created) {
    CloseHandle(inputWrite);
    return;
  }
  CloseHandle(info.hThread);
  std::thread writer([inputWrite, input] {
    DWORD written = 0;
    if (!input.empty()) WriteFile(inputWrite, input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
    CloseHandle(inputWrite);
  });

  bool firstBreakpoint = true;
  for (;;) {
    DEBUG_EVENT event;
    if (!WaitForDebugEvent(&event, INFINITE)) break;
    DWORD continueStatus = DBG_CONTINUE;
    switch (event.dwDebugEventCode) {
      case OUTPUT_DEBUG_STRING_EVENT: {
        const OUTPUT_DEBUG_STRING_INFO& text = event.u.DebugString;
        std::string bytes(text.nDebugStringLength, '\0');
        SIZE_T read = 0;
        ReadProcessMemory(info.hProcess, text.lpDebugStringData, bytes.data(), bytes.size(), &read);
        bytes.resize(std::strlen(bytes.c_str()));
        std::lock_guard<std::mutex> lock(state->mutex);
        state->log += bytes;
        break;
      }
      case CREATE_PROCESS_DEBUG_EVENT:
        if (event.u.CreateProcessInfo.hFile) CloseHandle(event.u.CreateProcessInfo.hFile);
        break;
      case LOAD_DLL_DEBUG_EVENT:
        if (event.u.LoadDll.hFile) CloseHandle(event.u.LoadDll.hFile);
        break;
      case EXCEPTION_DEBUG_EVENT:
        // The program handles its own exceptions; only the breakpoint at its start is ours.
        if (firstBreakpoint && event.u.Exception.ExceptionRecord.ExceptionCode == EXCEPTION_BREAKPOINT) {
          firstBreakpoint = false;
        } else {
          continueStatus = DBG_EXCEPTION_NOT_HANDLED;
        }
        break;
      default:
        break;
    }
    if (event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT) {
      ContinueDebugEvent(event.dwProcessId, event.dwThreadId, DBG_CONTINUE);
      std::lock_guard<std::mutex> lock(state->mutex);
      state->exitCode = static_cast<int>(event.u.ExitProcess.dwExitCode);
      state->ended = true;
      break;
    }
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, continueStatus);
  }
  writer.join();
  state->changed.notify_all();
}

}  // namespace

Process::Process(const std::string& program, const std::vector<std::string>& words, const std::string& input)
    : m_portRange(portRangeShareFor(program)),
      m_state(std::make_shared<State>()),
      m_shownCommandLine(shownCommandLine(program, words)) {
  trackProcess(this);
  m_state->debugger = std::thread(debugLoop, m_state.get(), commandLine(program, words), input);
  std::unique_lock<std::mutex> lock(m_state->mutex);
  // The condition also covers a debugging thread that signalled before this wait began.
  m_state->changed.wait(lock, [this] { return m_state->startAttempted; });
  // started() takes the same mutex, so it must be released first.
  lock.unlock();
  if (!started()) std::cerr << account() << std::flush;
}

Process::~Process() {
  untrackProcess(this);
  if (!wait(0)) {
    kill();
    wait(10000);
  }
  // The debug loop reads the program's memory through the process handle, so the thread must
  // finish before the handle is closed. After the join nothing else appends to the log, and it is
  // read without the mutex.
  if (m_state->debugger.joinable()) m_state->debugger.join();
  if (m_state->process != nullptr) CloseHandle(m_state->process);
  if (started()) auditText("log", m_state->log);
}

std::string Process::startError() const {
  DWORD error = 0;
  {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (m_state->started) return std::string();
    error = m_state->startError;
  }
  char text[512] = {};
  // No values are passed for placeholders such as %1, so they are left as they stand. A code
  // without a message leaves the text empty, and only the number is told.
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text, sizeof text,
                 nullptr);
  std::string message = text;
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  return "GetLastError " + std::to_string(error) + " (" + message + ")";
}

// Another user cannot read a process's command line on Windows: there is nothing to audit.
void Process::auditCommandLine() const {}

bool Process::started() const {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  return m_state->started;
}

bool Process::wait(int timeoutMs) {
  timeoutMs = scaled(timeoutMs);
  std::unique_lock<std::mutex> lock(m_state->mutex);
  // Returns the condition itself, so a program that ends right at the limit still counts as ended.
  return m_state->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_state->ended; });
}

void Process::kill() {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  // Only asks for the end: the debug loop then sees the exit event and records 255 as the exit
  // code, so call wait() before reading it.
  if (!m_state->ended && m_state->process != nullptr) TerminateProcess(m_state->process, 255);
}

int Process::pid() const {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  // The open handle keeps the id valid after the program has ended.
  return m_state->process != nullptr ? static_cast<int>(GetProcessId(m_state->process)) : -1;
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

// The socket library stays started for the whole test program.
void startSockets() {
  // A local static is set up once even when several threads arrive together; a failure is
  // remembered and throws on each later call.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) throw std::runtime_error("WSAStartup failed");
}

sockaddr_in loopback(int port) {
  sockaddr_in address;
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

bool readable(SOCKET socket, int timeoutMs) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(socket, &set);
  // Split into seconds and microseconds: 2500 ms becomes 2 and 500000.
  timeval timeout = {timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  // Windows ignores the first argument. A closed or reset connection also counts as readable.
  return select(0, &set, nullptr, nullptr, &timeout) > 0;
}

SOCKET native(intptr_t socket) { return static_cast<SOCKET>(socket); }

const intptr_t NO_SOCKET = static_cast<intptr_t>(INVALID_SOCKET);

}  // namespace

LoopbackClient::LoopbackClient() : m_socket(NO_SOCKET) { startSockets(); }

LoopbackClient::~LoopbackClient() { close(); }

bool LoopbackClient::connectOnce(int port) {
  close();
  m_socket = static_cast<intptr_t>(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (m_socket == NO_SOCKET) return false;
  sockaddr_in address = loopback(port);
  if (::connect(native(m_socket), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return true;
  close();
  return false;
}

bool LoopbackClient::send(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    int sent = ::send(native(m_socket), bytes.data() + done, static_cast<int>(bytes.size() - done), 0);
    if (sent <= 0) return false;
    // A send may take only part: of 10000 bytes with 6000 taken, the next round offers the last
    // 4000. A false result can therefore follow a partial send.
    done += static_cast<size_t>(sent);
  }
  return true;
}

std::string LoopbackClient::receive(size_t count, int timeoutMs) {
  timeoutMs = scaled(timeoutMs);
  std::string received;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (received.size() < count) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    if (left <= 0 || !readable(native(m_socket), left)) break;
    char buffer[4096];
    int n = recv(native(m_socket), buffer, static_cast<int>(std::min(sizeof buffer, count - received.size())), 0);
    // An end or an error stops the loop, so the caller tells a short answer by its size.
    if (n <= 0) break;
    received.append(buffer, static_cast<size_t>(n));
  }
  return received;
}

LoopbackClient::End LoopbackClient::waitForEnd(int timeoutMs) {
  timeoutMs = scaled(timeoutMs);
  if (!readable(native(m_socket), timeoutMs)) return End::TIMEOUT;
  char byte;
  // Asking for one byte tells the cases apart: 0 is an orderly close and a negative result an
  // aborted one. A byte that does arrive is consumed and missing from a later receive().
  int n = recv(native(m_socket), &byte, 1, 0);
  if (n == 0) return End::CLOSED;
  return n < 0 ? End::RESET : End::DATA;
}

// Closes one direction only: the other side sees the end, while its answer can still be received.
void LoopbackClient::shutdownSending() { shutdown(native(m_socket), SD_SEND); }

void LoopbackClient::reset() {
  if (m_socket == NO_SOCKET) return;
  linger abort = {1, 0};
  setsockopt(native(m_socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof abort);
  close();
}

void LoopbackClient::close() {
  if (m_socket != NO_SOCKET) closesocket(native(m_socket));
  m_socket = NO_SOCKET;
}

TakenPort::TakenPort() : m_socket(NO_SOCKET) {
  // The socket is made in the body and not in the initializer list, because the library must be
  // started first.
  startSockets();
  m_socket = static_cast<intptr_t>(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  sockaddr_in address = loopback(0);
  int size = sizeof address;
  if (m_socket == NO_SOCKET || bind(native(m_socket), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(native(m_socket), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("cannot take a loopback port");
  }
  m_port = ntohs(address.sin_port);
}

TakenPort::TakenPort(int port) : m_socket(NO_SOCKET) {
  startSockets();
  m_socket = static_cast<intptr_t>(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  sockaddr_in address = loopback(port);
  if (m_socket != NO_SOCKET && bind(native(m_socket), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    m_port = port;
  }
}

TakenPort::~TakenPort() {
  if (m_socket != NO_SOCKET) closesocket(native(m_socket));
}

int freePort() { return TakenPort().port(); }

namespace {

// The rows of the system's table of IPv4 TCP sockets; none when it cannot be read.
std::vector<MIB_TCPROW> tcpRows() {
  ULONG size = 0;
  std::vector<char> buffer;
  DWORD status = ERROR_INSUFFICIENT_BUFFER;
  while (status == ERROR_INSUFFICIENT_BUFFER) {
    buffer.resize(size);
    status = GetTcpTable(buffer.empty() ? nullptr : reinterpret_cast<MIB_TCPTABLE*>(buffer.data()), &size, FALSE);
  }
  if (status != NO_ERROR) return {};
  const MIB_TCPTABLE* table = reinterpret_cast<const MIB_TCPTABLE*>(buffer.data());
  return std::vector<MIB_TCPROW>(table->table, table->table + table->dwNumEntries);
}

int portOf(DWORD port) { return ntohs(static_cast<u_short>(port)); }

}  // namespace

std::vector<std::string> listeningAddresses(int port) {
  std::vector<std::string> addresses;
  for (const MIB_TCPROW& row : tcpRows()) {
    if (row.dwState != MIB_TCP_STATE_LISTEN || portOf(row.dwLocalPort) != port) continue;
    in_addr address;
    address.s_addr = row.dwLocalAddr;
    addresses.push_back(inet_ntoa(address));
  }
  return addresses;
}

std::vector<std::string> portHolders(int port) {
  std::vector<std::string> holders;
  for (const MIB_TCPROW& row : tcpRows()) {
    if (portOf(row.dwLocalPort) != port) continue;
    holders.push_back("state " + std::to_string(row.dwState) + " with port " +
                      std::to_string(portOf(row.dwRemotePort)));
  }
  return holders;
}

}  // namespace harness
