#include "platform/posix/command_words.h"

namespace platform {
namespace {

bool isDelimiter(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::vector<std::string> splitCommandWords(const std::string& text) {
  std::vector<std::string> words;
  size_t position = 0;
  const size_t length = text.size();
  for (;;) {
    while (position < length && isDelimiter(text[position])) ++position;
    if (position >= length) return words;
    const size_t start = position;
    // The first quoted section at or after the word's start protects its delimiters.
    const size_t open = text.find('"', start);
    const size_t close = open == std::string::npos ? std::string::npos : text.find('"', open + 1);
    while (position < length) {
      if (position == open && close != std::string::npos) position = close;
      if (isDelimiter(text[position])) break;
      ++position;
    }
    std::string word = text.substr(start, position - start);
    if (open != std::string::npos && word.size() >= 2 && word.front() == '"' && word.back() == '"') {
      word = word.substr(1, word.size() - 2);
    }
    words.push_back(word);
  }
}

}  // namespace platform
