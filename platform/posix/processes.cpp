// Processes: the POSIX half of platform/processes.h.
#include "platform/processes.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/command_words.h"
#include "platform/last_error.h"
#include "platform/posix/interrupted.h"
#include "platform/posix/errors.h"
#include "platform/posix/folder_separator.h"

extern char** environ;

namespace platform {
namespace {

// Programs started and never waited for are collected here, so that none lingers as a zombie.
void collectEndedChildren() {
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

bool spawn(const std::string& program, const std::vector<std::string>& words, bool wait, uint32_t* processId) {
  collectEndedChildren();
  std::vector<char*> argv;
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  // A program started on Windows by a program without a console has no standard input; here it
  // would read its parent's, which whoever started the parent chose (and a browser's way reads a
  // message from it). It reads the null device instead.
  posix_spawn_file_actions_t actions;
  int error = posix_spawn_file_actions_init(&actions);
  pid_t child = 0;
  if (error == 0) {
    error = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (error == 0) error = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
  }
  if (error != 0) {
    setLastError(windowsErrorFromErrno(error));
    return false;
  }
  if (processId != nullptr) *processId = static_cast<uint32_t>(child);
  if (wait) retryOnInterrupt([child] { return waitpid(child, nullptr, 0); });
  return true;
}

class PosixProcesses : public Processes {
 public:
  bool start(const char* applicationName, const char* commandLine, bool, bool wait, uint32_t* processId) override {
    std::vector<std::string> words = base::splitCommandWords(commandLine);
    if (applicationName != nullptr) {
      words.insert(words.begin(), applicationName);
    } else if (words.empty()) {
      setLastError(windowsErrorFromErrno(ENOENT));
      return false;
    }
    return spawn(withSlashes(words.front()), words, wait, processId);
  }

  // No elevation step exists here: the program starts plainly.
  bool startElevated(const char* file, const char* parameters, bool showNormal, bool wait,
                     uint32_t* processId) override {
    return start(file, parameters != nullptr ? parameters : "", showNormal, wait, processId);
  }

  // Reads as a current Windows, so that the Vista-or-later branches run.
  uint32_t windowsMajorVersion() override { return 10; }

  // A file counts as held without sharing while another process holds an exclusive lock on it.
  bool canOpenExclusively(const char* path) override {
    int file = open(withSlashes(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) {
      setLastError(windowsErrorFromErrno(errno));
      return false;
    }
    struct stat status;
    int error = 0;
    if (fstat(file, &status) != 0) {
      error = errno;
    } else if (S_ISDIR(status.st_mode)) {
      error = EACCES;
    } else if (flock(file, LOCK_SH | LOCK_NB) != 0) {
      error = EWOULDBLOCK;
    }
    bool usable = error == 0;
    if (!usable) setLastError(windowsErrorFromErrno(error));
    close(file);
    return usable;
  }
};

}  // namespace

template <>
Processes& Seam<Processes>::real() {
  static PosixProcesses processes;
  return processes;
}

}  // namespace platform
