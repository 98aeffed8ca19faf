#pragma once
#include <cstdint>

// How many values a multi-valued option can collect; the slots are carried inline.
const int32_t OPTION_VALUE_SLOTS = 256;

// One option. A live entry of an option set (every text is the set's own heap copy); the same
// record can also serve as a full definition, texts pointing at constant text (the launcher's own
// table is written in the compact OptionDefinition instead). A name the option does not have is
// the empty text, never null, so names can always be compared and printed.
struct OptionEntry {
  const char* shortName;
  const char* longName;
  uint8_t takesValue;   // 1: followed by a value; 0: a flag
  const char* spare;    // carried along with the entry, read by nothing
  uint8_t isSet;        // once set, stays set
  const char* value;    // "true" for a flag that was given; null while there is none
  uint8_t multiValued;  // 1: successive values are collected in `values`
  const char* values[OPTION_VALUE_SLOTS];
  int32_t valueCount;   // used slots of `values`
  int32_t groups;       // bit mask tested against the mask of buildCommandLine
  const char* description;
};
