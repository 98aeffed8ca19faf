// Debian's chromium, headless, loads a small unpacked extension whose service worker opens a port
// to the connection program and posts one string: the session journal then holds that string
// less its first character. The browser is started and ended here, every wait bounded.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/integration/harness.h"

extern char** environ;

namespace {

using ::testing::ElementsAre;

const char* const HOST_NAME = "com.morvane.telvio.quindle";

// What background.js posts, less its first character.
const char* const EXPECTED_COMMAND_LINE = u8R"(-h srv1 -u "Jörg Müller" -d "C:\Program Files\Telvio" -a 中文😀)";

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> completeLines(const std::string& bytes) {
  std::vector<std::string> lines;
  for (size_t start = 0, end; (end = bytes.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(bytes.substr(start, end - start));
  }
  return lines;
}

std::string chromiumPath() {
  const char* chosen = std::getenv("TELVIO_CHROMIUM");
  std::string path = chosen != nullptr && chosen[0] != '\0' ? chosen : "/usr/bin/chromium";
  return access(path.c_str(), X_OK) == 0 ? path : std::string();
}

// The browser in a process group of its own, so that it and every helper process it starts can
// be ended together. Its output goes to a file: its helpers may hold it open after it is gone.
class Browser {
 public:
  Browser(const std::string& program, const std::vector<std::string>& arguments, const std::string& log) {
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
    if (posix_spawn(&m_pid, program.c_str(), &actions, &attributes, argv.data(), environ) != 0) m_pid = -1;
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

TEST(Chromium, ExtensionsMessageReachesTheSessionLessItsFirstCharacter) {
  std::string chromium = chromiumPath();
  ASSERT_FALSE(chromium.empty()) << "no chromium at /usr/bin/chromium or TELVIO_CHROMIUM; scripts/setup installs it";

  harness::TempFolder folder;
  harness::TestRegistry registry;
  std::string journal = folder.file("journal");
  harness::setEnvironment("TELVIO_SESSION_JOURNAL", journal);

  // The host manifest, where the browser looks for the hosts of this profile.
  std::string profile = folder.file("profile");
  std::filesystem::create_directories(profile + "/NativeMessagingHosts");
  std::ofstream(profile + "/NativeMessagingHosts/" + HOST_NAME + ".json")
      << "{\"name\": \"" << HOST_NAME << "\", \"description\": \"Telvio connection program\", \"path\": \""
      << harness::programPath("Quindle") << "\", \"type\": \"stdio\", \"allowed_origins\": [\"chrome-extension://"
      << TELVIO_TEST_EXTENSION_ID << "/\"]}\n";

  std::string log = folder.file("chromium.log");
  Browser browser(chromium,
                  {"--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                   "--disable-background-networking", "--disable-component-update", "--disable-sync",
                   "--disable-features=DisableLoadExtensionCommandLineSwitch", "--user-data-dir=" + profile,
                   "--load-extension=" TELVIO_TEST_EXTENSION, "about:blank"},
                  log);
  ASSERT_TRUE(browser.started());

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (completeLines(readFile(journal)).empty() && std::chrono::steady_clock::now() < deadline) {
    harness::sleepMs(100);
  }
  browser.end();

  EXPECT_THAT(completeLines(readFile(journal)), ElementsAre(EXPECTED_COMMAND_LINE))
      << "the browser's output:\n"
      << readFile(log);
}

}  // namespace
