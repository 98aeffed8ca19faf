// The string searches against a plain model: for narrow text every search must give the position
// that a walk over the bytes, one candidate position at a time, gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "utl/utl_string.h"

namespace {

// The first NUL splits the input into the text and the text sought; a NUL ends a narrow string, so
// neither holds one.
void split(const uint8_t* data, size_t size, std::string& text, std::string& sought, uint32_t& from) {
  std::string input(reinterpret_cast<const char*>(data), size);
  from = input.empty() ? 0 : static_cast<uint8_t>(input[0]) % 64;
  if (!input.empty()) input.erase(0, 1);
  size_t nul = input.find('\0');
  text = input.substr(0, nul);
  sought = nul == std::string::npos ? std::string() : input.substr(nul + 1);
  sought = sought.substr(0, sought.find('\0'));
}

bool matchesAt(const std::string& text, const std::string& sought, size_t at) {
  return at + sought.size() <= text.size() && text.compare(at, sought.size(), sought) == 0;
}

uint32_t modelFind(const std::string& text, const std::string& sought, uint32_t from) {
  if (text.size() < sought.size()) return UTL_NOT_FOUND;
  for (size_t i = from; i + sought.size() <= text.size(); ++i) {
    if (matchesAt(text, sought, i)) return static_cast<uint32_t>(i);
  }
  return UTL_NOT_FOUND;
}

uint32_t modelFindLast(const std::string& text, const std::string& sought, uint32_t lowest) {
  if (text.size() < sought.size()) return UTL_NOT_FOUND;
  for (size_t i = text.size() - sought.size() + 1; i-- > lowest;) {
    if (matchesAt(text, sought, i)) return static_cast<uint32_t>(i);
  }
  return UTL_NOT_FOUND;
}

uint32_t modelFindChar(const std::string& text, char c, uint32_t from) {
  for (size_t i = from; i < text.size(); ++i) {
    if (text[i] == c) return static_cast<uint32_t>(i);
  }
  return UTL_NOT_FOUND;
}

void expect(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text, sought;
  uint32_t from = 0;
  split(data, size, text, sought, from);
  const UTL_String haystack(text.c_str());
  const UTL_String needle(sought.c_str());

  expect(haystack.find(needle, from) == modelFind(text, sought, from));
  expect(haystack.findLast(needle, from) == modelFindLast(text, sought, from));
  expect(haystack.startsWith(needle) == matchesAt(text, sought, 0));
  expect(haystack.endsWith(needle) ==
         (sought.size() <= text.size() && matchesAt(text, sought, text.size() - sought.size())));
  if (!sought.empty()) expect(haystack.findChar(sought[0], from) == modelFindChar(text, sought[0], from));

  const UTL_String part = haystack.substring(from, static_cast<uint32_t>(sought.size()));
  const std::string modelPart = from > text.size() ? std::string() : text.substr(from, sought.size());
  expect(std::string(part.narrow()) == modelPart);
  return 0;
}
