/*
 * Pins down how an option set copies its definitions, finds options by name, takes values, writes
 * a command line and prints usage. Most tests start from one small table of option rows, build a
 * set from it, give values directly or through a parser, and compare the entries or the written
 * text with literals. Row positions in that table are used as indexes, so its order matters to
 * many tests. A subclass that records each call before passing it on shows which virtual methods
 * the parsers go through. Tests that end the process run as death tests.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "options/options.h"

namespace {

// Bit 31 alone, which is -2147483648 as a signed number. ANDed with a mask it gives either zero or
// this negative number and never a positive one.
const int32_t SIGN_BIT_GROUP = static_cast<int32_t>(0x80000000u);

// Value-initialising the entry leaves value, spare, the collected values, their count and isSet
// null or zero, so callers set just what they need. The entry keeps the pointers it is given, so
// the texts must outlive it; the callers pass string literals.
OptionEntry definition(const char* shortName, const char* longName, uint8_t takesValue, int32_t groups,
                       const char* description) {
  OptionEntry entry{};
  entry.shortName = shortName;
  entry.longName = longName;
  entry.takesValue = takesValue;
  entry.groups = groups;
  entry.description = description;
  return entry;
}

// A small table of every shape the mechanism knows: a value option with a default, a flag, a
// multi-valued option, names missing on either side, a name shared by two rows, "help", and a
// group that only a negative mask could ask for.
std::vector<OptionEntry> fixtureDefinitions() {
  // Tests address these rows by number, such as 0 for "host", 1 for "verbose" and 6 for "vv", and
  // the usage test spells out the rows in order. Inserting or moving a row changes what those
  // tests look at.
  std::vector<OptionEntry> table;
  table.push_back(definition("h", "host", 1, 1, "The host."));
  // Only the value is filled in and isSet stays 0, so "home" acts as a default and is not written
  // to a command line.
  table.back().value = "home";
  table.push_back(definition("v", "verbose", 0, 2, "Talk more."));
  table.push_back(definition("", "tag", 1, 1, "A tag."));
  table.back().multiValued = 1;
  table.push_back(definition("x", "", 1, 4, ""));
  table.push_back(definition("", "help", 0, 16, "Show this."));
  table.push_back(definition("z", "sign", 0, SIGN_BIT_GROUP, "Never asked for."));
  // Comes after "verbose" on purpose: a lookup of "v" must stop at row 1, so this row can be
  // reached by its long name only.
  table.push_back(definition("v", "vv", 0, 2, "Shares a short name."));
  return table;
}

class OptionSet : public testing::Test {
 protected:
  OptionSet() : definitions(fixtureDefinitions()), options(definitions.data(), static_cast<uint32_t>(definitions.size())) {}

  // Gives a pointer into the set itself, so a later setValue shows through it. The check is a
  // non-fatal one because GoogleTest's fatal assertions cannot be used in a function that returns
  // a value.
  OptionEntry* entry(const char* name) {
    OptionEntry* found = options.findOption(UTL_String(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
  // The text is copied into a std::string before the temporary returned by buildCommandLine is
  // destroyed.
  std::string commandLine(int32_t mask, uint8_t preferShort) {
    return options.buildCommandLine(mask, preferShort).narrow();
  }

  // Must stay declared before the option set: members are initialised in declaration order, and
  // the set's constructor reads this table.
  std::vector<OptionEntry> definitions;
  Options options;
};

TEST_F(OptionSet, EntriesAreTheSetsOwnCopiesOfTheDefinitions) {
  ASSERT_EQ(options.entryCount(), definitions.size());
  for (uint32_t i = 0; i < options.entryCount(); ++i) {
    const OptionEntry& copy = options.entries()[i];
    const OptionEntry& original = definitions[i];
    // On two char pointers EXPECT_NE compares addresses while EXPECT_STREQ compares text, so the
    // pair together proves a separate copy with equal content.
    EXPECT_NE(copy.shortName, original.shortName);
    EXPECT_STREQ(copy.shortName, original.shortName);
    EXPECT_STREQ(copy.longName, original.longName);
    EXPECT_STREQ(copy.description, original.description);
    EXPECT_EQ(copy.takesValue, original.takesValue);
    EXPECT_EQ(copy.multiValued, original.multiValued);
    EXPECT_EQ(copy.groups, original.groups);
  }
  EXPECT_STREQ(entry("host")->value, "home");

  options.setValue(entry("host"), UTL_String("elsewhere"));
  EXPECT_STREQ(definitions[0].value, "home");
}

TEST(OptionSetDefinitions, CopiesSpareTextsAndCollectedValues) {
  // Fills the members that the shared table leaves null or zero, including isSet, which has to
  // survive the copy as well.
  OptionEntry tagged = definition("t", "tag", 1, 1, "Tags.");
  tagged.spare = "kept";
  tagged.multiValued = 1;
  tagged.values[0] = "one";
  tagged.values[1] = "two";
  tagged.valueCount = 2;
  tagged.isSet = 1;
  Options options(&tagged, 1);

  const OptionEntry& copy = options.entries()[0];
  EXPECT_NE(copy.spare, tagged.spare);
  EXPECT_STREQ(copy.spare, "kept");
  ASSERT_EQ(copy.valueCount, 2);
  EXPECT_STREQ(copy.values[0], "one");
  EXPECT_STREQ(copy.values[1], "two");
  EXPECT_NE(copy.values[0], tagged.values[0]);
  EXPECT_EQ(copy.isSet, 1);
}

TEST(OptionSetDefinitions, NoDefinitionsMakeAnEmptySet) {
  // The count of 5 must be disregarded when the table is null. The casts choose between the two
  // pointer constructors, as a bare nullptr would fit both.
  Options fromEntries(static_cast<const OptionEntry*>(nullptr), 5);
  Options fromCompact(static_cast<const OptionDefinition*>(nullptr), 5);
  for (Options* options : {&fromEntries, &fromCompact}) {
    EXPECT_EQ(options->entryCount(), 0u);
    options->parseCommandLine("-h x");
    EXPECT_EQ(options->findOption(UTL_String("h")), nullptr);
    EXPECT_EQ(options->buildCommandLine(-1, 1).length(), 0u);
  }
}

// A compact table gives each entry its names, value mark, groups and description as copies of
// its own, and nothing else: no spare text, no value, no collected values, not set.
TEST(OptionSetDefinitions, CompactDefinitionsMakeEntriesWithOnlyWhatTheyDefine) {
  const OptionDefinition table[] = {{"h", "host", 1, 1, "The host."}, {"", "verbose", 0, 8, ""}};
  const Options options(table, 2);
  ASSERT_EQ(options.entryCount(), 2u);
  for (uint32_t i = 0; i < 2; ++i) {
    const OptionEntry& entry = options.entries()[i];
    const OptionDefinition& definition = table[i];
    EXPECT_STREQ(entry.shortName, definition.shortName) << i;
    // The second row has an empty short name, so this also requires that an empty text gets a copy
    // of its own instead of sharing the table's pointer.
    EXPECT_NE(entry.shortName, definition.shortName) << i;
    EXPECT_STREQ(entry.longName, definition.longName) << i;
    EXPECT_NE(entry.longName, definition.longName) << i;
    EXPECT_STREQ(entry.description, definition.description) << i;
    EXPECT_NE(entry.description, definition.description) << i;
    EXPECT_EQ(entry.takesValue, definition.takesValue) << i;
    EXPECT_EQ(entry.groups, definition.groups) << i;
    EXPECT_EQ(entry.spare, nullptr) << i;
    EXPECT_EQ(entry.isSet, 0) << i;
    EXPECT_EQ(entry.value, nullptr) << i;
    EXPECT_EQ(entry.multiValued, 0) << i;
    EXPECT_EQ(entry.valueCount, 0) << i;
    for (const char* slot : entry.values) EXPECT_EQ(slot, nullptr) << i;
    EXPECT_EQ(options.defaultValue(i), nullptr) << i;
  }
}

// The launcher makes a fresh set for every launch message, one after another: whatever the set
// before it held, a new set holds only what its definitions give.
TEST(OptionSetDefinitions, ASetMadeAfterAnotherHoldsNothingOfIt) {
  const std::vector<OptionEntry> definitions = fixtureDefinitions();
  const uint32_t count = static_cast<uint32_t>(definitions.size());
  {
    // The inner block destroys this set before the next is made, so anything handed on from one to
    // the other could show up in the fresh one.
    Options used(definitions.data(), count);
    used.parseCommandLine("-h there -v -x one --tag a --tag b --tag c");
    // Makes sure the first set really collected values; otherwise the empty slots checked below
    // would prove nothing.
    ASSERT_EQ(used.findOption(UTL_String("tag"))->valueCount, 3);
  }
  const Options fresh(definitions.data(), count);
  ASSERT_EQ(fresh.entryCount(), count);
  for (uint32_t i = 0; i < count; ++i) {
    const OptionEntry& entry = fresh.entries()[i];
    EXPECT_EQ(entry.isSet, definitions[i].isSet) << i;
    // EXPECT_STREQ treats two null pointers as equal, so rows without a default are covered by the
    // same check as "host".
    EXPECT_STREQ(entry.value, definitions[i].value) << i;
    EXPECT_EQ(entry.valueCount, 0) << i;
    for (const char* slot : entry.values) EXPECT_EQ(slot, nullptr) << i;
  }
  EXPECT_EQ(fresh.buildCommandLine(-1, 1).length(), 0u);
}

// Each entry of `set` as its row of `table` makes it: the same texts, marks and groups, and the
// value, if any, as the row gives it.
void expectEntriesMadeFrom(const Options& set, const std::vector<OptionEntry>& table) {
  // A fatal failure here leaves only this helper, but that is enough to keep the loop from reading
  // past the end of a shorter table.
  ASSERT_EQ(set.entryCount(), table.size());
  for (uint32_t i = 0; i < set.entryCount(); ++i) {
    const OptionEntry& entry = set.entries()[i];
    EXPECT_STREQ(entry.shortName, table[i].shortName) << i;
    EXPECT_STREQ(entry.longName, table[i].longName) << i;
    EXPECT_STREQ(entry.description, table[i].description) << i;
    EXPECT_EQ(entry.takesValue, table[i].takesValue) << i;
    EXPECT_EQ(entry.groups, table[i].groups) << i;
    EXPECT_EQ(entry.multiValued, table[i].multiValued) << i;
    EXPECT_EQ(entry.isSet, table[i].isSet) << i;
    EXPECT_STREQ(entry.value, table[i].value) << i;
    // Expected null for every row, so the helper suits only tables without spare texts. It does
    // not look at collected values.
    EXPECT_EQ(entry.spare, nullptr) << i;
  }
}

// The next set may take over the entries the set before it gave back, with the texts they hold:
// a set of as many rows from another table holds that table's names, marks and groups alone.
TEST(OptionSetDefinitions, ASetOfOtherDefinitionsAfterAnotherHoldsOnlyItsOwn) {
  const std::vector<OptionEntry> first = fixtureDefinitions();
  const uint32_t count = static_cast<uint32_t>(first.size());
  std::vector<OptionEntry> second;
  std::vector<OptionDefinition> compactSecond;
  for (uint32_t i = 0; i < count; ++i) {
    // Each row differs from the first table's row in value mark and group: the marks are swapped,
    // and the groups run from 64 to 70. Row 0 also has no default and row 2 is not multi-valued,
    // so a leftover "home" or multi-value mark would be noticed.
    second.push_back(definition(i % 2 == 0 ? "" : "o", i % 3 == 0 ? "other" : "", first[i].takesValue == 1 ? 0 : 1,
                                static_cast<int32_t>(64 + i), i % 2 == 0 ? "Another." : ""));
    compactSecond.push_back(
        {second[i].shortName, second[i].longName, second[i].takesValue, second[i].groups, second[i].description});
  }
  {
    Options used(first.data(), count);
    used.parseCommandLine("-h there -v --tag a --tag b");
  }
  {
    const Options next(compactSecond.data(), count);
    expectEntriesMadeFrom(next, second);
  }
  // Goes back the other way, from compact rows to full ones, where the default and the multi-value
  // mark have to reappear.
  const Options again(first.data(), count);
  expectEntriesMadeFrom(again, first);
}

TEST_F(OptionSet, DefaultsAreTheValuesAsConstructedUntilSavedAgain) {
  EXPECT_STREQ(options.defaultValue(0), "home");
  EXPECT_EQ(options.defaultValue(1), nullptr);
  // The index equal to the entry count is one past the last row and gives null instead of being
  // read.
  EXPECT_EQ(options.defaultValue(options.entryCount()), nullptr);

  // Setting a value must leave the default alone; only saveDefaults takes the current values over.
  options.setValue(entry("host"), UTL_String("elsewhere"));
  EXPECT_STREQ(options.defaultValue(0), "home");
  options.saveDefaults();
  EXPECT_STREQ(options.defaultValue(0), "elsewhere");
}

TEST_F(OptionSet, FindsNamesIgnoringCaseAndTheFirstRowOfASharedName) {
  EXPECT_EQ(options.findOption(UTL_String("HOST")), &options.entries()[0]);
  EXPECT_EQ(options.findOption(UTL_String(UTL_W("hOsT"))), &options.entries()[0]);
  EXPECT_EQ(options.findOption(UTL_String("H")), &options.entries()[0]);
  EXPECT_EQ(options.findOption(UTL_String("v")), &options.entries()[1]);
  EXPECT_EQ(options.findOption(UTL_String("VV")), &options.entries()[6]);
  // Several rows have an empty short or long name, yet an empty name must match none of them. The
  // two lookups below rule out matching by prefix in either direction.
  EXPECT_EQ(options.findOption(UTL_String("")), nullptr);
  EXPECT_EQ(options.findOption(UTL_String("hos")), nullptr);
  EXPECT_EQ(options.findOption(UTL_String("hostx")), nullptr);
}

TEST_F(OptionSet, ValueOptionKeepsItsValueAgainstEmptyAndSameTextInOtherCase) {
  OptionEntry* host = entry("host");
  options.setValue(host, UTL_String(""));
  EXPECT_EQ(host->isSet, 0);
  EXPECT_STREQ(host->value, "home");

  options.setValue(host, UTL_String("Srv1"));
  EXPECT_EQ(host->isSet, 1);
  EXPECT_STREQ(host->value, "Srv1");
  // The text differs from "Srv1" only in case, so the stored spelling stays as it was.
  options.setValue(host, UTL_String("SRV1"));
  EXPECT_STREQ(host->value, "Srv1");
  options.setValue(host, UTL_String(UTL_W("srv2")));
  EXPECT_STREQ(host->value, "srv2");
  options.setValue(host, UTL_String(""));
  EXPECT_EQ(host->isSet, 1);
  EXPECT_STREQ(host->value, "srv2");
}

TEST_F(OptionSet, FlagIgnoresItsValue) {
  OptionEntry* verbose = entry("verbose");
  // Even "no" turns the flag on, and the stored text is "true" whatever was given.
  options.setValue(verbose, UTL_String("no"));
  EXPECT_EQ(verbose->isSet, 1);
  EXPECT_STREQ(verbose->value, "true");
  options.setValue(verbose, UTL_String(""));
  EXPECT_STREQ(verbose->value, "true");
}

TEST_F(OptionSet, MultiValuedOptionCollectsTwoHundredFiftySixValuesThenReplacesItsValue) {
  OptionEntry* tag = entry("tag");
  // One value per slot. While slots are free, the values go to the list and the entry's single
  // value stays null, which is why nothing is written although the option is set.
  for (int i = 0; i < OPTION_VALUE_SLOTS; ++i) options.setValue(tag, UTL_String(i));
  EXPECT_EQ(tag->isSet, 1);
  ASSERT_EQ(tag->valueCount, OPTION_VALUE_SLOTS);
  EXPECT_STREQ(tag->values[0], "0");
  EXPECT_STREQ(tag->values[255], "255");
  EXPECT_EQ(tag->value, nullptr);
  // The list is never written.
  EXPECT_EQ(commandLine(1, 1), "");

  // With the list full, one more value goes to the single value and the count stays put. The
  // option now has something to write, under its long name since it has no short one.
  options.setValue(tag, UTL_String("last"));
  EXPECT_EQ(tag->valueCount, OPTION_VALUE_SLOTS);
  EXPECT_STREQ(tag->value, "last");
  EXPECT_EQ(commandLine(1, 1), " -tag last");
}

struct MaskCase {
  int32_t mask;
  uint8_t preferShort;
  const char* commandLine;
};

// An option is written when it is set and its group shares a bit with the mask. Mask 3 is 1 and 2
// together, so it takes "host" from group 1 and "verbose" from group 2 but leaves out "x" in group
// 4.
TEST_F(OptionSet, WritesTheSetOptionsOfTheGroupsAskedFor) {
  options.setValue(entry("host"), UTL_String("srv"));
  options.setValue(entry("verbose"), UTL_String(""));
  options.setValue(entry("x"), UTL_String("1"));
  // Set on purpose, so that its absence under mask -1 comes from the group test and not from being
  // unset.
  options.setValue(entry("sign"), UTL_String(""));
  const MaskCase cases[] = {
      {0, 1, ""},
      {1, 1, " -h srv"},
      {3, 1, " -h srv -v"},
      {3, 0, " -host srv -verbose"},
      {3, 2, " -host srv -verbose"},  // only exactly 1 asks for short names
      {4, 1, " -x 1"},
      {4, 0, " -x 1"},  // without a long name the short one still names it
      {16, 1, ""},      // "help" is not set
      {-1, 1, " -h srv -v -x 1"},
      {SIGN_BIT_GROUP, 1, ""},  // the common bits read as a negative number
  };
  for (const MaskCase& c : cases) {
    // The cast makes the message show a number, because a uint8_t would be streamed as a
    // character.
    EXPECT_EQ(commandLine(c.mask, c.preferShort), c.commandLine) << "mask " << c.mask << " preferShort "
                                                                 << int(c.preferShort);
  }
}

TEST(OptionSetDefinitions, SetValueOptionWithoutValueTextIsLeftOutAndAnEmptyOneIsWrittenAsTwoQuotes) {
  // The marks and the empty value are put straight into the table because setValue ignores an
  // empty text for a value option and could not produce this state.
  OptionEntry table[] = {definition("a", "alpha", 1, 1, ""), definition("b", "beta", 1, 1, "")};
  table[0].isSet = 1;
  table[1].isSet = 1;
  table[1].value = "";
  Options options(table, 2);
  EXPECT_STREQ(options.buildCommandLine(1, 1).narrow(), " -b \"\"");
}

TEST_F(OptionSet, PrintsUsageForEveryEntryInTableOrder) {
  testing::internal::CaptureStderr();
  options.printUsage();
  const std::string usage = testing::internal::GetCapturedStderr();
  // A missing name still leaves its dash, comma or angle brackets in place, a flag's line ends in
  // a blank, and the default line appears only for "host", the one row with a value.
  EXPECT_EQ(usage,
            "\t-h, --host <host>\n\t\tThe host.\n\t\tdefault: home\n"
            "\t-v, --verbose \n\t\tTalk more.\n"
            "\t-, --tag <tag>\n\t\tA tag.\n"
            "\t-x, -- <>\n\t\t\n"
            "\t-, --help \n\t\tShow this.\n"
            "\t-z, --sign \n\t\tNever asked for.\n"
            "\t-v, --vv \n\t\tShares a short name.\n");
}

using OptionSetDeathTest = OptionSet;

TEST_F(OptionSetDeathTest, HelpFlagPrintsUsageAndEndsTheProcessWithZero) {
  const auto usage = testing::AllOf(testing::HasSubstr("\t-h, --host <host>\n\t\tThe host.\n"),
                                    testing::HasSubstr("\t-, --help \n\t\tShow this.\n"));
  // The statement runs in a child process, so the exit does not end the test program. The matcher
  // is applied to what the child wrote to stderr.
  EXPECT_EXIT(options.setValue(entry("help"), UTL_String("")), testing::ExitedWithCode(0), usage);
  // Shows that the parser reaches "help" between other options and in another case, with the same
  // exit.
  EXPECT_EXIT(options.parseCommandLine("-v --HELP -h x"), testing::ExitedWithCode(0), usage);
}

// Records every value given, so it shows that the parsers go through the virtual table.
class RecordingOptions : public Options {
 public:
  using Options::Options;
  using Options::parseArguments;
  using Options::parseCommandLine;

  // The call is recorded before the base class acts on it. An option without a long name, such as
  // "x", is recorded under an empty name.
  void setValue(OptionEntry* entry, const UTL_String& value) override {
    calls.emplace_back(entry->longName, value.narrow());
    Options::setValue(entry, value);
  }
  // Overriding one overload hides the others of that name, so the using declarations above are
  // needed to call the narrow ones on this class.
  void parseCommandLine(const UTL_WChar* commandLine) override {
    wideCommandLines.push_back(UTL_String(commandLine).narrow());
    Options::parseCommandLine(commandLine);
  }
  void parseArguments(const int& argc, const UTL_WChar* const* const& argv) override {
    // Reads the array before the base class sees it, so callers of this class must pass as many
    // texts as argc says.
    for (int i = 0; i < argc; ++i) wideArguments.push_back(UTL_String(argv[i]).narrow());
    Options::parseArguments(argc, argv);
  }

  std::vector<std::pair<std::string, std::string>> calls;
  std::vector<std::string> wideCommandLines;
  std::vector<std::string> wideArguments;
};

using Calls = std::vector<std::pair<std::string, std::string>>;

TEST(OptionSetParsers, GiveValuesThroughTheVirtualTable) {
  const std::vector<OptionEntry> table = fixtureDefinitions();
  RecordingOptions fromText(table.data(), static_cast<uint32_t>(table.size()));
  fromText.parseCommandLine("-v yes -h \"a b\" -x");
  EXPECT_EQ(fromText.wideCommandLines, std::vector<std::string>{"-v yes -h \"a b\" -x"});
  // "yes" follows a flag and is given to no option, the quotes around "a b" are removed, and "-x"
  // at the end of the line gets an empty value.
  EXPECT_EQ(fromText.calls, (Calls{{"verbose", ""}, {"host", "a b"}, {"", ""}}));

  RecordingOptions fromArguments(table.data(), static_cast<uint32_t>(table.size()));
  // Reading starts at index 0, with no program name skipped. The words come already split, so "a
  // b" needs no quotes to stay one value.
  const char* const argv[] = {"-tag", "a b", "-v", "-x"};
  fromArguments.parseArguments(4, argv);
  EXPECT_EQ(fromArguments.wideArguments, (std::vector<std::string>{"-tag", "a b", "-v", "-x"}));
  EXPECT_EQ(fromArguments.calls, (Calls{{"tag", "a b"}, {"verbose", ""}, {"", ""}}));

  RecordingOptions fromQuery(table.data(), static_cast<uint32_t>(table.size()));
  fromQuery.parseQuery(UTL_String("v=1&tag=\"t\"&nothing=2"));
  // Unlike the command line, a query hands a flag its text, here "1". The quotes around "t" are
  // stripped, and "nothing" matches no option, so it causes no call.
  EXPECT_EQ(fromQuery.calls, (Calls{{"verbose", "1"}, {"tag", "t"}}));
}

TEST(OptionSetParsers, WideArgumentsAndMissingTextsAreRead) {
  const std::vector<OptionEntry> table = fixtureDefinitions();
  Options options(table.data(), static_cast<uint32_t>(table.size()));
  // "-v" becomes the value of "host" despite its dash, "x" belongs to no option, and "-Zverbose"
  // sets the flag with a Z where a second dash could stand. The line written is therefore "-h"
  // with the value "-v", then the flag "-v".
  const UTL_WChar* const argv[] = {UTL_W("--host"), UTL_W("-v"), UTL_W("x"), UTL_W("-Zverbose")};
  options.parseArguments(4, argv);
  EXPECT_STREQ(options.buildCommandLine(3, 1).narrow(), " -h -v -v");

  Options untouched(table.data(), static_cast<uint32_t>(table.size()));
  // The casts select the narrow and the wide overload in turn. A null text must leave the set as
  // it was.
  untouched.parseCommandLine(static_cast<const char*>(nullptr));
  untouched.parseCommandLine(static_cast<const UTL_WChar*>(nullptr));
  const UTL_WChar* const* noArguments = nullptr;
  // A count of 3 with a null array must read nothing, in the wide and the narrow form alike.
  untouched.parseArguments(3, noArguments);
  const char* const* noNarrowArguments = nullptr;
  untouched.parseArguments(3, noNarrowArguments);
  EXPECT_EQ(untouched.buildCommandLine(-1, 1).length(), 0u);
}

}  // namespace
