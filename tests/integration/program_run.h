#pragma once
// A program run to its end, or for at most a bound, with an environment of the test's choosing
// and, from root, as another user (Linux): the programs started by root with a user's variables,
// and Wine's commands.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/unit/platform/file_text.h"

extern char** environ;

namespace telvio_test {

struct ProgramRun {
  bool finished = false;  // false when it did not start, or overran its bound and was killed
  int exitCode = -1;
  double seconds = 0;
  long maxResidentKiB = 0;  // the child's peak memory, as the kernel accounts for it
  std::string log;          // standard output and standard error, when they went to a file
};

// The variables of the test's own that say where a program's settings are: a program started
// with others in their place sees none of the test's.
inline const std::vector<std::string>& settingsVariables() {
  static const std::vector<std::string> variables = {"HOME=", "XDG_CONFIG_HOME=", "TELVIO_"};
  return variables;
}

// Runs `words` with the test's environment, less every variable that starts with one of
// `dropped`, and with `environment` added; as `uid` when it is not root (through setpriv, without
// root's groups). Its standard input is the null device, its standard output and standard error
// go to `logFile` (the test's own when empty), and it runs in a process group of its own, which is
// killed when it runs beyond `limitSeconds`.
inline ProgramRun runProgram(std::vector<std::string> words, const std::vector<std::string>& environment,
                             const std::string& logFile = std::string(), uid_t uid = 0, int limitSeconds = 30,
                             const std::vector<std::string>& dropped = settingsVariables()) {
  if (uid != 0) {
    const std::string id = std::to_string(uid);
    words.insert(words.begin(), {"setpriv", "--reuid", id, "--regid", id, "--clear-groups"});
  }
  std::vector<std::string> variables;
  for (char** entry = environ; *entry; ++entry) {
    const std::string item = *entry;
    bool kept = true;
    for (const std::string& start : dropped) kept = kept && item.rfind(start, 0) != 0;
    if (kept) variables.push_back(item);
  }
  variables.insert(variables.end(), environment.begin(), environment.end());
  std::vector<char*> argv, envp;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  for (std::string& item : variables) envp.push_back(item.data());
  envp.push_back(nullptr);

  ProgramRun run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (!logFile.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int error = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) return run;
  int status = 0;
  struct rusage usage {};
  while (wait4(pid, &status, WNOHANG, &usage) != pid) {
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(limitSeconds)) {
      kill(-pid, SIGKILL);
      wait4(pid, &status, 0, &usage);
      if (!logFile.empty()) run.log = readFile(logFile).value_or("");
      return run;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.finished = true;
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.maxResidentKiB = usage.ru_maxrss;
  if (!logFile.empty()) run.log = readFile(logFile).value_or("");
  return run;
}

}  // namespace telvio_test
