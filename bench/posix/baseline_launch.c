/* The least a launcher can do: read its command line into the option set, read the "Client" value
   from the registry file and start that program with the words the set gives the native client. */
#include "../option_set.h"
#include "client.h"

int main(int argc, char** argv) {
  struct option_entry* options = makeOptionSet();
  if (!options || !readArguments(options, argc - 1, argv + 1)) return 4;
  char client[4096];
  readClient(client, sizeof client);
  if (!client[0]) return 3;
  struct client_words words;
  beginClientWords(&words, client);
  addClientWords(&words, options);
  int error = startClient(words.words);
  freeOptionSet(options);
  return error ? 0 : 1;
}
