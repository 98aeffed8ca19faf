#pragma once
#include <cstdint>

#include "options/option_definition.h"
#include "options/option_entry.h"
#include "utl/utl_string.h"
#include "base/wide_char.h"

// A live set of options made from a table of definitions: filled from a command line, an argument
// vector or a query text, looked up by name, and written back out as a command line for another
// program, keeping only the options of the groups asked for.
//
// The set owns every text of its entries. Pointers handed out by findOption stay valid until the
// set is destroyed (a value text until it is replaced). Not safe for concurrent use.
class Options {
 public:
  Options(const OptionEntry* definitions, uint32_t count);
  // The same from a compact table: each entry starts with the definition's names, value mark,
  // groups and description, and nothing else set.
  Options(const OptionDefinition* definitions, uint32_t count);
  virtual ~Options();

  Options(const Options&) = delete;
  Options& operator=(const Options&) = delete;

  // An empty value leaves a value-taking option as it was. A flag ignores the value; the flag
  // whose long name is "help" prints the usage text and ends the process.
  virtual void setValue(OptionEntry* entry, const UTL_String& value);
  virtual void printUsage();
  virtual void saveDefaults();
  virtual void parseCommandLine(const UTL_WChar* commandLine);
  virtual void parseArguments(const int& argc, const UTL_WChar* const* const& argv);
  virtual void parseCommandLine(const char* commandLine);
  virtual void parseArguments(const int& argc, const char* const* const& argv);
  virtual void parseQuery(const UTL_String& query);
  virtual void loadDefinitions(const OptionEntry* definitions, uint32_t count);

  // The first entry, in table order, whose short or long name matches, case ignored.
  OptionEntry* findOption(const UTL_String& name) const;

  // The set options of the groups in `mask`, in table order: empty, or pieces " -name" and
  // " -name value". Short names are used where they exist when `preferShort` is 1.
  UTL_String buildCommandLine(int32_t mask, uint8_t preferShort) const;

  uint32_t entryCount() const { return m_entryCount; }
  const OptionEntry* entries() const { return m_entries; }
  // The value entry `index` had when the defaults were saved, or null.
  const char* defaultValue(uint32_t index) const;

 protected:
  OptionEntry* m_entries;
  char** m_defaults;
  uint32_t m_entryCount;

 private:
  template <typename Definition>
  void makeEntries(const Definition* definitions, uint32_t count);
  void releaseEntries();
  void releaseDefaults();
};
