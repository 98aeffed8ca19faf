/* The least a launcher can do: read its command line into the option set, read the "Client" value
   from the registry and start that program with the words the set gives the native client. */
#include "../option_set.h"
#include "client.h"

int main(int argc, char** argv) {
  struct option_entry* options = makeOptionSet();
  if (!options || !readArguments(options, argc - 1, argv + 1)) return 5;
  char client[MAX_PATH];
  readClient(client, sizeof client);
  if (!client[0]) return 3;
  struct client_words words;
  beginClientWords(&words, client);
  addClientWords(&words, options);
  int started = startClient(words.words);
  freeOptionSet(options);
  return started ? 1 : 0;
}
