/* The least a launch channel can do: accept one loopback connection and echo every chunk. Given a
   program, it also starts that program for every chunk before echoing it, as a launch message asks,
   with the null device as its standard input; the ended ones are collected as it goes.
   Usage: echo_server PORT [PROGRAM] */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

static int start(char* program) {
  while (waitpid(-1, NULL, WNOHANG) > 0) {
  }
  char* argv[] = {program, NULL};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t child;
  int error = posix_spawn(&child, program, &actions, NULL, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  return error == 0;
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  char* program = argc > 2 ? argv[2] : NULL;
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
    if (program && !start(program)) return 5;
    if (send(connection, buffer, (size_t)n, 0) != n) return 4;
  }
  shutdown(connection, SHUT_WR);
  close(connection);
  while (wait(NULL) > 0) {
  }
  return 0;
}
