#pragma once
#include <cstdint>

#include "base/unicode.h"
#include "options/option_entry.h"
#include "utl/utl_string.h"

// How a table of options is written down: only what every live entry starts from. A live set
// makes its OptionEntry records from these; everything else an entry holds starts empty. Kept
// this small because a program pays at start for every page of its tables that the loader must
// relocate, and the full records carry 256 value slots each.
struct OptionDefinition {
  const char* shortName;  // the empty text when the option has none
  const char* longName;   // the empty text when the option has none
  uint8_t takesValue;     // 1: followed by a value; 0: a flag
  int32_t groups;
  const char* description;
};

// Whether an option with these names is named `wanted`, case ignored the way the run-time
// library's _stricmp ignores it (ASCII letters fold). An empty name matches nothing.
bool optionNamed(const char* shortName, const char* longName, const char* wanted);

// The first of `count` definitions or entries, in table order, whose short or long name matches
// `name`, case ignored; null for an empty name.
template <typename Record>
const Record* findOptionIn(const Record* records, uint32_t count, const UTL_String& name) {
  const char* wanted = name.narrow();
  if (wanted[0] == '\0') return nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    if (optionNamed(records[i].shortName, records[i].longName, wanted)) return &records[i];
  }
  return nullptr;
}

// The one that a command-line word beginning with "-" names: the text after the dash, or failing
// that (and when it is long enough) the text after the second character, so "--host" and "-Xhost"
// work. The character dropped is one of the word's own form: a byte of narrow text, a character of
// wide text, where both halves of a surrogate pair go together (no narrow text could hold one
// alone).
template <typename Record>
const Record* findOptionOfWordIn(const Record* records, uint32_t count, const UTL_String& word) {
  const UTL_String name = word.substring(1, UTL_NOT_FOUND);
  const Record* found = findOptionIn(records, count, name);
  if (found != nullptr || name.length() <= 1) return found;
  uint32_t dropped = 1;
  if (name.kind() == UTL_WIDE && base::isHighSurrogate(name.wide()[0]) && base::isLowSurrogate(name.wide()[1])) {
    dropped = 2;
  }
  return name.length() > dropped ? findOptionIn(records, count, name.substring(dropped, UTL_NOT_FOUND)) : nullptr;
}
