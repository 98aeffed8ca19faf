// Any bytes through the command-word rule: the words of the text, written again by the rule,
// cut back into the same words; and a walk with any delimiter set ends, each word on a delimiter.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/command_words.h"
#include "fuzz/fuzz_check.h"

namespace {

// The delimiter sets the programs cut with: command lines, queries, and the quote of the repair.
const char* const DELIMITER_SETS[] = {base::COMMAND_LINE_BLANKS, "&", "\"", " \""};

void checkWalk(std::string_view text, std::string_view delimiters) {
  size_t at = 0;
  for (;;) {
    const base::WordSpan span = base::scanWord(text, at, delimiters);
    FUZZ_CHECK(span.start >= at && span.end >= span.start && span.end <= text.size());
    FUZZ_CHECK(span.end == text.size() || delimiters.find(text[span.end]) != std::string_view::npos);
    FUZZ_CHECK(!span.whollyQuoted || (text[span.start] == '"' && text[span.end - 1] == '"'));
    if (span.start == text.size()) return;
    FUZZ_CHECK(span.end > span.start);
    at = span.end;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const char* delimiters : DELIMITER_SETS) checkWalk(text, delimiters);

  std::vector<std::string> writable;
  std::string line;
  for (const std::string& word : base::splitCommandWords(text)) {
    std::string alone;
    base::appendCommandWord(alone, word);
    if (!base::readsBackWhole(word)) continue;
    FUZZ_CHECK(base::splitCommandWords(alone) == std::vector<std::string>{word});
    writable.push_back(word);
    line += ' ';
    line += alone;
  }
  FUZZ_CHECK(base::splitCommandWords(line) == writable);
  return 0;
}
