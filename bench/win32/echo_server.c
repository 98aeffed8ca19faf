/* The least a launch channel can do: accept one loopback connection and echo every chunk. Told to
   launch, it also does for every chunk what the least launcher does before echoing it, as a launch
   message asks: it reads "Client" from the registry and starts that program.
   Usage: echo_server PORT [--launch] */
#include <winsock2.h>
#include <stdlib.h>
#include <string.h>

#include "client.h"

static int launch(void) {
  char client[MAX_PATH];
  readClient(client, sizeof client);
  if (!client[0]) {
    fprintf(stderr, "echo_server: no \"Client\" value to start\n");
    return 0;
  }
  if (!startClient(client, "")) {
    fprintf(stderr, "echo_server: %s did not start: error %lu\n", client, GetLastError());
    return 0;
  }
  return 1;
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  int launches = argc > 2 && strcmp(argv[2], "--launch") == 0;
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
    if (launches && !launch()) return 5;
    if (send(connection, buffer, n, 0) != n) return 4;
  }
  shutdown(connection, SD_SEND);
  closesocket(connection);
  WSACleanup();
  return 0;
}
