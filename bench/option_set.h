/* The option set every launcher reads its command line into, in the record's fixed shape: each of
   the 41 options carries its 256 value slots inline, so the set is 87 KB, and each record is given
   its names. Written out here rather than taken from the launcher's sources: the baselines measure
   the shape every launcher must make, whatever ours does. */
#pragma once
#include <stdlib.h>

struct option_entry {
  const char* shortName;
  const char* longName;
  unsigned char takesValue;
  const char* spare;
  unsigned char isSet;
  const char* value;
  unsigned char multiValued;
  const char* values[256];
  int valueCount;
  int groups;
  const char* description;
};
enum { OPTION_COUNT = 41 };

/* Null when there is no memory for it. */
static inline struct option_entry* makeOptionSet(void) {
  struct option_entry* options = calloc(OPTION_COUNT, sizeof *options);
  if (!options) return NULL;
  for (int i = 0; i < OPTION_COUNT; ++i) options[i].shortName = options[i].longName = options[i].description = "";
  __asm__ volatile("" : : "r"(options) : "memory"); /* made and kept, as the launcher's set is */
  return options;
}
