#pragma once
#include <string>
#include <vector>

// What the processes of the recent-list load test write, and the rules a list they leave keeps.
namespace telvio_test {
namespace load {

const int WRITERS = 8;
const int ROUNDS = 50;

inline std::string asUpperCase(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// Every writer adds entries of its own, a new one each round; letter case alternates so that a
// list which changed it would be caught.
inline std::string entry(int writer, int round) {
  std::string entry = "-h srv-w" + std::to_string(writer) + " -u user" + std::to_string(round);
  return round % 2 ? asUpperCase(entry) : entry;
}

inline bool isEntry(const std::string& text, int lastRound) {
  for (int writer = 0; writer < WRITERS; ++writer)
    for (int round = 1; round <= lastRound; ++round)
      if (text == entry(writer, round)) return true;
  return false;
}

// Empty when the list is whole: entries first, then only empty places, no two entries equal
// whatever their letter case, each one an entry some writer wrote by `lastRound`.
inline std::string listProblem(const std::vector<std::string>& list, int lastRound) {
  bool ended = false;
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string& text = list[i];
    const std::string place = "entry " + std::to_string(i + 1);
    if (text.empty()) {
      ended = true;
      continue;
    }
    if (ended) return place + " behind an empty place";
    if (!isEntry(text, lastRound)) return place + " never written: " + text;
    for (size_t j = 0; j < i; ++j)
      if (asUpperCase(list[j]) == asUpperCase(text)) return place + " repeats " + std::to_string(j + 1);
  }
  return std::string();
}

}  // namespace load
}  // namespace telvio_test
