/* The least a launch channel can do: accept one loopback connection and echo every chunk. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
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
    if (send(connection, buffer, (size_t)n, 0) != n) return 4;
  }
  shutdown(connection, SHUT_WR);
  close(connection);
  return 0;
}
