#include "options/options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "options/utl_tokenizer.h"
#include "platform/memory.h"
#include "base/ascii_case.h"
#include "base/command_words.h"

namespace {

const char* const HELP_OPTION = "help";
const char* const FLAG_VALUE = "true";

char* copyText(const char* text) {
  if (text == nullptr) return nullptr;
  const size_t size = std::strlen(text) + 1;
  char* copy = new char[size];
  std::memcpy(copy, text, size);
  return copy;
}

void releaseText(const char*& text) {
  delete[] const_cast<char*>(text);
  text = nullptr;
}

// Releases what the entry was given since it was made: its value, its collected values and the
// spare text; the entry is unset again. Slots past `valueCount` are null already, since values
// are only ever added at `valueCount`.
void releaseEntryValues(OptionEntry& entry) {
  releaseText(entry.spare);
  releaseText(entry.value);
  for (int32_t i = 0; i < entry.valueCount; ++i) releaseText(entry.values[i]);
  entry.valueCount = 0;
  entry.isSet = 0;
}

// Leaves the entry as a new one: every text released and every field zero.
void releaseEntryTexts(OptionEntry& entry) {
  releaseEntryValues(entry);
  releaseText(entry.shortName);
  releaseText(entry.longName);
  releaseText(entry.description);
  entry.takesValue = 0;
  entry.multiValued = 0;
  entry.groups = 0;
}

// Gives `held` a copy of `text`, keeping the copy it holds when that has the same text already.
void holdCopyOf(const char*& held, const char* text) {
  if (held != nullptr && text != nullptr && std::strcmp(held, text) == 0) return;
  releaseText(held);
  held = copyText(text);
}

void copyDefinition(const OptionDefinition& definition, OptionEntry& entry) {
  entry.takesValue = definition.takesValue;
  entry.multiValued = 0;
  entry.groups = definition.groups;
  holdCopyOf(entry.shortName, definition.shortName);
  holdCopyOf(entry.longName, definition.longName);
  holdCopyOf(entry.description, definition.description);
}

void copyDefinition(const OptionEntry& definition, OptionEntry& entry) {
  entry.takesValue = definition.takesValue;
  entry.isSet = definition.isSet;
  entry.multiValued = definition.multiValued;
  entry.groups = definition.groups;
  holdCopyOf(entry.shortName, definition.shortName);
  holdCopyOf(entry.longName, definition.longName);
  entry.spare = copyText(definition.spare);
  entry.value = copyText(definition.value);
  holdCopyOf(entry.description, definition.description);
  int32_t count = definition.valueCount;
  if (count < 0) count = 0;
  if (count > OPTION_VALUE_SLOTS) count = OPTION_VALUE_SLOTS;
  for (int32_t i = 0; i < count; ++i) {
    entry.values[i] = copyText(definition.values[i]);
    entry.valueCount = i + 1;  // kept current so a failed copy releases what was made
  }
}

// Kept because it pays: without it a launch over the channel takes 1.05 to 1.07 times as long.
// The entry array a set last gave back, lent to the next set of the same size: the launcher
// makes a fresh set from the same table for every launch message. A block that stays mapped is
// not faulted in again, page by page, for each one, and its entries keep their copies of the
// names and descriptions, which the next set keeps where its definitions have the same texts.
// Sets are used on one thread; each thread keeps its own. Trivially destructible, so that a set
// destroyed after the thread's other objects (a static one, at exit) still finds it.
struct SpareEntryArray {
  OptionEntry* entries;
  uint32_t count;
  bool threadEnded;  // the block was freed with the thread's objects: arrays given back now go
};
thread_local SpareEntryArray t_spareEntries = {nullptr, 0, false};

void freeEntryArray(OptionEntry* entries, uint32_t count) {
  if (entries == nullptr) return;
  for (uint32_t i = 0; i < count; ++i) releaseEntryTexts(entries[i]);
  ::operator delete[](entries);
}

// Frees the spare block when the thread's objects are destroyed; made by the first block kept.
struct SpareEntryArrayRelease {
  ~SpareEntryArrayRelease() {
    freeEntryArray(t_spareEntries.entries, t_spareEntries.count);
    t_spareEntries = {nullptr, 0, true};
  }
};

// Entries are large (their value slots are inline) and every one is written when it is made, so a
// new block's pages are all touched at once: the system is asked to map them in one go. A lent
// block comes with its entries unset, their names and descriptions still held.
OptionEntry* newEntryArray(uint32_t count) {
  if (t_spareEntries.entries != nullptr && t_spareEntries.count == count) {
    OptionEntry* entries = t_spareEntries.entries;
    t_spareEntries.entries = nullptr;
    return entries;
  }
  const size_t size = sizeof(OptionEntry) * count;
  void* block = ::operator new[](size);
  platform::prepareForWriting(block, size);
  OptionEntry* entries = static_cast<OptionEntry*>(block);
  for (uint32_t i = 0; i < count; ++i) new (&entries[i]) OptionEntry();
  return entries;
}

// Releases the entries' values and keeps the block for the next set.
void releaseEntryArray(OptionEntry* entries, uint32_t count) {
  if (t_spareEntries.threadEnded) {
    freeEntryArray(entries, count);
    return;
  }
  static thread_local SpareEntryArrayRelease release;
  (void)release;
  for (uint32_t i = 0; i < count; ++i) releaseEntryValues(entries[i]);
  freeEntryArray(t_spareEntries.entries, t_spareEntries.count);
  t_spareEntries.entries = entries;
  t_spareEntries.count = count;
}

// Whether a value can go into a command line so that the parser reads back exactly that value, and
// no more, whatever is written after it. There is no escape, so some values cannot be written at
// all; writing them anyway would let a value from outside end its word early and add options of
// its own to the command that is started.
bool isWritableValue(const char* value) {
  // One that begins with a quote is read back unquoted, or mended with the words after it.
  return value[0] != '"' && base::readsBackWhole(value);
}

}  // namespace

Options::Options(const OptionEntry* definitions, uint32_t count)
    : m_entries(nullptr), m_defaults(nullptr), m_entryCount(count) {
  try {
    Options::loadDefinitions(definitions, count);
    Options::saveDefaults();
  } catch (...) {
    releaseDefaults();
    releaseEntries();
    throw;
  }
}

Options::Options(const OptionDefinition* definitions, uint32_t count)
    : m_entries(nullptr), m_defaults(nullptr), m_entryCount(count) {
  try {
    makeEntries(definitions, count);
    Options::saveDefaults();
  } catch (...) {
    releaseDefaults();
    releaseEntries();
    throw;
  }
}

Options::~Options() {
  releaseDefaults();
  releaseEntries();
}

void Options::releaseEntries() {
  if (m_entries != nullptr) {
    releaseEntryArray(m_entries, m_entryCount);
    m_entries = nullptr;
  }
}

void Options::releaseDefaults() {
  if (m_defaults != nullptr) {
    for (uint32_t i = 0; i < m_entryCount; ++i) delete[] m_defaults[i];
    delete[] m_defaults;
    m_defaults = nullptr;
  }
}

void Options::loadDefinitions(const OptionEntry* definitions, uint32_t count) {
  // Reloading replaces the entries; defaults recorded for the old ones no longer apply.
  releaseDefaults();
  releaseEntries();
  makeEntries(definitions, count);
}

template <typename Definition>
void Options::makeEntries(const Definition* definitions, uint32_t count) {
  m_entryCount = 0;
  if (definitions == nullptr) count = 0;

  OptionEntry* entries = newEntryArray(count);
  try {
    for (uint32_t i = 0; i < count; ++i) copyDefinition(definitions[i], entries[i]);
  } catch (...) {
    freeEntryArray(entries, count);
    throw;
  }
  m_entries = entries;
  m_entryCount = count;
}

void Options::saveDefaults() {
  releaseDefaults();
  m_defaults = new char*[m_entryCount]();
  for (uint32_t i = 0; i < m_entryCount; ++i) m_defaults[i] = copyText(m_entries[i].value);
}

const char* Options::defaultValue(uint32_t index) const {
  if (m_defaults == nullptr || index >= m_entryCount) return nullptr;
  return m_defaults[index];
}

OptionEntry* Options::findOption(const UTL_String& name) const {
  return const_cast<OptionEntry*>(findOptionIn(m_entries, m_entryCount, name));
}

void Options::setValue(OptionEntry* entry, const UTL_String& value) {
  if (entry == nullptr) return;

  if (entry->takesValue != 0) {
    if (value.length() == 0) return;
    const char* text = value.narrow();
    if (entry->multiValued != 0 && entry->valueCount >= 0 && entry->valueCount < OPTION_VALUE_SLOTS) {
      entry->values[entry->valueCount] = copyText(text);
      ++entry->valueCount;
    } else if (entry->value == nullptr || !base::equalsIgnoringAsciiCase(entry->value, text)) {
      // The same text in another letter case keeps the spelling given first.
      const char* copy = copyText(text);
      releaseText(entry->value);
      entry->value = copy;
    }
    entry->isSet = 1;
    return;
  }

  if (entry->longName != nullptr && base::equalsIgnoringAsciiCase(entry->longName, HELP_OPTION)) {
    printUsage();
    std::fflush(stderr);
    std::exit(0);
  }
  const char* copy = copyText(FLAG_VALUE);
  releaseText(entry->value);
  entry->value = copy;
  entry->isSet = 1;
}

namespace {

OptionEntry* findOptionOfWord(const Options& options, const UTL_String& word) {
  return const_cast<OptionEntry*>(findOptionOfWordIn(options.entries(), options.entryCount(), word));
}

}  // namespace

void Options::parseCommandLine(const UTL_WChar* commandLine) {
  const UTL_String dash("-");
  const UTL_String quote("\"");
  const UTL_String whitespace(base::COMMAND_LINE_BLANKS);

  UTL_Tokenizer tokenizer{UTL_String(commandLine)};
  // A word of two double quotes reads as an empty token; only the end of the text ends the walk.
  for (UTL_String token = tokenizer.nextToken(whitespace); token.length() > 0 || !tokenizer.atEnd();
       token = tokenizer.nextToken(whitespace)) {
    if (!token.startsWith(dash)) continue;
    OptionEntry* entry = findOptionOfWord(*this, token);
    if (entry == nullptr) continue;

    UTL_String value;
    if (entry->takesValue == 1) {
      value = tokenizer.nextToken(whitespace);
      // An opening quote that the tokenizer could not pair: take the text up to the next quote
      // (or the end) as the rest of the value, and drop what trails that quote.
      if (value.startsWith(quote)) {
        UTL_String repaired = value.substring(1, UTL_NOT_FOUND);
        repaired += UTL_String(" ");
        repaired += tokenizer.nextToken(quote);
        tokenizer.nextToken(whitespace);
        value = repaired;
      }
    }
    setValue(entry, value);
  }
}

void Options::parseCommandLine(const char* commandLine) {
  const UTL_String narrowText(commandLine);
  parseCommandLine(narrowText.wide());
}

void Options::parseArguments(const int& argc, const UTL_WChar* const* const& argv) {
  if (argv == nullptr) return;
  const UTL_String dash("-");
  for (int i = 0; i < argc; ++i) {
    const UTL_String argument(argv[i]);
    if (!argument.startsWith(dash)) continue;
    OptionEntry* entry = findOptionOfWord(*this, argument);
    if (entry == nullptr) continue;

    UTL_String value;
    if (entry->takesValue == 1 && i + 1 < argc) {
      ++i;
      value = UTL_String(argv[i]);
    }
    setValue(entry, value);
  }
}

void Options::parseArguments(const int& argc, const char* const* const& argv) {
  const int count = (argv != nullptr && argc > 0) ? argc : 0;
  std::vector<UTL_String> copies;
  copies.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) copies.emplace_back(UTL_String(argv[i]).wide());
  // Wide strings hand out their own buffers, which stay put while `copies` is not resized.
  std::vector<const UTL_WChar*> arguments;
  arguments.reserve(copies.size());
  for (const UTL_String& copy : copies) arguments.push_back(copy.wide());
  const UTL_WChar* const* wideArguments = arguments.data();
  parseArguments(count, wideArguments);
}

void Options::parseQuery(const UTL_String& query) {
  const UTL_String ampersand("&");
  const UTL_String quote("\"");

  UTL_Tokenizer tokenizer(query);
  for (UTL_String pair = tokenizer.nextToken(ampersand); pair.length() > 0 || !tokenizer.atEnd();
       pair = tokenizer.nextToken(ampersand)) {
    const uint32_t equalsAt = pair.findChar('=');
    if (equalsAt == UTL_NOT_FOUND) continue;
    const UTL_String key = pair.substring(0, equalsAt);
    // Unsigned on purpose: with no "&" after the "=" the count wraps and reaches the end of the
    // pair; a quoted "&" after it ends the value there.
    const uint32_t ampersandAt = pair.findChar('&');
    UTL_String value = pair.substring(equalsAt + 1, ampersandAt - equalsAt - 1);
    if (value.startsWith(quote) && value.endsWith(quote)) value = value.substring(1, value.length() - 2);

    OptionEntry* entry = findOption(key);
    if (entry != nullptr) setValue(entry, value);
  }
}

UTL_String Options::buildCommandLine(int32_t mask, uint8_t preferShort) const {
  // Built in a growable buffer: appending to a UTL_String copies the whole text every time.
  std::string commandLine;
  for (uint32_t i = 0; i < m_entryCount; ++i) {
    const OptionEntry& entry = m_entries[i];
    if (entry.isSet != 1 || (entry.groups & mask) <= 0) continue;
    if (entry.takesValue != 0 && entry.value == nullptr) continue;
    if (entry.takesValue == 1 && !isWritableValue(entry.value)) continue;

    // An option without a long name is still named by its short one; a bare " -" would be lost.
    const bool hasShort = entry.shortName != nullptr && entry.shortName[0] != '\0';
    const bool hasLong = entry.longName != nullptr && entry.longName[0] != '\0';
    const char* name = (hasShort && (preferShort == 1 || !hasLong)) ? entry.shortName : entry.longName;
    commandLine += " -";
    if (name != nullptr) commandLine += name;
    if (entry.takesValue != 1) continue;

    commandLine += ' ';
    base::appendCommandWord(commandLine, entry.value);
  }
  return UTL_String(commandLine.c_str());
}

void Options::printUsage() {
  for (uint32_t i = 0; i < m_entryCount; ++i) {
    const OptionEntry& entry = m_entries[i];
    const char* shortName = entry.shortName != nullptr ? entry.shortName : "";
    const char* longName = entry.longName != nullptr ? entry.longName : "";
    std::fprintf(stderr, "\t-%s, --%s ", shortName, longName);
    if (entry.takesValue != 0) {
      std::fprintf(stderr, "<%s>\n", longName);
    } else {
      std::fprintf(stderr, "\n");
    }
    std::fprintf(stderr, "\t\t%s\n", entry.description != nullptr ? entry.description : "");
    const char* defaultText = defaultValue(i);
    if (defaultText != nullptr) std::fprintf(stderr, "\t\tdefault: %s\n", defaultText);
  }
}
