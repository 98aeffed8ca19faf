// Takes the skin library's place in tests and leaves a mark in the file named by
// TELVIO_SKIN_PROBE when a program loads it.
#include <cstdio>
#include <cstdlib>

namespace {

struct LoadMark {
  LoadMark() {
    const char* path = std::getenv("TELVIO_SKIN_PROBE");
    if (path == nullptr || path[0] == '\0') return;
    if (FILE* marks = std::fopen(path, "ab")) {
      std::fputs("loaded\n", marks);
      std::fclose(marks);
    }
  }
} g_loadMark;

}  // namespace
