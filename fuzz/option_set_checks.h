#pragma once
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/unicode.h"
#include "fuzz/fuzz_check.h"
#include "options/client_option_definitions.h"
#include "options/client_options.h"

const int32_t EVERY_GROUP = GROUP_NATIVE | GROUP_DESKTOP | GROUP_LAUNCHER;

// Narrow text is UTF-8, and what is not never reaches an option set: the programs' entries and
// the launch channel refuse it first, and the string library throws on it rather than change it.
inline bool isProgramText(const std::string& input) { return base::isUtf8(input); }

// `read` holds only options that `given` had, each with its value, and every option of `given`
// whose value holds no quote (a value with a quote may have been left out as unwritable).
inline void checkSameOptions(const OptionEntry& given, const OptionEntry& read) {
  if (read.isSet == 1) {
    FUZZ_CHECK(given.isSet == 1);
    FUZZ_CHECK(given.value != nullptr && read.value != nullptr);
    FUZZ_CHECK(std::strcmp(given.value, read.value) == 0);  // no text is changed on its way
  } else if (given.isSet == 1) {
    FUZZ_CHECK(given.value != nullptr && std::strchr(given.value, '"') != nullptr);
  }
}

// Writes every group under long names (two rows share the short name "a"), reads the text back
// and checks what comes back; writing what came back and reading it again changes nothing.
inline void checkReadsBackAsWritten(const Options& options) {
  const UTL_String written = options.buildCommandLine(EVERY_GROUP, 0);
  FUZZ_CHECK(written.length() == 0 || std::strncmp(written.narrow(), " -", 2) == 0);
  const ClientOptions readBack(written.narrow());
  FUZZ_CHECK(readBack.entryCount() == options.entryCount());
  for (uint32_t i = 0; i < options.entryCount(); ++i) checkSameOptions(options.entries()[i], readBack.entries()[i]);

  const UTL_String rewritten = readBack.buildCommandLine(EVERY_GROUP, 0);
  const ClientOptions readAgain(rewritten.narrow());
  FUZZ_CHECK(std::strcmp(readAgain.buildCommandLine(EVERY_GROUP, 0).narrow(), rewritten.narrow()) == 0);
}
