/* Runs a program once and prints its wall time in seconds and its peak working set in KiB.
   Usage: measure PROGRAM [WORDS...]; a word holding a blank is quoted for the started program.
   The working set is read while the program runs: Wine cannot tell it once the program has ended. */
#include <windows.h>
#include <psapi.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  static char line[32768];
  size_t at = 0;
  for (int i = 1; i < argc; ++i) {
    int quote = argv[i][0] == '\0' || strpbrk(argv[i], " \t") != NULL;
    at += (size_t)snprintf(line + at, sizeof line - at, quote ? "%s\"%s\"" : "%s%s", i > 1 ? " " : "", argv[i]);
    if (at >= sizeof line) return 2;
  }
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  STARTUPINFOA startup = {0};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  if (!CreateProcessA(argv[1], line, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process)) {
    fprintf(stderr, "measure: %s did not start: error %lu\n", argv[1], GetLastError());
    return 3;
  }
  SIZE_T peak = 0;
  for (DWORD waited = WAIT_TIMEOUT; waited != WAIT_OBJECT_0;) {
    waited = WaitForSingleObject(process.hProcess, 1);
    if (waited == WAIT_FAILED) return 4;
    PROCESS_MEMORY_COUNTERS memory = {0};
    memory.cb = sizeof memory;
    if (GetProcessMemoryInfo(process.hProcess, &memory, sizeof memory) && memory.PeakWorkingSetSize > peak) {
      peak = memory.PeakWorkingSetSize;
    }
  }
  QueryPerformanceCounter(&end);
  DWORD exitCode = 0;
  GetExitCodeProcess(process.hProcess, &exitCode);
  if (exitCode >= 0xC0000000) return 5; /* it crashed or could not load, so its figures mean nothing */
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  printf("%.9f %lu\n", (double)(end.QuadPart - start.QuadPart) / (double)frequency.QuadPart,
         (unsigned long)(peak / 1024));
  return 0;
}
