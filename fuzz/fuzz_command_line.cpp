// Any bytes as the launcher's command line, and the same bytes cut at NULs as an argument vector.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/option_set_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (!isProgramText(input)) return 0;

  const ClientOptions fromText(input.c_str());
  checkReadsBackAsWritten(fromText);
  fromText.buildCommandLine(GROUP_NATIVE, 1);
  fromText.buildCommandLine(GROUP_DESKTOP, 1);

  std::vector<std::string> words;
  size_t start = 0;
  for (size_t i = 0; i <= size; ++i) {
    if (i == size || data[i] == 0) {
      words.push_back(input.substr(start, i - start));
      start = i + 1;
    }
  }
  std::vector<const char*> pointers;
  for (const std::string& word : words) pointers.push_back(word.c_str());
  const char* const* argv = pointers.data();
  const ClientOptions fromArguments(static_cast<int>(pointers.size()), argv);
  checkReadsBackAsWritten(fromArguments);
  return 0;
}
