#pragma once
// A real browser started for a test, and the files it leaves: shared by the browser tests.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/integration/harness.h"

extern char** environ;

namespace browser_test {

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The lines that end with a line feed: a last line without one is not written yet.
inline std::vector<std::string> completeLines(const std::string& bytes) {
  std::vector<std::string> lines;
  for (size_t start = 0, end; (end = bytes.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(bytes.substr(start, end - start));
  }
  return lines;
}

// The program at `path` when it can be run, else empty.
inline std::string executable(const std::string& path) { return access(path.c_str(), X_OK) == 0 ? path : ""; }

// Waits, at most `timeoutSeconds`, for the file to hold a complete line.
inline void waitForLine(const std::string& file, int timeoutSeconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  while (completeLines(readFile(file)).empty() && std::chrono::steady_clock::now() < deadline) {
    harness::sleepMs(100);
  }
}

// The host manifest as a test writes it: the packages' form, changed as `write` says.
struct ManifestShape {
  const char* name;
  std::string (*write)(const std::string& manifest);
  bool read;  // whether the browser reads it, and so starts the host
};
inline void PrintTo(const ManifestShape& shape, std::ostream* out) { *out << shape.name; }
inline std::string shapeName(const ::testing::TestParamInfo<ManifestShape>& info) { return info.param.name; }

// The packages' manifest less its "description" member.
inline std::string withoutDescription(const std::string& manifest) {
  const std::string member = "\"description\": \"Telvio connection program\", ";
  std::string changed = manifest;
  return changed.erase(changed.find(member), member.size());
}

// Waits for the session the browser starts, as long as a start takes, and sees that the journal
// holds `commandLine` when the browser reads the manifest, and nothing when it ignores it.
inline void expectSession(const std::string& journal, const ManifestShape& shape, const std::string& commandLine,
                          const std::string& log) {
  waitForLine(journal, shape.read ? 90 : 30);
  if (shape.read) {
    EXPECT_EQ(completeLines(readFile(journal)), std::vector<std::string>{commandLine}) << "the browser's output:\n"
                                                                                       << readFile(log);
  } else {
    EXPECT_EQ(readFile(journal), "") << "the browser's output:\n" << readFile(log);
  }
}

// The browser in a process group of its own, so that it and every helper process it starts can
// be ended together. Its output goes to a file: its helpers may hold it open after it is gone.
// `environment` holds "NAME=value" entries that replace or add to the test's own; "NAME" alone
// removes a variable.
class Browser {
 public:
  Browser(const std::string& program, const std::vector<std::string>& arguments, const std::string& log,
          const std::vector<std::string>& environment = {}) {
    std::vector<std::string> variables = mergedEnvironment(environment);
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(&variable[0]);
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&m_pid, program.c_str(), &actions, &attributes, argv.data(), envp.data()) != 0) m_pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }

  ~Browser() { end(); }

  bool started() const { return m_pid > 0; }

  // Asks the browser to close, then ends whatever of its group is left.
  void end() {
    if (m_pid <= 0) return;
    kill(-m_pid, SIGTERM);
    bool ended = waitForExit(15000);
    kill(-m_pid, SIGKILL);
    if (!ended) waitForExit(5000);
    m_pid = -1;
  }

 private:
  static std::string nameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

  static std::vector<std::string> mergedEnvironment(const std::vector<std::string>& changes) {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      bool changed = false;
      for (const std::string& change : changes) changed = changed || nameOf(change) == nameOf(*entry);
      if (!changed) variables.push_back(*entry);
    }
    for (const std::string& change : changes) {
      if (change.find('=') != std::string::npos) variables.push_back(change);
    }
    return variables;
  }

  bool waitForExit(int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      pid_t done = waitpid(m_pid, nullptr, WNOHANG);
      if (done == m_pid || (done < 0 && errno != EINTR)) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      harness::sleepMs(50);
    }
  }

  pid_t m_pid = -1;
};

}  // namespace browser_test
