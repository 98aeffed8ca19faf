#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "options/secret_options.h"
#include "platform/registry.h"
#include "tests/integration/harness.h"

namespace harness {

int scaled(int timeoutMs) {
  static const int scale = [] {
    const char* text = std::getenv("TELVIO_TEST_TIME_SCALE");
    const int value = text != nullptr ? std::atoi(text) : 1;
    return value > 1 && value <= 100 ? value : 1;
  }();
  return timeoutMs * scale;
}

std::string TempFolder::file(const std::string& name) const { return m_path + "/" + name; }

bool LoopbackClient::connect(int port, int timeoutMs) {
  timeoutMs = scaled(timeoutMs);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!connectOnce(port)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    sleepMs(20);
  }
  return true;
}

void TestRegistry::setMachineText(const std::string& keyPath, const std::string& name, const std::string& text) {
  setMachineValue(keyPath, name, platform::REGISTRY_SZ, std::string(text.c_str(), text.size() + 1));
}

void TestRegistry::setMachineValue(const std::string& keyPath, const std::string& name, uint32_t type,
                                   const std::string& data) {
  platform::Registry& registry = platform::registry();
  platform::Registry::Key key = nullptr;
  bool created = false;
  if (registry.createKey(platform::RegistryRoot::LocalMachine, keyPath.c_str(), key, created) != 0) {
    throw std::runtime_error("cannot create the test key " + keyPath);
  }
  int32_t status = registry.setValue(key, name.c_str(), type, data.data(), static_cast<uint32_t>(data.size()));
  registry.closeKey(key);
  if (status != 0) throw std::runtime_error("cannot set the test value " + name);
}

bool TestRegistry::readUserText(const std::string& keyPath, const std::string& name, std::string& text) {
  platform::Registry& registry = platform::registry();
  platform::Registry::Key key = nullptr;
  if (registry.openKey(platform::RegistryRoot::CurrentUser, keyPath.c_str(), false, key) != 0) return false;
  char buffer[4096] = {};
  uint32_t size = sizeof buffer - 1;
  uint32_t type = 0;
  int32_t status = registry.queryValue(key, name.c_str(), &type, buffer, &size);
  registry.closeKey(key);
  if (status != 0 || type != platform::REGISTRY_SZ) return false;
  text = buffer;
  return true;
}

std::string shownCommandLine(const std::string& program, const std::vector<std::string>& words) {
  std::vector<const char*> pointers;
  for (const std::string& word : words) pointers.push_back(word.c_str());
  const std::vector<int> secret = secretArgumentPositions(static_cast<int>(pointers.size()), pointers.data());
  std::string text = "\"" + program + "\"";
  for (size_t i = 0; i < words.size(); ++i) {
    const bool masked = std::find(secret.begin(), secret.end(), static_cast<int>(i)) != secret.end();
    text += " \"" + (masked ? std::string("*****") : words[i]) + "\"";
  }
  return text;
}

namespace {

std::mutex g_trackedMutex;
std::vector<const Process*> g_tracked;

// At each failed assertion, what every program of the test was doing at that moment.
class ProcessAccounts : public testing::EmptyTestEventListener {
  void OnTestPartResult(const testing::TestPartResult& result) override {
    if (!result.failed()) return;
    std::lock_guard<std::mutex> lock(g_trackedMutex);
    for (const Process* process : g_tracked) std::cout << process->account() << std::flush;
  }
};

const bool g_accountsListening = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new ProcessAccounts);
  return true;
}();

}  // namespace

void trackProcess(const Process* process) {
  std::lock_guard<std::mutex> lock(g_trackedMutex);
  g_tracked.push_back(process);
}

void untrackProcess(const Process* process) {
  std::lock_guard<std::mutex> lock(g_trackedMutex);
  g_tracked.erase(std::remove(g_tracked.begin(), g_tracked.end(), process), g_tracked.end());
}

std::string Process::account() const {
  std::ostringstream text;
  if (!started()) {
    text << "harness: " << m_shownCommandLine << " did not start: " << startError() << "\n";
    return text.str();
  }
  text << "harness: " << m_shownCommandLine << ", process " << pid() << ", ";
  Process& self = const_cast<Process&>(*this);  // a wait of no time only reads the state
  if (self.wait(0)) {
    text << "ended with exit code " << exitCode();
  } else {
    text << "still runs";
  }
  // The end of a long log is what tells where the program stands.
  const std::vector<std::string> logLines = lines(log());
  const size_t shown = std::min<size_t>(logLines.size(), 40);
  if (logLines.empty()) {
    text << "; its log is empty\n";
  } else if (shown < logLines.size()) {
    text << "; the last " << shown << " of its " << logLines.size() << " log lines:\n";
  } else {
    text << "; its log:\n";
  }
  for (size_t i = logLines.size() - shown; i < logLines.size(); ++i) text << logLines[i] << "\n";
  return text.str();
}

namespace {

std::atomic<int> g_heldAlone{0};

}  // namespace

PortRangeLock::PortRangeLock(Mode mode) : m_mode(mode), m_lock(-1) {
  const std::string path = environment("TELVIO_PORT_RANGE_LOCK");
  if (!path.empty()) m_lock = openLockFile(path);
  // Polled: under Wine the server does not wait on a lock held by a program outside Wine.
  for (bool told = false; m_lock != -1 && !tryLockFile(m_lock, mode); sleepMs(20)) {
    if (told) continue;
    std::cerr << "harness: waiting for another test run on this machine to let go of the launcher's port range ("
              << path << ")\n" << std::flush;
    told = true;
  }
  if (m_mode == Mode::Alone) ++g_heldAlone;
}

PortRangeLock::~PortRangeLock() {
  if (m_mode == Mode::Alone) --g_heldAlone;
  if (m_lock != -1) closeLockFile(m_lock);
}

std::unique_ptr<PortRangeLock> portRangeShareFor(const std::string& program) {
  if (program != programPath("Ostrel") || g_heldAlone > 0) return nullptr;
  return std::make_unique<PortRangeLock>(PortRangeLock::Mode::Shared);
}

Outcome run(const std::string& program, const std::vector<std::string>& words, const std::string& input,
            int timeoutMs) {
  Process process(program, words, input);
  Outcome outcome;
  outcome.finished = process.wait(timeoutMs);
  if (!outcome.finished) process.kill();
  outcome.exitCode = process.exitCode();
  outcome.log = process.log();
  return outcome;
}

bool Process::waitForLog(const std::string& text, int timeoutMs) const {
  timeoutMs = scaled(timeoutMs);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (log().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    sleepMs(10);
  }
  // Having logged, the program has read its options.
  auditCommandLine();
  return true;
}

std::vector<std::vector<std::string>> readRecords(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::vector<std::string>> records;
  size_t start = 0;
  for (size_t end; (end = content.find("\x1e\n", start)) != std::string::npos; start = end + 2) {
    std::vector<std::string> words;
    std::string record = content.substr(start, end - start);
    for (size_t from = 0, nul; (nul = record.find('\0', from)) != std::string::npos; from = nul + 1) {
      words.push_back(record.substr(from, nul - from));
    }
    records.push_back(words);
  }
  return records;
}

std::vector<std::vector<std::string>> waitForRecords(const std::string& file, size_t count, int timeoutMs) {
  timeoutMs = scaled(timeoutMs);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::vector<std::vector<std::string>> records = readRecords(file);
  while (records.size() < count && std::chrono::steady_clock::now() < deadline) {
    sleepMs(20);
    records = readRecords(file);
  }
  return records;
}

std::vector<std::string> lines(const std::string& log) {
  std::vector<std::string> result;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace harness
