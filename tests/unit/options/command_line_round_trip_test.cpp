#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "options/client_option_definitions.h"
#include "options/client_options.h"

namespace {

const int32_t EVERY_GROUP = GROUP_NATIVE | GROUP_DESKTOP | GROUP_LAUNCHER;

struct WrittenValueCase {
  const char* value;
  const char* written;  // what the native command line holds for "host" set to the value
};

// Values that could end their word early are not written at all; everything else is written so
// that it reads back as itself.
TEST(CommandLineWriter, WritesOnlyValuesThatReadBackAsThemselves) {
  const WrittenValueCase cases[] = {
      {"srv1", " -h srv1"},
      {"-u", " -h -u"},
      {"a b", " -h \"a b\""},
      {" ", " -h \" \""},
      {"a\tb", " -h \"a\tb\""},
      {"a\rb", " -h \"a\rb\""},
      {"a\nb", " -h \"a\nb\""},
      {"a\"b\"c", " -h a\"b\"c"},
      {"a\"b\"c\"", " -h a\"b\"c\""},
      {"a=b&c", " -h a=b&c"},
      {"a\"b", ""},     // a lone quote would pair with one in a later word
      {"\"ab", ""},     // read back, a leading quote is stripped or repaired
      {"\"ab\"", ""},
      {"a \"b\"", ""},  // a quote inside quotes ends them early
      {"a\" b", ""},
      {"a\tb\"", ""},
      {"x\" -p pw -h \"y", ""},
  };
  for (const WrittenValueCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.value));
    ClientOptions options("");
    options.setValue(options.findOption(UTL_String("host")), UTL_String(c.value));
    const UTL_String line = options.buildCommandLine(GROUP_NATIVE, 1);
    EXPECT_STREQ(line.narrow(), c.written);

    const ClientOptions readBack(line.narrow());
    if (c.written[0] != '\0') {
      EXPECT_STREQ(readBack.findOption(UTL_String("host"))->value, c.value);
    }
    EXPECT_STREQ(readBack.buildCommandLine(EVERY_GROUP, 1).narrow(), c.written);
  }
}

// Rich in what shapes a command line: quotes, blanks, tabs, line breaks, dashes.
const char VALUE_ALPHABET[] = "\"\" \t\r\n--aB&=\\";

std::string randomValue(std::mt19937& random) {
  std::string value;
  const size_t length = random() % 9;
  for (size_t i = 0; i < length; ++i) value += VALUE_ALPHABET[random() % (sizeof VALUE_ALPHABET - 1)];
  return value;
}

template <typename Record>
const char* nameOf(const Record& record) {
  return record.longName[0] != '\0' ? record.longName : record.shortName;
}

// Random sets, split between two option sets whose command lines are joined with a blank, as a
// launch joins the request's options and the launcher's own. Reading the joined line back must
// give only options that were set, each with exactly its value, and every option whose value
// holds no quote.
TEST(CommandLineRoundTrip, ReadingWrittenCommandLinesGivesBackExactlyTheOptionsWritten) {
  std::mt19937 random(20240611);
  for (int round = 0; round < 2000; ++round) {
    const uint8_t preferShort = random() % 2;
    ClientOptions first("");
    ClientOptions second("");
    for (uint32_t i = 0; i < CLIENT_OPTION_COUNT; ++i) {
      const OptionDefinition& definition = clientOptionDefinitions[i];
      // With short names "app" and "application" are both written "-a", which reads as "app".
      if (preferShort == 1 && std::strcmp(definition.longName, "application") == 0) continue;
      if (random() % 3 == 0) continue;
      ClientOptions& target = random() % 2 == 0 ? first : second;
      const std::string value = definition.takesValue == 1 ? randomValue(random) : std::string();
      target.setValue(target.findOption(UTL_String(nameOf(definition))), UTL_String(value.c_str()));
    }

    const UTL_String firstLine = first.buildCommandLine(EVERY_GROUP, preferShort);
    const UTL_String secondLine = second.buildCommandLine(EVERY_GROUP, preferShort);
    const std::string joined = std::string(firstLine.narrow()) + " " + secondLine.narrow();
    const ClientOptions readBack(joined.c_str());

    for (uint32_t i = 0; i < CLIENT_OPTION_COUNT; ++i) {
      const OptionEntry& inFirst = first.entries()[i];
      const OptionEntry& inSecond = second.entries()[i];
      const OptionEntry& read = readBack.entries()[i];
      const OptionEntry& given = inFirst.isSet == 1 ? inFirst : inSecond;
      if (read.isSet == 1) {
        ASSERT_EQ(given.isSet, 1) << nameOf(read) << " in " << testing::PrintToString(joined);
        ASSERT_STREQ(read.value, given.value) << nameOf(read) << " in " << testing::PrintToString(joined);
      } else if (given.isSet == 1) {
        ASSERT_NE(std::strchr(given.value, '"'), nullptr) << nameOf(read) << " left out of "
                                                           << testing::PrintToString(joined);
      }
    }
  }
}

}  // namespace
