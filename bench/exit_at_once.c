/* A native client that does nothing: what the launcher starts when only its own cost is measured.
   Asked to (TELVIO_BENCH_WORDS names a file), it first writes there the words it was started with,
   one a line, so that the driver can tell that a baseline hands on the very words ours does. */
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  const char* path = getenv("TELVIO_BENCH_WORDS");
  if (!path) return 0;
  char partial[4096];
  snprintf(partial, sizeof partial, "%s.partial", path);
  FILE* file = fopen(partial, "w");
  if (!file) return 2;
  for (int i = 1; i < argc; ++i) fprintf(file, "%s\n", argv[i]);
  /* Whole or not at all: the driver reads the file as soon as it is there. */
  return fclose(file) == 0 && rename(partial, path) == 0 ? 0 : 2;
}
