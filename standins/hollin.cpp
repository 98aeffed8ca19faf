// Stand-in for the session-client library: instead of running a session it notes the command line
// it was handed, so that tests can see exactly what reached it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "base/unicode.h"
#include "connection/session_library.h"
#include "options/secret_options.h"
#include "platform/root_places.h"

#ifdef _WIN32
#define HOLLIN_EXPORT __declspec(dllexport)
#else
#define HOLLIN_EXPORT __attribute__((visibility("default")))
#endif

namespace {

// What createSessionInstantiator hands out; startExW expects it back.
int g_instantiator;

// UTF-16 to UTF-8; a lone surrogate, which UTF-8 cannot hold, becomes U+FFFD.
std::string toUtf8(const UTL_WChar* text) {
  std::string out;
  for (const UTL_WChar* p = text; *p != 0; ++p) {
    bool pair = false;
    base::appendUtf8(out, base::utf16Character(static_cast<uint16_t>(p[0]), static_cast<uint16_t>(p[1]), pair));
    if (pair) ++p;
  }
  return out;
}

// A real session runs until the user ends it, and startExW returns only then. Tests that look at
// the connection program while a session runs set TELVIO_SESSION_HOLD_MS to keep it that long.
void holdSession() {
  const char* hold = std::getenv("TELVIO_SESSION_HOLD_MS");
  if (hold == nullptr) return;
  long milliseconds = std::strtol(hold, nullptr, 10);
  if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

bool appendLine(const char* path, const std::string& line) {
  FILE* file = std::fopen(path, "ab");
  if (file == nullptr) return false;
  std::string record = line + "\n";
  bool written = std::fwrite(record.data(), 1, record.size(), file) == record.size();
  return std::fclose(file) == 0 && written;
}

bool isSet(const char* variable) { return variable != nullptr && variable[0] != '\0'; }

// The file the variable `name` names, when it is set and may be written: as root, only where no
// one else could have put the file or could swap it (a user's variable survives su without -);
// otherwise a line says why it is not.
const char* fileToWrite(const char* name, const char* what) {
  const char* path = std::getenv(name);
  if (!isSet(path)) return nullptr;
  const std::string refusal = platform::refusalForRoot(name, path, what, platform::RootUse::Write);
  if (refusal.empty()) return path;
  std::fputs(("hollin: " + refusal + ".\n").c_str(), stderr);
  return nullptr;
}

}  // namespace

extern "C" {

HOLLIN_EXPORT extern const char telvioSessionStandIn[] = "stand-in: starts no session";

HOLLIN_EXPORT int32_t createSessionInstantiator(void** instantiator) {
  if (instantiator == nullptr) return -1;
  *instantiator = &g_instantiator;
  return 0;
}

HOLLIN_EXPORT int32_t startExW(const UTL_WChar* commandLine, intptr_t reserved2, const UTL_WChar* reservedText3,
                               intptr_t reserved4, intptr_t reserved5, intptr_t reserved6, intptr_t reserved7,
                               intptr_t reserved8, void* instantiator) {
  // A real session library refuses a call it does not understand; so does this one, loudly, so
  // that a test sees no journal line.
  bool expected = commandLine != nullptr && reserved2 == 0 && reservedText3 != nullptr && reservedText3[0] == 0 &&
                  reservedText3[1] == 0 && reserved4 == 0 && reserved5 == 0 && reserved6 == 0 && reserved7 == 0 &&
                  reserved8 == 0 && instantiator == &g_instantiator;
  if (!expected) {
    std::fputs("hollin: startExW: unexpected arguments, no session\n", stderr);
    return -1;
  }
  std::string line = toUtf8(commandLine);
  const char* journal = fileToWrite("TELVIO_SESSION_JOURNAL", "the file the sessions are noted in");
  int32_t result = 0;
  if (journal) {
    result = appendLine(journal, line) ? 0 : -1;
  } else {
    std::string notice = "hollin: a session would start now: " + maskCommandLine(line.c_str());
    // A program without a console (any started by another on Windows) has no standard error to
    // show; the notice can go to a file instead.
    const char* notices = fileToWrite("TELVIO_SESSION_NOTICES", "the file for the session notices");
    if (notices) {
      result = appendLine(notices, notice) ? 0 : -1;
    } else {
      std::fputs((notice + "\n").c_str(), stderr);
      std::fflush(stderr);
    }
  }
  holdSession();
  return result;
}

}  // extern "C"
