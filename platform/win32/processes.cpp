// Processes: the Windows half of platform/processes.h.
#include "platform/processes.h"

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/wide_text.h"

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
    STARTUPINFOW startup;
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
      // The wide texts, which CreateProcessW may write into the command line of.
      std::wstring wideApplication;
      std::wstring writable;
      if (!wideOf(applicationName, wideApplication) || !wideOf(commandLine, writable)) {
        error = ERROR_NO_UNICODE_TRANSLATION;
      } else {
        created = CreateProcessW(applicationName ? wideApplication.c_str() : nullptr, &writable[0], nullptr, nullptr,
                                 FALSE, NORMAL_PRIORITY_CLASS, nullptr, nullptr, &startup, &process);
        if (!created) error = GetLastError();
      }
    }
    // Freeing the texts may leave a code of its own; the caller is owed the start's.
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
    SHELLEXECUTEINFOW execute;
    std::memset(&execute, 0, sizeof execute);
    BOOL executed = FALSE;
    DWORD error = 0;
    {
      std::wstring wideFile;
      std::wstring wideParameters;
      if (!wideOf(file, wideFile) || !wideOf(parameters, wideParameters)) {
        error = ERROR_NO_UNICODE_TRANSLATION;
      } else {
        execute.cbSize = sizeof execute;
        execute.fMask = wait || processId != nullptr ? SEE_MASK_NOCLOSEPROCESS : 0;
        execute.lpVerb = L"runas";
        execute.lpFile = file ? wideFile.c_str() : nullptr;
        execute.lpParameters = parameters ? wideParameters.c_str() : nullptr;
        execute.nShow = showNormal ? SW_SHOWNORMAL : SW_SHOW;
        executed = ShellExecuteExW(&execute);
        if (!executed) error = GetLastError();
      }
    }
    // As for a start: the caller is owed the call's code, not what freeing the texts left.
    if (!executed) {
      SetLastError(error);
      return false;
    }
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
    std::wstring widePath;
    if (!wideOf(path, widePath)) return false;
    HANDLE file =
        CreateFileW(widePath.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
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
