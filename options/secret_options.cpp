#include "options/secret_options.h"

#include "options/client_option_definitions.h"
#include "options/options.h"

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
  // the next word, whatever that looks like.
  for (int i = 0; i < count; ++i) {
    const UTL_String word(words[i]);
    if (!word.startsWith("-")) continue;
    const OptionDefinition* entry = findOptionOfWordIn(clientOptionDefinitions, CLIENT_OPTION_COUNT, word);
    if (entry == nullptr || entry->takesValue != 1 || i + 1 >= count) continue;
    ++i;
    if (isSecret(entry)) positions.push_back(i);
  }
  return positions;
}
