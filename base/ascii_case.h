#pragma once
#include <string_view>

// Letter case is ignored as Windows ignores it in registry names and as _stricmp does in the C
// locale: the ASCII letters A to Z fold to a to z, and every other byte compares by its value, so
// text beyond ASCII matches only as it is.
namespace base {

inline char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline bool startsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (asciiLower(text[i]) != asciiLower(prefix[i])) return false;
  return true;
}

inline bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && startsWithIgnoringAsciiCase(a, b);
}

}  // namespace base
