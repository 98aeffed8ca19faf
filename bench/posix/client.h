/* What the least launcher does for every launch: read the "Client" value from the registry file and
   start that program with the null device as its standard input (a program started from a launcher
   has none on Windows, and must not read the launcher's own here). */
#pragma once
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern char** environ;

/* The value, read from the file afresh; the empty text when the file or the value is missing. */
static inline void readClient(char* client, size_t size) {
  client[0] = '\0';
  const char* folder = getenv("TELVIO_REGISTRY");
  char path[4096];
  snprintf(path, sizeof path, "%s/machine.reg", folder ? folder : ".");
  FILE* file = fopen(path, "r");
  if (!file) return;
  char line[4096];
  while (fgets(line, sizeof line, file)) {
    if (strncmp(line, "\"Client\"=\"", 10) == 0) {
      char* end = strrchr(line + 10, '"');
      if (end) *end = '\0';
      snprintf(client, size, "%s", line + 10);
    }
  }
  fclose(file);
}

/* Starts the program words[0] names with these words: 0, or the error that kept it from starting. */
static inline int startClient(const char* const* words) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t child;
  int error = posix_spawn(&child, words[0], &actions, NULL, (char* const*)words, environ);
  posix_spawn_file_actions_destroy(&actions);
  return error;
}
