/* The least a launcher can do: make the option set its command line is read into, read the "Client"
   value from the registry file and start that program with the words it was given, the null device
   as its standard input (a program started from a launcher has none on Windows, and must not read
   the launcher's own here). */
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "../option_set.h"

extern char** environ;

int main(int argc, char** argv) {
  struct option* options = makeOptionSet();
  if (!options) return 4;
  const char* folder = getenv("TELVIO_REGISTRY");
  char path[4096];
  snprintf(path, sizeof path, "%s/machine.reg", folder ? folder : ".");
  FILE* file = fopen(path, "r");
  if (!file) return 2;
  char line[4096];
  char client[4096] = "";
  while (fgets(line, sizeof line, file)) {
    if (strncmp(line, "\"Client\"=\"", 10) == 0) {
      char* end = strrchr(line + 10, '"');
      if (end) *end = '\0';
      snprintf(client, sizeof client, "%s", line + 10);
    }
  }
  fclose(file);
  if (!client[0]) return 3;
  argv[0] = client;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t child;
  int started = posix_spawn(&child, client, &actions, NULL, argv, environ) == 0;
  free(options);
  return started ? 1 : 0;
  (void)argc;
}
