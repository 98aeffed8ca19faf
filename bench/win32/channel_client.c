/* Sends one message COUNT times over one loopback connection, waiting for each echo, and prints the
   seconds it took. Usage: channel_client PORT COUNT MESSAGE */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Winsock is started first, as no socket call works before it, and the connection is made before
   timing begins. Each round then sends the message and gathers its echo in full before the next,
   so at most one message is under way. */
int main(int argc, char** argv) {
  if (argc < 4) return 2;
  int count = atoi(argv[2]);
  const char* message = argv[3];
  int length = (int)strlen(message);
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 3;
  struct sockaddr_in address = {0};
  address.sin_family = AF_INET;
  address.sin_port = htons((unsigned short)atoi(argv[1]));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  SOCKET connection = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  int tries = 0;
  while (connect(connection, (struct sockaddr*)&address, sizeof address) != 0) {
    /* A server still starting up gets about 5 seconds: 500 waits of 10 ms, each followed by a new
       socket. */
    if (++tries > 500) return 3;
    Sleep(10);
    closesocket(connection);
    connection = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  }
  BOOL one = TRUE;
  /* Otherwise Nagle's algorithm could hold a small send back until earlier data is acknowledged,
     adding to the time. */
  setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, (const char*)&one, sizeof one);
  char echo[512];
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  for (int i = 0; i < count; ++i) {
    if (send(connection, message, length, 0) != length) return 4;
    int got = 0;
    while (got < length) {
      int n = recv(connection, echo + got, (int)sizeof echo - got, 0);
      if (n <= 0) return 5;
      got += n;
    }
  }
  QueryPerformanceCounter(&end);
  closesocket(connection);
  WSACleanup();
  /* Ticks over ticks per second: 25000 at a frequency of 10000000 print 0.002500000. */
  printf("%.9f\n", (double)(end.QuadPart - start.QuadPart) / (double)frequency.QuadPart);
  return 0;
}
