/* Starts a program COUNT times without waiting for it and prints the seconds it took.
   Usage: spawn_loop COUNT PROGRAM */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  int count = atoi(argv[1]);
  char line[MAX_PATH + 3];
  if (snprintf(line, sizeof line, "\"%s\"", argv[2]) >= (int)sizeof line) return 2;
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  for (int i = 0; i < count; ++i) {
    STARTUPINFOA startup = {sizeof startup};
    PROCESS_INFORMATION process;
    if (!CreateProcessA(argv[2], line, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process)) return 3;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  QueryPerformanceCounter(&end);
  printf("%.9f\n", (double)(end.QuadPart - start.QuadPart) / (double)frequency.QuadPart);
  return 0;
}
