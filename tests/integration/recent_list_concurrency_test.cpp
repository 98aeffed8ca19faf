// Many processes updating one recent list at once.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "connection/recent_list.h"
#include "platform/registry.h"
#include "tests/integration/recent_list_entries.h"
#include "tests/unit/platform/registry_sandbox.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <limits.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace {

using platform::Registry;
using platform::registry;

const int WRITERS = 8;
// Every write of a registry file on Linux waits for the disk; the Windows registry writes lazily,
// so there many more updates, and more overlap between them, cost no more time.
#ifdef _WIN32
const int UPDATES = 40;
#else
const int UPDATES = 10;
#endif

// The writer program lies beside this test program.
#ifdef _WIN32
class Writer {
 public:
  Writer(const std::string& keyPath, const std::string& startKey, int number) {
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string program(self);
    program = program.substr(0, program.find_last_of("\\/") + 1) + "recent_list_writer.exe";
    std::string commandLine = "\"" + program + "\" " + keyPath + " " + startKey + " " + std::to_string(number) + " " +
                              std::to_string(UPDATES);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    if (CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                       &info)) {
      CloseHandle(info.hThread);
      m_process = info.hProcess;
    }
  }
  bool started() const { return m_process != nullptr; }
  int wait() {
    DWORD code = 99;
    WaitForSingleObject(m_process, INFINITE);
    GetExitCodeProcess(m_process, &code);
    CloseHandle(m_process);
    return static_cast<int>(code);
  }

 private:
  HANDLE m_process = nullptr;
};
#else
class Writer {
 public:
  Writer(const std::string& keyPath, const std::string& startKey, int number) {
    char self[PATH_MAX] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return;
    std::string program(self);
    program = program.substr(0, program.rfind('/') + 1) + "recent_list_writer";
    std::string numberText = std::to_string(number);
    std::string updatesText = std::to_string(UPDATES);
    std::vector<char*> argv = {&program[0],
                               const_cast<char*>(keyPath.c_str()),
                               const_cast<char*>(startKey.c_str()),
                               &numberText[0],
                               &updatesText[0],
                               nullptr};
    if (posix_spawn(&m_pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) m_pid = -1;
  }
  bool started() const { return m_pid > 0; }
  int wait() {
    int status = 0;
    if (waitpid(m_pid, &status, 0) != m_pid || !WIFEXITED(status)) return 99;
    return WEXITSTATUS(status);
  }

 private:
  pid_t m_pid = -1;
};
#endif

TEST(RecentListConcurrency, ManyProcessesUpdatingAtOnceLeaveAWholeList) {
  telvio_test::RegistrySandbox sandbox;
  const std::string keyPath = sandbox.keyPath() + "\\Client";
  const std::string startKey = sandbox.keyPath() + "\\Start";

  std::vector<Writer> writers;
  writers.reserve(WRITERS);
  for (int number = 0; number < WRITERS; ++number) {
    writers.emplace_back(keyPath, startKey, number);
    ASSERT_TRUE(writers.back().started()) << "writer " << number;
  }
  Registry::Key key = nullptr;
  bool created = false;
  ASSERT_EQ(registry().createKey(platform::RegistryRoot::CurrentUser, startKey.c_str(), key, created), 0);
  registry().closeKey(key);
  // 1: an update failed; 2: a list handed back was not whole; 3: never started.
  for (int number = 0; number < WRITERS; ++number) EXPECT_EQ(writers[number].wait(), 0) << "writer " << number;

  ASSERT_EQ(registry().openKey(platform::RegistryRoot::CurrentUser, keyPath.c_str(), false, key), 0);
  std::vector<std::string> list;
  for (uint32_t n = 1; n <= RECENT_LIST_SLOTS; ++n) {
    char buffer[RECENT_LIST_SLOT_SIZE] = {};
    uint32_t size = sizeof buffer;
    uint32_t type = 0;
    EXPECT_EQ(registry().queryValue(key, std::to_string(n).c_str(), &type, buffer, &size), 0) << n;
    EXPECT_EQ(type, platform::REGISTRY_SZ) << n;
    EXPECT_EQ(size, std::strlen(buffer) + 1) << n;
    list.emplace_back(buffer);
  }
  uint32_t count = 0;
  EXPECT_EQ(registry().queryValueCount(key, count), 0);
  EXPECT_EQ(count, RECENT_LIST_SLOTS);
  registry().closeKey(key);

  EXPECT_EQ(telvio_test::listProblem(list), "");
  EXPECT_FALSE(list.back().empty()) << "with more kinds of entry written than places, the list is full";
}

}  // namespace
