#pragma once
#include <string>
#include <vector>

// What the processes of the concurrency test write, and what a list they leave may hold.
namespace telvio_test {

const int RECENT_ENTRY_KINDS = 30;

inline char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string upperCase(std::string text) {
  for (char& c : text) c = asciiUpper(c);
  return text;
}

// Writers share entries, some in other letter case, so that their updates keep meeting equal ones.
inline std::string recentEntry(int writer, int update) {
  int kind = (writer * 7 + update * 3) % RECENT_ENTRY_KINDS;
  std::string entry = "-h server" + std::to_string(kind) + " -u user" + std::to_string(kind);
  return (writer + update) % 2 ? upperCase(entry) : entry;
}

// Empty when the list is whole: entries first, then only empty places, no two entries equal
// whatever their letter case, each one some writer wrote.
inline std::string listProblem(const std::vector<std::string>& list) {
  bool ended = false;
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string& entry = list[i];
    if (entry.empty()) {
      ended = true;
      continue;
    }
    if (ended) return "entry " + std::to_string(i + 1) + " behind an empty place";
    bool written = false;
    for (int kind = 0; kind < RECENT_ENTRY_KINDS && !written; ++kind) {
      std::string known = "-h server" + std::to_string(kind) + " -u user" + std::to_string(kind);
      written = entry == known || entry == upperCase(known);
    }
    if (!written) return "entry " + std::to_string(i + 1) + " never written: " + entry;
    for (size_t j = 0; j < i; ++j)
      if (upperCase(list[j]) == upperCase(entry))
        return "entry " + std::to_string(i + 1) + " repeats " + std::to_string(j + 1);
  }
  return std::string();
}

}  // namespace telvio_test
