/* Runs a program once and prints its wall time in seconds and its peak resident size in KiB.
   Started from this small program, the measured one inherits next to nothing that would count
   towards its peak. Usage: measure PROGRAM [WORDS...] */
#include <spawn.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t child;
  if (posix_spawn(&child, argv[1], NULL, NULL, argv + 1, environ) != 0) return 3;
  int status;
  struct rusage usage;
  if (wait4(child, &status, 0, &usage) != child) return 4;
  if (WIFSIGNALED(status)) return 5; /* it crashed, so its figures mean nothing */
  clock_gettime(CLOCK_MONOTONIC, &end);
  double seconds = (double)(end.tv_sec - start.tv_sec) + (double)(end.tv_nsec - start.tv_nsec) / 1e9;
  printf("%.9f %ld\n", seconds, usage.ru_maxrss);
  return 0;
}
