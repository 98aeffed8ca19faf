#include "base/command_words.h"

namespace base {
namespace {

bool isIn(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }

}  // namespace

WordSpan scanWord(std::string_view text, size_t at, std::string_view delimiters) {
  const size_t length = text.size();
  while (at < length && isIn(text[at], delimiters)) ++at;

  const size_t start = at;
  const bool quotesProtect = !isIn('"', delimiters);
  bool quoting = false;
  while (at < length) {
    // The partner is looked for only once the scan reaches the opening quote, which keeps the walk
    // linear: a partner found is skipped to, and a missing one means no quote follows at all.
    if (quotesProtect && !quoting && text[at] == '"') {
      quoting = true;
      const size_t closing = text.find('"', at + 1);
      if (closing != std::string_view::npos) at = closing;
    }
    if (isIn(text[at], delimiters)) break;
    ++at;
  }
  const bool whollyQuoted = quoting && at - start >= 2 && text[start] == '"' && text[at - 1] == '"';
  return {start, at, whollyQuoted};
}

std::vector<std::string> splitCommandWords(std::string_view text) {
  std::vector<std::string> words;
  size_t at = 0;
  for (;;) {
    const WordSpan span = scanWord(text, at, COMMAND_LINE_BLANKS);
    if (span.start == text.size()) return words;
    words.emplace_back(span.in(text));
    at = span.end;
  }
}

bool needsQuotes(std::string_view word) {
  return word.empty() || word.find_first_of(COMMAND_LINE_BLANKS) != std::string_view::npos;
}

bool readsBackWhole(std::string_view word) {
  size_t quotes = 0;
  for (char c : word) quotes += c == '"';
  // Between quotes, a quote inside would end the section early.
  if (needsQuotes(word)) return quotes == 0;
  // A lone quote would pair with one in a later word and swallow everything in between; a bare
  // word with a quote at each end would lose them.
  const bool whollyQuoted = word.size() >= 2 && word.front() == '"' && word.back() == '"';
  return quotes != 1 && !whollyQuoted;
}

void appendCommandWord(std::string& line, std::string_view word) {
  if (!needsQuotes(word)) {
    line += word;
    return;
  }
  line += '"';
  line += word;
  line += '"';
}

}  // namespace base
