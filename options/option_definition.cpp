#include "options/option_definition.h"

#include "base/ascii_case.h"

namespace {

// An option has no such name when the name is empty; an empty name matches nothing.
bool nameMatches(const char* name, const char* wanted) {
  return name != nullptr && name[0] != '\0' && base::equalsIgnoringAsciiCase(name, wanted);
}

}  // namespace

bool optionNamed(const char* shortName, const char* longName, const char* wanted) {
  return nameMatches(shortName, wanted) || nameMatches(longName, wanted);
}
