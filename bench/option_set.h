/* The option set every launcher reads its command line into, and the words it writes from it for
   the native client. The record's fixed shape is written out here rather than taken from the
   launcher's sources, so that the baselines measure the shape every launcher must make, whatever
   ours does: each of the 41 options carries its 256 value slots inline, so the set is 87 KB. The
   options themselves are the launcher's table, linked in from its sources, so that a baseline hands
   the native client the very words the launcher does. As in every live set, each record holds its
   own copies of its names, description and value. */
#pragma once
#include <stdlib.h>
#include <string.h>
#include <strings.h>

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
enum { OPTION_COUNT = 41, NATIVE_GROUP = 1 };

/* A row of the launcher's table, laid out as its sources declare it. */
struct option_definition {
  const char* shortName;
  const char* longName;
  unsigned char takesValue;
  int groups;
  const char* description;
};
extern const struct option_definition clientOptionDefinitions[OPTION_COUNT];

static inline char* copyText(const char* text) {
  size_t size = strlen(text) + 1;
  char* copy = malloc(size);
  if (copy) memcpy(copy, text, size);
  return copy;
}

static inline void freeOptionSet(struct option_entry* options) {
  for (int i = 0; i < OPTION_COUNT; ++i) {
    free((void*)options[i].shortName);
    free((void*)options[i].longName);
    free((void*)options[i].description);
    free((void*)options[i].value);
  }
  free(options);
}

/* Each record made from its row of the table; null when there is no memory for it. */
static inline struct option_entry* makeOptionSet(void) {
  struct option_entry* options = calloc(OPTION_COUNT, sizeof *options);
  if (!options) return NULL;
  int made = 1;
  for (int i = 0; i < OPTION_COUNT; ++i) {
    const struct option_definition* row = &clientOptionDefinitions[i];
    options[i].shortName = copyText(row->shortName);
    options[i].longName = copyText(row->longName);
    options[i].description = copyText(row->description);
    options[i].takesValue = row->takesValue;
    options[i].groups = row->groups;
    made = made && options[i].shortName && options[i].longName && options[i].description;
  }
  if (!made) {
    freeOptionSet(options);
    return NULL;
  }
  return options;
}

/* The first option, in table order, with this short or long name, case ignored. */
static inline struct option_entry* findOption(struct option_entry* options, const char* name) {
  if (!name[0]) return NULL;
  for (int i = 0; i < OPTION_COUNT; ++i) {
    struct option_entry* option = &options[i];
    if ((option->shortName[0] && strcasecmp(option->shortName, name) == 0) ||
        (option->longName[0] && strcasecmp(option->longName, name) == 0))
      return option;
  }
  return NULL;
}

/* The option given: a copy of its value, or "true" for a flag. 0 when there is no memory. */
static inline int setOption(struct option_entry* option, const char* value) {
  char* copy = copyText(option->takesValue ? value : "true");
  if (!copy) return 0;
  free((void*)option->value);
  option->value = copy;
  option->isSet = 1;
  return 1;
}

/* Every option unset again, as a set made afresh. */
static inline void clearOptions(struct option_entry* options) {
  for (int i = 0; i < OPTION_COUNT; ++i) {
    free((void*)options[i].value);
    options[i].value = NULL;
    options[i].isSet = 0;
  }
}

/* Words as a command line gives them: "-name value" for an option that takes one, "-name" for a
   flag, "--name" and "-Xname" as well. 0 when there is no memory. */
static inline int readArguments(struct option_entry* options, int count, char** words) {
  for (int i = 0; i < count; ++i) {
    if (words[i][0] != '-') continue;
    struct option_entry* option = findOption(options, words[i] + 1);
    if (!option && words[i][1] && words[i][2]) option = findOption(options, words[i] + 2);
    if (!option) continue;
    if (option->takesValue && ++i == count) break;
    if (option->takesValue && !words[i][0]) continue;
    if (!setOption(option, words[i])) return 0;
  }
  return 1;
}

/* Pairs "name=value" joined by "&", as a launch message's query gives them; the text is cut up in
   place. 0 when there is no memory. */
static inline int readQuery(struct option_entry* options, char* query) {
  for (char* pair = strtok(query, "&"); pair; pair = strtok(NULL, "&")) {
    char* equals = strchr(pair, '=');
    if (!equals) continue;
    *equals = '\0';
    struct option_entry* option = findOption(options, pair);
    if (option && equals[1] && !setOption(option, equals + 1)) return 0;
  }
  return 1;
}

/* A launch message's query, which follows its first "?" (or starts the message without one) and
   ends at the closing tag, read into the set. 0 when there is no memory. */
static inline int readLaunchMessage(struct option_entry* options, const char* message, size_t length) {
  char query[513];
  if (length >= sizeof query) length = sizeof query - 1;
  memcpy(query, message, length);
  query[length] = '\0';
  char* start = strchr(query, '?');
  start = start ? start + 1 : query;
  char* end = strstr(start, "</launch>");
  if (end) *end = '\0';
  return readQuery(options, start);
}

/* The native client's words: its path, then for each set given to addClientWords every option of
   the client's group that was given, by its short name where it has one, and its value; a null
   word ends them. */
struct client_words {
  const char* words[4 * OPTION_COUNT + 2];
  int count;
  char names[2 * OPTION_COUNT][16];
  int named;
};

static inline void beginClientWords(struct client_words* out, const char* client) {
  out->words[0] = client;
  out->words[1] = NULL;
  out->count = 1;
  out->named = 0;
}

static inline void addClientWords(struct client_words* out, const struct option_entry* options) {
  for (int i = 0; i < OPTION_COUNT && out->named < 2 * OPTION_COUNT; ++i) {
    const struct option_entry* option = &options[i];
    if (!option->isSet || !(option->groups & NATIVE_GROUP)) continue;
    char* name = out->names[out->named++];
    name[0] = '-';
    strncpy(name + 1, option->shortName[0] ? option->shortName : option->longName, sizeof out->names[0] - 2);
    name[sizeof out->names[0] - 1] = '\0';
    out->words[out->count++] = name;
    if (option->takesValue) out->words[out->count++] = option->value;
  }
  out->words[out->count] = NULL;
}
