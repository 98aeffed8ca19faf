#pragma once
// A writer process of the recent list's tests: a program beside the test program, started with
// its arguments. One still running when the object goes is killed.
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace telvio_test {

class WriterProcess {
 public:
  // `name` without ".exe"; no argument ends with a backslash, which would take the closing quote
  // of the Windows command line with it.
  WriterProcess(const std::string& name, const std::vector<std::string>& arguments) {
#ifdef _WIN32
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string program(self);
    program = program.substr(0, program.find_last_of("\\/") + 1) + name + ".exe";
    std::string commandLine = "\"" + program + "\"";
    for (const std::string& argument : arguments) commandLine += " \"" + argument + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    if (CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                       &info)) {
      CloseHandle(info.hThread);
      m_process = info.hProcess;
    }
#else
    char self[PATH_MAX] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return;
    std::string program(self);
    program = program.substr(0, program.rfind('/') + 1) + name;
    std::vector<std::string> words = arguments;
    std::vector<char*> argv = {&program[0]};
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    if (posix_spawn(&m_pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) m_pid = -1;
#endif
  }

  ~WriterProcess() {
    if (running()) kill();
  }

  WriterProcess(const WriterProcess&) = delete;
  WriterProcess& operator=(const WriterProcess&) = delete;

  bool started() const {
#ifdef _WIN32
    return m_process != nullptr;
#else
    return m_pid > 0;
#endif
  }

  bool running() {
    if (!started() || m_ended) return false;
#ifdef _WIN32
    if (WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT) return true;
    end();
#else
    int status = 0;
    if (waitpid(m_pid, &status, WNOHANG) == 0) return true;
    m_status = status;
    m_ended = true;
#endif
    return false;
  }

  // Ends it at once, with no chance to finish what it is doing.
  void kill() {
#ifdef _WIN32
    TerminateProcess(m_process, KILLED);
    WaitForSingleObject(m_process, INFINITE);
    end();
#else
    ::kill(m_pid, SIGKILL);
    waitpid(m_pid, &m_status, 0);
    m_ended = true;
#endif
  }

  // Its exit code once it has ended: the writer's own, or KILLED.
  int wait() {
    if (!started()) return -1;
#ifdef _WIN32
    if (!m_ended) {
      WaitForSingleObject(m_process, INFINITE);
      end();
    }
    return m_code;
#else
    if (!m_ended) {
      waitpid(m_pid, &m_status, 0);
      m_ended = true;
    }
    if (WIFSIGNALED(m_status)) return WTERMSIG(m_status) == SIGKILL ? KILLED : -1;
    return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
#endif
  }

  static const int KILLED = 137;

 private:
#ifdef _WIN32
  void end() {
    DWORD code = 0;
    GetExitCodeProcess(m_process, &code);
    CloseHandle(m_process);
    m_code = static_cast<int>(code);
    m_ended = true;
  }
  HANDLE m_process = nullptr;
  int m_code = -1;
#else
  pid_t m_pid = -1;
  int m_status = 0;
#endif
  bool m_ended = false;
};

}  // namespace telvio_test
