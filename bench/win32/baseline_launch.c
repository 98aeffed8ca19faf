/* The least a launcher can do: make the option set its command line is read into, read the "Client"
   value from the registry and start that program with the rest of its own command line. */
#include "../option_set.h"
#include "client.h"

int main(void) {
  struct option_entry* options = makeOptionSet();
  if (!options) return 5;
  char client[MAX_PATH];
  readClient(client, sizeof client);
  if (!client[0]) return 3;

  /* Our own command line after the program name, which may be quoted. */
  const char* rest = GetCommandLineA();
  if (*rest == '"') {
    rest = strchr(rest + 1, '"');
    rest = rest ? rest + 1 : "";
  } else {
    while (*rest && *rest != ' ' && *rest != '\t') ++rest;
  }
  int started = startClient(client, rest);
  free(options);
  return started ? 1 : 0;
}
