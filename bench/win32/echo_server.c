/* The least a launch channel can do: accept one loopback connection and echo every chunk. Given a
   program, it also starts that program for every chunk before echoing it, as a launch message asks.
   Usage: echo_server PORT [PROGRAM] */
#include <winsock2.h>
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

static int start(const char* program) {
  char line[MAX_PATH + 3];
  if (snprintf(line, sizeof line, "\"%s\"", program) >= (int)sizeof line) return 0;
  STARTUPINFOA startup = {sizeof startup};
  PROCESS_INFORMATION process;
  if (!CreateProcessA(program, line, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process)) return 0;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return 1;
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const char* program = argc > 2 ? argv[2] : NULL;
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
    if (program && !start(program)) return 5;
    if (send(connection, buffer, n, 0) != n) return 4;
  }
  shutdown(connection, SD_SEND);
  closesocket(connection);
  WSACleanup();
  return 0;
}
