// Values of any text given straight to options, written, and read back.
//
// Input: a byte of switches (bit 0: short names), a byte that splits the options between two sets
// (option i goes to the second when bit i % 8 is set), then records of an option byte (its index
// modulo the table size) and a value that runs to the next NUL. The two sets' command lines are
// joined with a blank, as a launch joins the request's options and the launcher's own.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/option_set_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t preferShort = data[0] & 1;
  const uint8_t split = data[1];

  ClientOptions first("");
  ClientOptions second("");
  size_t at = 2;
  while (at < size) {
    const uint32_t index = data[at++] % CLIENT_OPTION_COUNT;
    std::string value;
    for (; at < size && data[at] != 0; ++at) value += static_cast<char>(data[at]);
    ++at;
    if (!isProgramText(value)) continue;
    const OptionDefinition& definition = clientOptionDefinitions[index];
    // With short names "app" and "application" are both written "-a", which reads as "app".
    if (preferShort == 1 && std::strcmp(definition.longName, "application") == 0) continue;
    ClientOptions& target = ((split >> (index % 8)) & 1) ? second : first;
    const char* name = definition.longName[0] != '\0' ? definition.longName : definition.shortName;
    target.setValue(target.findOption(UTL_String(name)), UTL_String(value.c_str()));
  }

  checkReadsBackAsWritten(first);
  const std::string joined = std::string(first.buildCommandLine(EVERY_GROUP, preferShort).narrow()) + " " +
                             second.buildCommandLine(EVERY_GROUP, preferShort).narrow();
  const ClientOptions readBack(joined.c_str());
  for (uint32_t i = 0; i < CLIENT_OPTION_COUNT; ++i) {
    const OptionEntry& inFirst = first.entries()[i];
    const OptionEntry& given = inFirst.isSet == 1 ? inFirst : second.entries()[i];
    checkSameOptions(given, readBack.entries()[i]);
  }
  return 0;
}
