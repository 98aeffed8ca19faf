/* The least a launch channel can do: accept one loopback connection and echo every chunk. Told to
   launch, it also does for every chunk what the least launcher does before echoing it, as a launch
   message asks: it reads the message's query into an option set, reads "Client" from the registry
   file and starts that program with the words of the query's options and then of its own, given
   after --launch; the ended ones are collected as it goes.
   Usage: echo_server PORT [--launch [OPTIONS...]] */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include "../option_set.h"
#include "client.h"

static struct option_entry* own;      /* the server's own options */
static struct option_entry* request;  /* a message's, made once and emptied after each */

/* One message's launch. */
static int launch(const char* message, size_t length) {
  while (waitpid(-1, NULL, WNOHANG) > 0) {
  }
  if (!readLaunchMessage(request, message, length)) return 0;
  char client[4096];
  readClient(client, sizeof client);
  if (!client[0]) {
    fprintf(stderr, "echo_server: no \"Client\" value to start\n");
    return 0;
  }
  struct client_words words;
  beginClientWords(&words, client);
  addClientWords(&words, request);
  addClientWords(&words, own);
  int error = startClient(words.words);
  clearOptions(request);
  if (error) {
    fprintf(stderr, "echo_server: %s did not start: %s\n", client, strerror(error));
    return 0;
  }
  return 1;
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  int launches = argc > 2 && strcmp(argv[2], "--launch") == 0;
  if (launches) {
    own = makeOptionSet();
    request = makeOptionSet();
    if (!own || !request || !readArguments(own, argc - 3, argv + 3)) return 6;
  }
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in address = {0};
  address.sin_family = AF_INET;
  address.sin_port = htons((unsigned short)atoi(argv[1]));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, (struct sockaddr*)&address, sizeof address) != 0 || listen(listener, SOMAXCONN) != 0) return 3;
  fprintf(stderr, "listening\n");
  int connection = accept(listener, NULL, NULL);
  close(listener);
  char buffer[512];
  for (ssize_t n; (n = recv(connection, buffer, sizeof buffer, 0)) > 0;) {
    if (launches && !launch(buffer, (size_t)n)) return 5;
    if (send(connection, buffer, (size_t)n, 0) != n) return 4;
  }
  shutdown(connection, SHUT_WR);
  close(connection);
  while (wait(NULL) > 0) {
  }
  return 0;
}
