// Any bytes as a registry file. What parses must write back to a text that reads as the same keys
// and values, in the same form, and that text must be stable: written again it comes out byte for
// byte the same. The same document written in each other encoding and line end must read back
// alike. What does not parse must say on which line, and why.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_check.h"
#include "platform/posix/registry/file_format.h"
#include "platform/posix/registry/file_read.h"
#include "platform/posix/registry/file_write.h"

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

bool sameForm(const platform::RegFileForm& a, const platform::RegFileForm& b) {
  return a.encoding == b.encoding && a.header == b.header && a.lineEnd == b.lineEnd;
}

// Lines end in LF, CR LF or a lone CR.
size_t lineCount(const std::string& text) {
  size_t lines = 1;
  for (size_t i = 0; i < text.size(); ++i)
    lines += text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'));
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly the input's size, so that reading past it is caught.
  const std::string input(reinterpret_cast<const char*>(data), size);
  platform::RegDocument parsed;
  platform::RegFault error;
  const bool read = platform::parseRegFile(input, parsed, &error);
  if (!read) {
    // A line of the file; in UTF-16 each line end is two bytes, so the count of line feeds bounds it.
    FUZZ_CHECK(error.line >= 1 && error.line <= lineCount(input));
    FUZZ_CHECK(!error.what.empty());
    FUZZ_CHECK(parsed.keys.empty());
    return 0;
  }

  const std::string written = platform::formatRegFile(parsed);
  platform::RegDocument reread;
  FUZZ_CHECK(platform::parseRegFile(written, reread));
  FUZZ_CHECK(sameForm(reread.form, parsed.form));
  checkSameDocument(parsed, reread);
  FUZZ_CHECK(platform::formatRegFile(reread) == written);

  for (platform::RegEncoding encoding :
       {platform::RegEncoding::Utf8, platform::RegEncoding::Utf8WithBom, platform::RegEncoding::Utf16}) {
    for (platform::RegLineEnd lineEnd :
         {platform::RegLineEnd::Lf, platform::RegLineEnd::CrLf, platform::RegLineEnd::Cr}) {
      platform::RegDocument other = parsed;
      other.form.encoding = encoding;
      other.form.lineEnd = lineEnd;
      platform::RegDocument otherRead;
      FUZZ_CHECK(platform::parseRegFile(platform::formatRegFile(other), otherRead));
      FUZZ_CHECK(sameForm(otherRead.form, other.form));
      checkSameDocument(parsed, otherRead);
    }
  }
  return 0;
}
