// A library that shows whether it was loaded: its initialisation writes the file that
// TELVIO_PROBE_TRACE names. It exports the stand-in's marker, as a library a user put in place of
// the session library could.
#include <cstdio>
#include <cstdlib>

namespace {

struct Trace {
  Trace() {
    const char* file = std::getenv("TELVIO_PROBE_TRACE");
    if (file == nullptr) return;
    if (std::FILE* out = std::fopen(file, "w")) {
      std::fputs("initialised\n", out);
      std::fclose(out);
    }
  }
} g_trace;

}  // namespace

extern "C" int telvioSessionStandIn() { return 1; }
