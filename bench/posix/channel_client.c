/* Sends one message COUNT times over one loopback connection, waiting for each echo, and prints the
   seconds it took. Usage: channel_client PORT COUNT MESSAGE */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

/* Connecting and its retries come before the clock starts, and each message waits for the whole
   echo of the one before, so the figure is that of successive round trips. The clock is monotonic,
   so setting the system time cannot distort it. */
static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  int count = atoi(argv[2]);
  const char* message = argv[3];
  size_t length = strlen(message);
  int connection = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in address = {0};
  address.sin_family = AF_INET;
  address.sin_port = htons((unsigned short)atoi(argv[1]));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int tries = 0;
  while (connect(connection, (struct sockaddr*)&address, sizeof address) != 0) {
    /* The 501st failure gives up, after 500 waits of 10 ms, about 5 seconds; a failed socket is
       replaced since POSIX leaves its state unspecified. */
    if (++tries > 500) return 3;
    usleep(10000);
    close(connection);
    connection = socket(AF_INET, SOCK_STREAM, 0);
  }
  int one = 1;
  setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  char echo[512];
  double start = now();
  for (int i = 0; i < count; ++i) {
    if (send(connection, message, length, 0) != (ssize_t)length) return 4;
    size_t got = 0;
    /* TCP keeps no message boundaries: a 100-byte echo may come as 60 and then 40. */
    while (got < length) {
      ssize_t n = recv(connection, echo + got, sizeof echo - got, 0);
      if (n <= 0) return 5;
      got += (size_t)n;
    }
  }
  double elapsed = now() - start;
  close(connection);
  printf("%.9f\n", elapsed);
  return 0;
}
