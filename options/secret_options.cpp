#include "options/secret_options.h"

#include "base/command_words.h"
#include "options/client_option_definitions.h"
#include "options/options.h"

const char* const CREDENTIAL_MASK = "********";

namespace {

// The rows of the table itself: no option set is built just to look names up.
const OptionDefinition* definitionNamed(const char* name) {
  return findOptionIn(clientOptionDefinitions, CLIENT_OPTION_COUNT, UTL_String(name));
}

bool isSecret(const OptionDefinition* entry) {
  static const OptionDefinition* const secret[] = {definitionNamed("password"), definitionNamed("pec"),
                                                   definitionNamed("credentials")};
  for (const OptionDefinition* candidate : secret) {
    if (entry != nullptr && entry == candidate) return true;
  }
  return false;
}

// The words of `text` with the places they were cut from, cut exactly as the option set cuts them.
std::vector<base::WordSpan> wordSpans(std::string_view text, const char* delimiters) {
  std::vector<base::WordSpan> spans;
  for (base::WordSpan span = base::scanWord(text, 0, delimiters); span.start < text.size();
       span = base::scanWord(text, span.end, delimiters)) {
    spans.push_back(span);
  }
  return spans;
}

UTL_String textOf(std::string_view text) { return UTL_String(std::string(text).c_str()); }

struct Masked {
  size_t start;
  size_t end;
};

// `text` with the spans [start, end) replaced by the mask; spans are in order and do not overlap.
std::string replaceSpans(std::string_view text, const std::vector<Masked>& masked) {
  std::string shown;
  size_t copied = 0;
  for (const Masked& span : masked) {
    shown.append(text.substr(copied, span.start - copied));
    shown += CREDENTIAL_MASK;
    copied = span.end;
  }
  shown.append(text.substr(copied));
  return shown;
}

}  // namespace

const OptionDefinition* clientOptionNamed(const UTL_String& name, bool commandLineWord) {
  const OptionDefinition* entry = findOptionIn(clientOptionDefinitions, CLIENT_OPTION_COUNT, name);
  if (entry == nullptr && commandLineWord && name.length() > 1) {
    entry = findOptionIn(clientOptionDefinitions, CLIENT_OPTION_COUNT, name.substring(1, UTL_NOT_FOUND));
  }
  return entry;
}

bool namesSecretOption(const UTL_String& name, bool commandLineWord) {
  return isSecret(clientOptionNamed(name, commandLineWord));
}

std::vector<int> secretArgumentPositions(int count, const char* const* words) {
  std::vector<int> positions;
  if (words == nullptr) return positions;
  // The walk of the option set over a vector of words: a word that names a value option takes
  // the next word, whatever that looks like. Each word is read as the set reads it, as wide text,
  // so that dropping one character of it drops all of that character's bytes.
  for (int i = 0; i < count; ++i) {
    const UTL_String word(UTL_String(words[i]).wide());
    if (!word.startsWith("-")) continue;
    const OptionDefinition* entry = findOptionOfWordIn(clientOptionDefinitions, CLIENT_OPTION_COUNT, word);
    if (entry == nullptr || entry->takesValue != 1 || i + 1 >= count) continue;
    ++i;
    if (isSecret(entry)) positions.push_back(i);
  }
  return positions;
}

std::string maskCommandLine(const char* commandLine) {
  const std::string_view text(commandLine);
  const std::vector<base::WordSpan> words = wordSpans(text, base::COMMAND_LINE_BLANKS);
  std::vector<Masked> masked;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string_view word = words[i].in(text);
    if (word.empty() || word[0] != '-') continue;
    const UTL_String name = textOf(word.substr(1));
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
    const std::string_view value = words[i].in(text);
    const bool mended = !value.empty() && value[0] == '"';
    masked.push_back({words[i].start, mended ? text.size() : words[i].end});
    if (mended) break;
  }
  return replaceSpans(text, masked);
}

std::string maskQuery(std::string_view query) {
  std::vector<Masked> masked;
  for (const base::WordSpan& span : wordSpans(query, "&")) {
    const std::string_view pair = span.in(query);
    const size_t equals = pair.find('=');
    if (equals == std::string_view::npos || !namesSecretOption(textOf(pair.substr(0, equals)), false)) continue;
    // Unquoting only takes the pair's ends, so its first "=" is the text's first "=" too.
    masked.push_back({query.find('=', span.start) + 1, span.end});
  }
  return replaceSpans(query, masked);
}
