// Any bytes as the query text of a launch request.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/option_set_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (!isProgramText(input)) return 0;
  const ClientOptions options{UTL_String(input.c_str())};
  checkReadsBackAsWritten(options);
  options.buildCommandLine(GROUP_NATIVE, 1);
  return 0;
}
