/* The least a connection program can do: load the skin library, ask the session library for its
   instantiator and start the session with the words it was given, joined by blanks. */
#include <dlfcn.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int32_t createSessionInstantiator(void** instantiator);
int32_t startExW(const uint16_t* commandLine, intptr_t reserved2, const uint16_t* reservedText3, intptr_t reserved4,
                 intptr_t reserved5, intptr_t reserved6, intptr_t reserved7, intptr_t reserved8, void* instantiator);

static const uint16_t EMPTY[2] = {0, 0};

int main(int argc, char** argv) {
  char self[PATH_MAX] = "";
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 32);
  if (length <= 0) return 2;
  self[length] = '\0';
  strcpy(strrchr(self, '/') + 1, "../bin/libskin.so");
  dlopen(self, RTLD_NOW);

  size_t size = 1;
  for (int i = 1; i < argc; ++i) size += strlen(argv[i]) + 1;
  uint16_t* line = calloc(size, sizeof *line);
  size_t at = 0;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line[at++] = ' ';
    for (const char* c = argv[i]; *c; ++c) line[at++] = (unsigned char)*c;
  }
  void* instantiator = NULL;
  createSessionInstantiator(&instantiator);
  startExW(line, 0, EMPTY, 0, 0, 0, 0, 0, instantiator);
  free(line);
  return 0;
}
