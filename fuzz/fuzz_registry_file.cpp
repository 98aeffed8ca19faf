// Any bytes as a registry file. What parses must write back to a text that reads as the same keys
// and values, and that text must be stable: written again it comes out byte for byte the same.
// Line ends are the writer's choice, so the written text read with CR LF ends must agree as well.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_check.h"
#include "platform/posix/reg_file.h"

namespace {

void checkSameDocument(const platform::RegDocument& expected, const platform::RegDocument& actual) {
  FUZZ_CHECK(actual.keys.size() == expected.keys.size());
  for (size_t k = 0; k < expected.keys.size(); ++k) {
    const platform::RegKey& want = expected.keys[k];
    const platform::RegKey& got = actual.keys[k];
    FUZZ_CHECK(got.path == want.path);
    FUZZ_CHECK(got.values.size() == want.values.size());
    for (size_t v = 0; v < want.values.size(); ++v) {
      FUZZ_CHECK(got.values[v].name == want.values[v].name);
      FUZZ_CHECK(got.values[v].type == want.values[v].type);
      FUZZ_CHECK(got.values[v].data == want.values[v].data);
    }
  }
}

std::string withCrLf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly the input's size, so that reading past it is caught.
  const std::string input(reinterpret_cast<const char*>(data), size);
  platform::RegDocument parsed;
  if (!platform::parseRegFile(input, parsed)) return 0;

  const std::string written = platform::formatRegFile(parsed);
  platform::RegDocument reread;
  FUZZ_CHECK(platform::parseRegFile(written, reread));
  checkSameDocument(parsed, reread);
  FUZZ_CHECK(platform::formatRegFile(reread) == written);

  platform::RegDocument rereadCrLf;
  FUZZ_CHECK(platform::parseRegFile(withCrLf(written), rereadCrLf));
  checkSameDocument(parsed, rereadCrLf);
  return 0;
}
