/* Starts a program COUNT times without waiting for it, collecting the ended ones as it goes, and
   prints the seconds it took. Usage: spawn_loop COUNT PROGRAM [WORDS...] */
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>

extern char** environ;

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  int count = atoi(argv[1]);
  double start = now();
  for (int i = 0; i < count; ++i) {
    while (waitpid(-1, NULL, WNOHANG) > 0) {
    }
    pid_t child;
    if (posix_spawn(&child, argv[2], NULL, NULL, argv + 2, environ) != 0) return 3;
  }
  double elapsed = now() - start;
  while (wait(NULL) > 0) {
  }
  printf("%.9f\n", elapsed);
  return 0;
}
