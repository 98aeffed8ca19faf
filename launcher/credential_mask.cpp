#include "launcher/credential_mask.h"

#include <cstring>
#include <vector>

#include "options/secret_options.h"
#include "options/utl_tokenizer.h"

const char* const CREDENTIAL_MASK = "********";

namespace {

struct Span {
  uint32_t start;
  uint32_t end;
  UTL_String token;
};

// The tokens of `text` with the places they were cut from, cut exactly as the option set cuts them.
std::vector<Span> tokenSpans(const char* text, const char* delimiters) {
  std::vector<Span> spans;
  UTL_Tokenizer tokenizer(text);
  const uint32_t length = static_cast<uint32_t>(std::strlen(text));
  uint32_t position = 0;
  for (;;) {
    while (position < length && std::strchr(delimiters, text[position]) != nullptr) ++position;
    if (position >= length) return spans;
    UTL_String token = tokenizer.nextToken(delimiters);
    spans.push_back({position, tokenizer.position(), token});
    position = tokenizer.position();
  }
}

// `text` with the spans [start, end) replaced by the mask; spans are in order and do not overlap.
std::string replaceSpans(const char* text, const std::vector<std::pair<uint32_t, uint32_t>>& masked) {
  std::string shown;
  uint32_t copied = 0;
  for (const auto& span : masked) {
    shown.append(text + copied, span.first - copied);
    shown += CREDENTIAL_MASK;
    copied = span.second;
  }
  shown.append(text + copied);
  return shown;
}

}  // namespace

std::string maskCommandLine(const char* commandLine) {
  const uint32_t length = static_cast<uint32_t>(std::strlen(commandLine));
  std::vector<Span> words = tokenSpans(commandLine, " \t\r\n");
  std::vector<std::pair<uint32_t, uint32_t>> masked;
  for (size_t i = 0; i < words.size(); ++i) {
    const UTL_String& word = words[i].token;
    if (!word.startsWith("-")) continue;
    const UTL_String name = word.substring(1, UTL_NOT_FOUND);
    if (!namesSecretOption(name, true)) {
      // The parser takes the next word as this option's value, never as an option of its own:
      // in " -u -p -p secret" the password is "secret".
      const OptionDefinition* entry = clientOptionNamed(name, true);
      if (entry != nullptr && entry->takesValue == 1) ++i;
      continue;
    }
    if (i + 1 == words.size()) break;
    ++i;
    // A value the parser would still mend with the text after it: none of that text is shown.
    bool mended = words[i].token.startsWith("\"");
    masked.push_back({words[i].start, mended ? length : words[i].end});
    if (mended) break;
  }
  return replaceSpans(commandLine, masked);
}

std::string maskQueryMessage(const char* message) {
  // The query runs from after the first "?" (or from the start) to the closing tag or the end.
  const char* query = std::strchr(message, '?');
  query = query != nullptr ? query + 1 : message;
  const char* closing = std::strstr(query, "</launch>");
  std::string queryText(query, closing != nullptr ? static_cast<size_t>(closing - query) : std::strlen(query));
  const uint32_t offset = static_cast<uint32_t>(query - message);

  std::vector<std::pair<uint32_t, uint32_t>> masked;
  for (const Span& pair : tokenSpans(queryText.c_str(), "&")) {
    uint32_t equals = pair.token.findChar('=', 0);
    if (equals == UTL_NOT_FOUND || !namesSecretOption(pair.token.substring(0, equals), false)) continue;
    // Unquoting only takes the pair's ends, so its first "=" is the text's first "=" too.
    const size_t valueStart = queryText.find('=', pair.start) + 1;
    masked.push_back({offset + static_cast<uint32_t>(valueStart), offset + pair.end});
  }
  return replaceSpans(message, masked);
}
