/* The least a launch channel can do: accept one loopback connection and echo every chunk. Told to
   launch, it also does for every chunk what the least launcher does before echoing it, as a launch
   message asks: it reads the message's query into an option set, reads "Client" from the registry
   and starts that program with the words of the query's options and then of its own, given after
   --launch.
   Usage: echo_server PORT [--launch [OPTIONS...]] */
#include <winsock2.h>
#include <stdlib.h>
#include <string.h>

#include "../option_set.h"
#include "client.h"

static struct option_entry* own;      /* the server's own options */
static struct option_entry* request;  /* a message's, made once and emptied after each */

/* One message's launch. */
static int launch(const char* message, int length) {
  if (!readLaunchMessage(request, message, (size_t)length)) return 0;
  char client[MAX_PATH];
  readClient(client, sizeof client);
  if (!client[0]) {
    fprintf(stderr, "echo_server: no \"Client\" value to start\n");
    return 0;
  }
  struct client_words words;
  beginClientWords(&words, client);
  addClientWords(&words, request);
  addClientWords(&words, own);
  DWORD error = startClient(words.words) ? 0 : GetLastError();
  clearOptions(request);
  if (error) {
    fprintf(stderr, "echo_server: %s did not start: error %lu\n", client, error);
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
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 3;
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  struct sockaddr_in address = {0};
  address.sin_family = AF_INET;
  address.sin_port = htons((unsigned short)atoi(argv[1]));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, (struct sockaddr*)&address, sizeof address) != 0 || listen(listener, SOMAXCONN) != 0) return 3;
  fprintf(stderr, "listening\n");
  SOCKET connection = accept(listener, NULL, NULL);
  closesocket(listener);
  char buffer[512];
  for (int n; (n = recv(connection, buffer, sizeof buffer, 0)) > 0;) {
    if (launches && !launch(buffer, n)) return 5;
    if (send(connection, buffer, n, 0) != n) return 4;
  }
  shutdown(connection, SD_SEND);
  closesocket(connection);
  WSACleanup();
  return 0;
}
