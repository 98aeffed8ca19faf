#include "platform/processes.h"

#include <windows.h>

#include <cstring>
#include <vector>

// The 32-bit layouts that the system's callers of the programs were built against.
static_assert(sizeof(void*) != 4 || sizeof(STARTUPINFOA) == 68, "STARTUPINFOA is not the 32-bit layout");
static_assert(sizeof(void*) != 4 || sizeof(SHELLEXECUTEINFOA) == 60, "SHELLEXECUTEINFOA is not the 32-bit layout");

namespace platform {
namespace {

bool waitAndClose(HANDLE process) {
  WaitForSingleObject(process, INFINITE);
  CloseHandle(process);
  return true;
}

class Win32Processes : public Processes {
 public:
  bool start(const char* applicationName, const char* commandLine, bool showNormal, bool wait,
             uint32_t* processId) override {
    STARTUPINFOA startup;
    std::memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    if (showNormal) {
      startup.dwFlags = STARTF_USESHOWWINDOW;
      startup.wShowWindow = SW_SHOWNORMAL;
    }
    PROCESS_INFORMATION process;
    std::memset(&process, 0, sizeof process);
    BOOL created = FALSE;
    DWORD error = 0;
    {
      // CreateProcessA may write into the command line, so it gets a copy of its own.
      std::vector<char> writable(commandLine, commandLine + std::strlen(commandLine) + 1);
      created = CreateProcessA(applicationName, writable.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS,
                               nullptr, nullptr, &startup, &process);
      if (!created) error = GetLastError();
    }
    // Freeing the copy may leave a code of its own; the caller is owed the start's.
    if (!created) {
      SetLastError(error);
      return false;
    }
    CloseHandle(process.hThread);
    if (processId != nullptr) *processId = process.dwProcessId;
    if (wait) return waitAndClose(process.hProcess);
    CloseHandle(process.hProcess);
    return true;
  }

  bool startElevated(const char* file, const char* parameters, bool showNormal, bool wait,
                     uint32_t* processId) override {
    SHELLEXECUTEINFOA execute;
    std::memset(&execute, 0, sizeof execute);
    execute.cbSize = sizeof execute;
    execute.fMask = wait || processId != nullptr ? SEE_MASK_NOCLOSEPROCESS : 0;
    execute.lpVerb = "runas";
    execute.lpFile = file;
    execute.lpParameters = parameters;
    execute.nShow = showNormal ? SW_SHOWNORMAL : SW_SHOW;
    if (!ShellExecuteExA(&execute)) return false;
    if (execute.hProcess == nullptr) return true;
    if (processId != nullptr) *processId = GetProcessId(execute.hProcess);
    if (wait) return waitAndClose(execute.hProcess);
    CloseHandle(execute.hProcess);
    return true;
  }

  uint32_t windowsMajorVersion() override {
    OSVERSIONINFOA version;
    std::memset(&version, 0, sizeof version);
    version.dwOSVersionInfoSize = sizeof version;
    GetVersionExA(&version);
    return version.dwMajorVersion;
  }

  bool canOpenExclusively(const char* path) override {
    HANDLE file = CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
  }
};

}  // namespace

template <>
Processes& Seam<Processes>::real() {
  static Win32Processes processes;
  return processes;
}

}  // namespace platform
