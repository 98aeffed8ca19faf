#pragma once
// Stand-ins for the platform layer: each records what the launcher asked of it and answers as the
// test has set it up, so that branches this machine cannot show for real can be driven here.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "launcher/launch_channel.h"
#include "launcher/native_client.h"
#include "platform/debug_output.h"
#include "platform/last_error.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/seam.h"
#include "platform/sockets.h"
#include "platform/windows.h"
#include "tests/unit/call_order.h"

namespace launcher_test {

using namespace std::string_literals;

// Every text the launcher wrote on the debugger output, one entry per write.
class FakeDebugOutput : public platform::DebugOutput {
 public:
  void write(const char* text) override { lines.emplace_back(text); }
  std::vector<std::string> lines;
};

// HKEY_LOCAL_MACHINE as a map of key paths to values, read-only as the launcher uses it.
class FakeRegistry : public platform::Registry {
 public:
  struct Value {
    uint32_t type;
    std::string bytes;  // exactly as stored: a text carries its NUL only when given one
  };
  using Values = std::map<std::string, Value>;

  void setText(const std::string& path, const std::string& name, const std::string& text) {
    keys[path][name] = {platform::REGISTRY_SZ, text + '\0'};
  }
  void setBytes(const std::string& path, const std::string& name, uint32_t type, const std::string& bytes) {
    keys[path][name] = {type, bytes};
  }

  int32_t openKey(platform::RegistryRoot root, const char* path, bool writable, Key& key) override {
    opened.push_back(path);
    if (during) during(path);
    if (root != platform::RegistryRoot::LocalMachine || writable) {
      ADD_FAILURE() << "the launcher only reads HKEY_LOCAL_MACHINE, opened " << path;
      return platform::ERROR_CODE_ACCESS_DENIED;
    }
    auto found = keys.find(path);
    if (found == keys.end()) return platform::ERROR_CODE_FILE_NOT_FOUND;
    key = &found->second;
    ++openKeys;
    return 0;
  }

  int32_t queryValue(Key key, const char* name, uint32_t* type, void* data, uint32_t* size) override {
    const Values& values = *static_cast<Values*>(key);
    auto found = values.find(name != nullptr ? name : "");
    if (found == values.end()) return platform::ERROR_CODE_FILE_NOT_FOUND;
    const std::string& bytes = found->second.bytes;
    if (type != nullptr) *type = found->second.type;
    const uint32_t needed = static_cast<uint32_t>(bytes.size());
    if (data != nullptr) {
      if (*size < needed) {
        *size = needed;
        return platform::ERROR_CODE_MORE_DATA;
      }
      std::memcpy(data, bytes.data(), needed);
    }
    *size = needed;
    return 0;
  }

  int32_t flushKey(Key) override { return 0; }
  void closeKey(Key) override { --openKeys; }

  int32_t createKey(platform::RegistryRoot, const char* path, Key&, bool&) override {
    ADD_FAILURE() << "the launcher never writes the registry, created " << path;
    return platform::ERROR_CODE_ACCESS_DENIED;
  }
  int32_t queryValueCount(Key, uint32_t&) override {
    ADD_FAILURE() << "unexpected queryValueCount";
    return platform::ERROR_CODE_ACCESS_DENIED;
  }
  int32_t setValue(Key, const char* name, uint32_t, const void*, uint32_t) override {
    ADD_FAILURE() << "the launcher never writes the registry, set " << name;
    return platform::ERROR_CODE_ACCESS_DENIED;
  }
  int32_t acquireUpdateLock(platform::RegistryRoot, const char*, uint32_t, Lock&) override {
    ADD_FAILURE() << "unexpected acquireUpdateLock";
    return platform::ERROR_CODE_ACCESS_DENIED;
  }
  void releaseUpdateLock(Lock) override { ADD_FAILURE() << "unexpected releaseUpdateLock"; }

  std::map<std::string, Values> keys;
  std::function<void(const std::string& path)> during;  // runs inside each open, after recording
  std::vector<std::string> opened;                      // every path asked for, opened or not
  int openKeys = 0;                                     // opened and not yet closed
};

// The window manager. Windows are fixed addresses that are compared, never followed.
class FakeWindows : public platform::Windows {
 public:
  static Window hidden() { return reinterpret_cast<Window>(uintptr_t{0x4100}); }
  static Window foreground() { return reinterpret_cast<Window>(uintptr_t{0x4200}); }
  static const uint32_t OWN_THREAD = 11;
  static const uint32_t FOREGROUND_THREAD = 22;

  bool registerClass(const char* className) override {
    record("registerClass "s + className);
    return true;
  }
  Window createHiddenWindow(const char* className) override {
    record("createHiddenWindow "s + className);
    if (createError != 0) {
      platform::setLastError(createError);
      return nullptr;
    }
    return hidden();
  }
  Window foregroundWindow() override {
    record("foregroundWindow");
    return noForeground ? nullptr : foreground();
  }
  uint32_t currentThreadId() override {
    record("currentThreadId");
    return OWN_THREAD;
  }
  uint32_t windowThreadId(Window window) override {
    record("windowThreadId " + nameOf(window));
    return window == foreground() ? FOREGROUND_THREAD : 0;
  }
  bool attachThreadInput(uint32_t thread, uint32_t toThread, bool attach) override {
    record("attachThreadInput " + std::to_string(thread) + " " + std::to_string(toThread) + (attach ? " on" : " off"));
    if (!attach && detachError != 0) platform::setLastError(detachError);
    return toThread != 0;
  }
  bool setForegroundWindow(Window window) override {
    record("setForegroundWindow " + nameOf(window));
    if (foregroundError == 0) return true;
    platform::setLastError(foregroundError);
    return false;
  }
  bool bringWindowToTop(Window window) override {
    record("bringWindowToTop " + nameOf(window));
    if (topError == 0) return true;
    platform::setLastError(topError);
    return false;
  }

  // The records of attaching the launcher's thread input to `thread`'s and of detaching it.
  static std::string attachedTo(uint32_t thread) { return attachment(thread) + " on"; }
  static std::string detachedFrom(uint32_t thread) { return attachment(thread) + " off"; }
  static std::string attachment(uint32_t thread) {
    return "attachThreadInput " + std::to_string(OWN_THREAD) + " " + std::to_string(thread);
  }

  static std::string nameOf(Window window) {
    if (window == hidden()) return "hidden";
    if (window == foreground()) return "foreground";
    return window == nullptr ? "null" : "unknown";
  }

  // Non-zero: the step fails with this last-error code.
  uint32_t createError = 0;
  uint32_t foregroundError = 0;
  uint32_t topError = 0;
  uint32_t detachError = 0;  // the code the detach leaves behind (it does not fail)
  bool noForeground = false;
  std::function<void(const std::string& call)> during;  // runs inside each call, after recording

  std::vector<std::string> calls;

 private:
  void record(const std::string& call) {
    calls.push_back(call);
    if (during) during(call);
  }
};

// Starting programs: every start is recorded, and succeeds unless `outcome` says otherwise.
class FakeProcesses : public platform::Processes {
 public:
  struct Start {
    bool elevated;
    std::string application;  // "<none>" when null
    std::string commandLine;
    bool showNormal;
    bool wait;
  };

  bool start(const char* applicationName, const char* commandLine, bool showNormal, bool wait,
             uint32_t* processId) override {
    return record({false, applicationName != nullptr ? applicationName : "<none>", commandLine, showNormal, wait},
                  processId);
  }
  bool startElevated(const char* file, const char* parameters, bool showNormal, bool wait,
                     uint32_t* processId) override {
    return record({true, file, parameters, showNormal, wait}, processId);
  }
  uint32_t windowsMajorVersion() override {
    if (during) during();
    return majorVersion;
  }
  bool canOpenExclusively(const char* path) override {
    filesTested.push_back(path);
    if (during) during();
    return fileOpens;
  }

  // Decides each start; false fails it with `failureError` as the last error.
  std::function<bool(const Start&)> outcome;
  uint32_t failureError = 2;
  uint32_t processIdGiven = 4321;
  uint32_t majorVersion = 10;
  bool fileOpens = true;
  std::function<void()> during;  // runs inside the version query and the file test

  std::vector<Start> starts;
  std::vector<std::string> filesTested;

 private:
  bool record(const Start& start, uint32_t* processId) {
    starts.push_back(start);
    if (outcome && !outcome(start)) {
      platform::setLastError(failureError);
      return false;
    }
    if (processId != nullptr) *processId = processIdGiven;
    return true;
  }
};

// Sockets on a scripted loopback: the lookup, binds and accepted connections answer as set up,
// and every socket is tracked from its creation to its close.
class FakeSockets : public platform::Sockets {
 public:
  struct Event {
    enum Kind { DATA, END, FAIL, THROW } kind;
    std::string bytes;
    int error = 0;
  };
  static Event data(const std::string& bytes) { return {Event::DATA, bytes, 0}; }
  static Event end() { return {Event::END, "", 0}; }
  static Event fail(int error) { return {Event::FAIL, "", error}; }
  static Event throwing() { return {Event::THROW, "", 0}; }

  struct Connection {
    Peer peer;
    std::deque<Event> receives;  // once used up, the peer has closed
    std::string sent;
    bool shutdown = false;
    bool served = false;  // something was received on it
  };

  // A connection that the next accept hands over.
  Connection& incoming(Peer::Owner owner = Peer::SAME_USER, uint32_t processId = 1234) {
    connections.emplace_back();
    connections.back().peer.owner = owner;
    connections.back().peer.processId = processId;
    return connections.back();
  }

  int startup() override {
    ++startups;
    return startupResult;
  }
  void cleanup() override { ++cleanups; }

  int resolveLoopback(const char* service, Address& address) override {
    lookups.push_back(service);
    int code = lookupResult ? lookupResult(service) : 0;
    if (code != 0) return code;
    address = Address();
    address.family = 2;
    address.type = 1;
    address.protocol = 6;
    std::strncpy(reinterpret_cast<char*>(address.bytes), service, sizeof address.bytes - 1);
    address.size = static_cast<uint32_t>(std::strlen(service));
    return 0;
  }
  Socket open(const Address& address) override {
    EXPECT_EQ(address.family, 2);
    if (openError != 0) {
      error = openError;
      return INVALID;
    }
    Socket socket = nextListening++;
    live.insert(socket);
    return socket;
  }
  bool bind(Socket socket, const Address& address) override {
    EXPECT_TRUE(live.count(socket)) << "bind on a socket that is not open";
    const std::string port(reinterpret_cast<const char*>(address.bytes), address.size);
    binds.push_back(port);
    int code = bindResult ? bindResult(port) : 0;
    if (code == 0) {
      bound = socket;
      return true;
    }
    error = code;
    return false;
  }
  // The number the bound port text names, unless the script says otherwise.
  int boundPort(Socket socket) override {
    EXPECT_EQ(socket, bound);
    if (boundPortNumber != 0) return boundPortNumber;
    return binds.empty() ? 0 : std::atoi(binds.back().c_str());
  }
  bool listen(Socket socket) override {
    listened.push_back(socket);
    if (listenError == 0) return true;
    error = listenError;
    return false;
  }
  Socket accept(Socket socket) override {
    accepts.push_back(socket);
    if (acceptError != 0 || nextAccepted - FIRST_CONNECTION >= static_cast<Socket>(connections.size())) {
      error = acceptError != 0 ? acceptError : 10004;
      return INVALID;
    }
    Socket accepted = nextAccepted++;
    live.insert(accepted);
    return accepted;
  }
  int receive(Socket socket, char* buffer, int size) override {
    Connection& connection = of(socket);
    connection.served = true;
    EXPECT_EQ(size, 512);
    if (connection.receives.empty()) return 0;
    Event event = connection.receives.front();
    connection.receives.pop_front();
    switch (event.kind) {
      case Event::DATA:
        EXPECT_LE(event.bytes.size(), static_cast<size_t>(size));
        std::memcpy(buffer, event.bytes.data(), event.bytes.size());
        return static_cast<int>(event.bytes.size());
      case Event::END:
        return 0;
      case Event::FAIL:
        error = event.error;
        return -1;
      case Event::THROW:
        throw std::runtime_error("receive");
    }
    return -1;
  }
  int send(Socket socket, const char* data, int size) override {
    ++sendCalls;
    if (sendError != 0) {
      error = sendError;
      return -1;
    }
    int count = size < sendLimit ? size : sendLimit;
    of(socket).sent.append(data, static_cast<size_t>(count));
    return count;
  }
  bool shutdownSending(Socket socket) override {
    of(socket).shutdown = true;
    if (shutdownError == 0) return true;
    error = shutdownError;
    return false;
  }
  void close(Socket socket) override {
    EXPECT_TRUE(live.count(socket)) << "closed socket " << socket << " that is not open";
    live.erase(socket);
    closed.push_back(socket);
  }
  int lastSocketError() override { return error; }
  void setLastSocketError(int code) override {
    error = code;
    errorsSet.push_back(code);
  }
  Peer peerOf(Socket connection) override { return of(connection).peer; }

  Connection& of(Socket socket) {
    const size_t index = static_cast<size_t>(socket - FIRST_CONNECTION);
    if (socket < FIRST_CONNECTION || index >= connections.size()) {
      ADD_FAILURE() << "socket " << socket << " is no accepted connection";
      static Connection none;
      return none;
    }
    return connections[index];
  }

  static const Socket FIRST_LISTENING = 100;
  static const Socket FIRST_CONNECTION = 200;

  // The script.
  int startupResult = 0;
  std::function<int(const std::string& service)> lookupResult;  // 0 or the lookup's code
  int openError = 0;
  std::function<int(const std::string& port)> bindResult;  // 0 or the bind's error
  int boundPortNumber = 0;  // the port the system picked, where the text does not name it
  int listenError = 0;
  int acceptError = 0;
  int sendError = 0;
  int sendLimit = 1 << 30;  // most bytes one send takes
  int shutdownError = 0;
  std::deque<Connection> connections;

  // What happened.
  int startups = 0;
  int cleanups = 0;
  int error = 0;
  int sendCalls = 0;
  std::vector<std::string> lookups;
  std::vector<std::string> binds;
  std::vector<int> errorsSet;
  std::vector<Socket> listened;
  std::vector<Socket> accepts;
  std::vector<Socket> closed;
  std::set<Socket> live;  // created or accepted, not closed
  Socket bound = INVALID;

 private:
  Socket nextListening = FIRST_LISTENING;
  Socket nextAccepted = FIRST_CONNECTION;
};

const char* const PRODUCT_KEY = "SOFTWARE\\Morvane\\Telvio";
const char* const APP_SERVER_KEY = "SOFTWARE\\Morvane\\Telvio\\AppServer";
const char* const CLIENT_PATH = "C:\\Program Files\\Telvio\\Quindle.exe";
const char* const PORTAL_CLIENT_PATH = "C:\\Program Files\\Telvio\\Vuzado Doriri\\Vuzado Doriri.exe";

// Every concept of the platform layer replaced by its fake for the length of a test, with the
// product key holding the native client's path.
class LauncherTest : public ::testing::Test {
 protected:
  LauncherTest() { registry.setText(PRODUCT_KEY, "Client", CLIENT_PATH); }

  // The hidden window lives as long as the process: it is made here, once, so that every test
  // sees what every launch after the first sees, whatever order the tests run in.
  void SetUp() override {
    BringWindowToFront();
    windows.calls.clear();
    output.lines.clear();
    trustPeerProcess(0);
  }

  void TearDown() override { EXPECT_EQ(registry.openKeys, 0) << "a registry key was left open"; }

  const std::vector<std::string>& lines() const { return output.lines; }

  // What bringing the hidden window forward takes: it is made the foreground window while the
  // launcher's input is attached to that of the foreground window's thread, which it is not
  // afterwards, and it is put on top.
  ::testing::AssertionResult broughtForward(uint32_t foregroundThread = FakeWindows::FOREGROUND_THREAD) const {
    ::testing::AssertionResult held =
        telvio_test::heldAround(windows.calls, FakeWindows::attachedTo(foregroundThread),
                                FakeWindows::detachedFrom(foregroundThread), "setForegroundWindow hidden");
    if (!held) return held;
    if (telvio_test::countOf(windows.calls, "bringWindowToTop hidden") == 0) {
      return ::testing::AssertionFailure() << "the window is not put on top:" << telvio_test::shown(windows.calls);
    }
    return ::testing::AssertionSuccess();
  }

  FakeDebugOutput output;
  FakeRegistry registry;
  FakeWindows windows;
  FakeProcesses processes;
  FakeSockets sockets;

 private:
  platform::ScopedFake<platform::DebugOutput> m_output{output};
  platform::ScopedFake<platform::Registry> m_registry{registry};
  platform::ScopedFake<platform::Windows> m_windows{windows};
  platform::ScopedFake<platform::Processes> m_processes{processes};
  platform::ScopedFake<platform::Sockets> m_sockets{sockets};
};

}  // namespace launcher_test
