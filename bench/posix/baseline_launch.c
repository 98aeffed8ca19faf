/* The least a launcher can do: read the "Client" value from the registry file and start that program
   with the words it was given. */
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

extern char** environ;

int main(int argc, char** argv) {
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
  pid_t child;
  return posix_spawn(&child, client, NULL, NULL, argv, environ) == 0 ? 1 : 0;
  (void)argc;
}
