/* Runs a program once and prints its wall time in seconds and its peak resident size in KiB.
   Started from this small program, the measured one inherits next to nothing that would count
   towards its peak. Usage: measure PROGRAM [WORDS...] */
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t child;
  int error = posix_spawn(&child, argv[1], NULL, NULL, argv + 1, environ);
  if (error != 0) {
    fprintf(stderr, "measure: %s did not start: %s\n", argv[1], strerror(error));
    return 3;
  }
  int status;
  struct rusage usage;
  if (wait4(child, &status, 0, &usage) != child) return 4;
  if (WIFSIGNALED(status)) return 5; /* it crashed, so its figures mean nothing */
  clock_gettime(CLOCK_MONOTONIC, &end);
  double seconds = (double)(end.tv_sec - start.tv_sec) + (double)(end.tv_nsec - start.tv_nsec) / 1e9;
  printf("%.9f %ld\n", seconds, usage.ru_maxrss);
  return 0;
}
