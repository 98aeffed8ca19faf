/* The least a launcher can do: make the option set its command line is read into, read the "Client"
   value from the registry file and start that program with the words it was given. */
#include "../option_set.h"
#include "client.h"

int main(int argc, char** argv) {
  (void)argc;
  struct option_entry* options = makeOptionSet();
  if (!options) return 4;
  char client[4096];
  readClient(client, sizeof client);
  if (!client[0]) return 3;
  argv[0] = client;
  int error = startClient(argv);
  free(options);
  return error ? 0 : 1;
}
