#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options/client_option_definitions.h"
#include "options/client_options.h"

namespace {

std::string nativeLine(const Options& options) { return options.buildCommandLine(GROUP_NATIVE, 1).narrow(); }

// The value of an option, or "<unset>" while it is not set.
std::string valueOf(const Options& options, const char* name) {
  const OptionEntry* entry = options.findOption(UTL_String(name));
  if (entry == nullptr) return "<no such option>";
  if (entry->isSet != 1) return "<unset>";
  return entry->value != nullptr ? entry->value : "<null>";
}

struct LineCase {
  const char* input;
  const char* nativeLine;
};

class LauncherCommandLine : public testing::TestWithParam<LineCase> {};

TEST_P(LauncherCommandLine, WritesTheNativeClientsOptions) {
  const ClientOptions options(GetParam().input);
  EXPECT_EQ(nativeLine(options), GetParam().nativeLine);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, LauncherCommandLine,
    testing::Values(
        LineCase{"", ""}, LineCase{"  \t\r\n ", ""},
        LineCase{"-h host1 -u \"john doe\" -c", " -h host1 -u \"john doe\" -c"},
        LineCase{"-c -h host1", " -h host1 -c"},  // table order, not the order given
        LineCase{"-HOST x", " -h x"}, LineCase{"-host x", " -h x"}, LineCase{"--host x", " -h x"},
        LineCase{"-Zhost x", " -h x"}, LineCase{"-h", ""}, LineCase{"-h -u bob", " -h -u"},
        LineCase{"-h a -h B", " -h B"}, LineCase{"-h a -h A", " -h a"}, LineCase{"-u \"\"", ""},
        LineCase{"-u \"john doe", " -u \"john  doe\""}, LineCase{"-", ""}, LineCase{"--", ""},
        LineCase{"-a calc", " -a calc"}, LineCase{"-application calc", " -a calc"},
        LineCase{"-repeat 3", " -repeat"}, LineCase{"-i", " -i"}, LineCase{"-help", ""},
        LineCase{"-nostart", ""}, LineCase{"-dc -portal srv1 -host h1", " -h h1"},
        LineCase{"/h x h=x -h=x", ""}, LineCase{"\t-h\r\nsrv\n-c\r", " -h srv -c"},
        LineCase{"\"-h\" srv", " -h srv"},
        LineCase{"-c \"\" -h x", " -h x -c"},  // a stray empty word does not end the line
        LineCase{"-u \"a\tb\"", " -u \"a\tb\""}, LineCase{"-u \"a\r\nb\"", " -u \"a\r\nb\""},
        LineCase{"-r -x -kb de", " -kb de -r -x"}, LineCase{"-sessionID 42 -record -ss", " -sessionID 42 -record -ss"}));

struct ValueCase {
  const char* input;
  const char* option;
  const char* value;
};

class LauncherCommandLineValue : public testing::TestWithParam<ValueCase> {};

TEST_P(LauncherCommandLineValue, SetsTheOption) {
  const ClientOptions options(GetParam().input);
  EXPECT_EQ(valueOf(options, GetParam().option), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, LauncherCommandLineValue,
    testing::Values(ValueCase{"-a calc", "app", "calc"}, ValueCase{"-a calc", "application", "<unset>"},
                    ValueCase{"-application calc", "application", "calc"},
                    ValueCase{"-application calc", "app", "<unset>"}, ValueCase{"-dc", "dc", "true"},
                    ValueCase{"-h -u bob", "user", "<unset>"}, ValueCase{"-h", "host", "<unset>"},
                    // An unpartnered quote: the rest of the line up to the next quote joins the value.
                    ValueCase{"-u \"john doe", "user", "john  doe"},
                    ValueCase{"-u \"a b\"c -h x", "user", "a b\"c  -h x"},
                    ValueCase{"-u \"a b\"c -h x", "host", "<unset>"},
                    ValueCase{"-u \"a b\"c d\"e f -c", "user", "a b\"c  d"},
                    ValueCase{"-u \"a b\"c d\"e f -c", "compression", "true"},
                    ValueCase{"-u a\"b c\"d", "user", "a\"b c\"d"},
                    ValueCase{"-socketport 28123", "socketport", "28123"},
                    ValueCase{"-p secret -P other", "password", "other"}));

class LauncherQuery : public testing::TestWithParam<LineCase> {};

TEST_P(LauncherQuery, WritesTheNativeClientsOptions) {
  const ClientOptions options{UTL_String(GetParam().input)};
  EXPECT_EQ(nativeLine(options), GetParam().nativeLine);
}

INSTANTIATE_TEST_SUITE_P(
    Queries, LauncherQuery,
    testing::Values(LineCase{"", ""}, LineCase{"host=srv1&application=calc", " -h srv1 -a calc"},
                    LineCase{"user=\"john doe\"&hp=3389", " -u \"john doe\" -hp 3389"},
                    LineCase{"&&host=x&&", " -h x"}, LineCase{"host", ""}, LineCase{"=x", ""},
                    LineCase{"host=", ""}, LineCase{"host=\"\"", ""}, LineCase{"host=\"", ""},
                    LineCase{"HOST=x", " -h x"}, LineCase{"c=0&nc=", " -c -nc"},
                    LineCase{"host=a=b", " -h a=b"}, LineCase{"host=%20x+y", " -h %20x+y"},
                    LineCase{"dc=1&config=c1&host=x", " -h x"}, LineCase{"host=x&host=y", " -h y"},
                    LineCase{"\"\"&host=x", " -h x"},  // an empty quoted pair does not end the query
                    LineCase{"\"host=x\"", " -h x"}, LineCase{"\"host=v&w\"", " -h v"},
                    LineCase{"\"a&b\"=c&host=x", " -h x"}, LineCase{"host=a\tb", " -h \"a\tb\""}));

class LauncherQueryValue : public testing::TestWithParam<ValueCase> {};

TEST_P(LauncherQueryValue, SetsTheOption) {
  const ClientOptions options{UTL_String(GetParam().input)};
  EXPECT_EQ(valueOf(options, GetParam().option), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    Queries, LauncherQueryValue,
    testing::Values(ValueCase{"dc=1", "dc", "true"}, ValueCase{"user=\"john doe\"&hp=3389", "HostPort", "3389"},
                    // The quoted "&" keeps the pair whole; the value ends before it and keeps its
                    // opening quote, having no closing one.
                    ValueCase{"app=\"a&b\"&host=x", "app", "\"a"}, ValueCase{"app=\"a&b\"&host=x", "host", "x"},
                    ValueCase{"host=\"", "host", "<unset>"}, ValueCase{"a=calc", "app", "calc"},
                    ValueCase{"dc=1&config=c1&host=x", "config", "c1"}));

struct ArgumentsCase {
  std::vector<const char*> arguments;
  const char* nativeLine;
};

class LauncherArguments : public testing::TestWithParam<ArgumentsCase> {};

TEST_P(LauncherArguments, WritesTheNativeClientsOptions) {
  const std::vector<const char*>& arguments = GetParam().arguments;
  const char* const* argv = arguments.data();
  const ClientOptions options(static_cast<int>(arguments.size()), argv);
  EXPECT_EQ(nativeLine(options), GetParam().nativeLine);
}

INSTANTIATE_TEST_SUITE_P(
    ArgumentVectors, LauncherArguments,
    testing::Values(ArgumentsCase{{}, ""}, ArgumentsCase{{"-h", "host1", "-u", "john doe", "-c"}, " -h host1 -u \"john doe\" -c"},
                    ArgumentsCase{{"-h"}, ""}, ArgumentsCase{{"-h", "-u", "bob"}, " -h -u"},
                    ArgumentsCase{{"--HOST", "x"}, " -h x"}, ArgumentsCase{{"-Zhost", "x"}, " -h x"},
                    ArgumentsCase{{"host", "x", "/h", "y"}, ""}, ArgumentsCase{{"-u", ""}, ""},
                    ArgumentsCase{{"-repeat", "3", "-i"}, " -repeat -i"},
                    ArgumentsCase{{"-u", "a\tb", "-p", "-"}, " -u \"a\tb\" -p -"},
                    // Words arrive whole: quotes in them are kept, not read as quoting.
                    ArgumentsCase{{"-h", "\"x\"", "-u", "a\"b\"c"}, " -u a\"b\"c"},
                    ArgumentsCase{{"-", "--", "-help", "-dc"}, ""}));

TEST(LauncherArguments, KeepsQuotesThatArriveInAWord) {
  const char* const argv[] = {"-h", "\"x\""};
  const ClientOptions options(2, argv);
  EXPECT_EQ(valueOf(options, "host"), "\"x\"");
}

// Every option given once through its long name (its short name where it has no long one), in
// reverse table order, each value option followed by a value of its own. A wrong name fails the
// lookup, a flag that should take a value (or the other way round) shifts the words after it,
// and a wrong group or order shows in what each mask writes.
TEST(LauncherOptionTable, EveryOptionReachesTheCommandLinesOfItsGroup) {
  const char* const byLongNames =
      "-args r41 -application ap40 -app a39 -clientframe -cw -ss -so -qt -md -mx -cbs -lz -fb -MultiMonitor "
      "-st -bc -keyboard kb25 -AutoConfigPrinters ac24 -IsSharedSession -i -repeat -play -record -nc "
      "-HostPort 17 -compression -credentials cr15 -authority au14 -sessionID s13 -pec pec12 "
      "-password p11 -user u10 -host h9 -setup -socketport 7 -register -portalport 5 -portal p4 "
      "-config c3 -nostart -dc";
  // Through short names wherever there is one. "application" has none of its own: "a" is "app".
  const char* const byShortNames =
      "-r r41 -application ap40 -a a39 -f -cw -ss -so -qt -md -mx -cbs -lz -fb -mm -st -bc -kb kb25 "
      "-ac ac24 -s -i -repeat -play -record -nc -hp 17 -c -credentials cr15 -authority au14 "
      "-sessionID s13 -pec pec12 -p p11 -u u10 -h h9 -setup -socketport 7 -register -portalport 5 "
      "-portal p4 -config c3 -nostart -dc";

  for (const char* input : {byLongNames, byShortNames}) {
    SCOPED_TRACE(input);
    const ClientOptions options(input);
    EXPECT_STREQ(options.buildCommandLine(GROUP_DESKTOP, 1).narrow(),
                 " -config c3 -portal p4 -portalport 5 -register -socketport 7 -setup");
    EXPECT_STREQ(options.buildCommandLine(GROUP_NATIVE, 1).narrow(),
                 " -h h9 -u u10 -p p11 -pec pec12 -sessionID s13 -authority au14 -credentials cr15 -c -hp 17"
                 " -nc -record -play -repeat -i -s -ac ac24 -kb kb25 -bc -st -mm -fb -lz -cbs -mx -md -qt"
                 " -so -ss -cw -f -a a39 -a ap40 -r r41");
    EXPECT_STREQ(options.buildCommandLine(GROUP_NATIVE, 0).narrow(),
                 " -host h9 -user u10 -password p11 -pec pec12 -sessionID s13 -authority au14"
                 " -credentials cr15 -compression -HostPort 17 -nc -record -play -repeat -i"
                 " -IsSharedSession -AutoConfigPrinters ac24 -keyboard kb25 -bc -st -MultiMonitor -fb"
                 " -lz -cbs -mx -md -qt -so -ss -cw -clientframe -app a39 -application ap40 -args r41");
    EXPECT_STREQ(options.buildCommandLine(GROUP_LAUNCHER, 1).narrow(), " -dc -nostart");
  }
}

TEST(LauncherOptionTable, HasNoHelpAndNoDefaults) {
  const ClientOptions options("-help --help");
  EXPECT_EQ(options.findOption(UTL_String("help")), nullptr);
  ASSERT_EQ(options.entryCount(), CLIENT_OPTION_COUNT);
  for (uint32_t i = 0; i < options.entryCount(); ++i) {
    EXPECT_EQ(options.entries()[i].isSet, 0) << i;
    EXPECT_EQ(options.defaultValue(i), nullptr) << i;
  }
}

TEST(LauncherOptionTable, DescriptionsAreShownInUsage) {
  ClientOptions options("");
  testing::internal::CaptureStderr();
  options.printUsage();
  const std::string usage = testing::internal::GetCapturedStderr();
  EXPECT_EQ(usage.rfind("\t-dc, -- \n\t\tLaunch the Vuzado Doriri.\n\t-, --nostart \n", 0), 0u);
  EXPECT_NE(usage.find("\t-i, -- \n\t\t\n\t-s, --IsSharedSession \n"), std::string::npos);
  EXPECT_NE(usage.find("\t-r, --args <args>\n\t\tThe argument flag that indicates we are to run the "
                       "application with specific arguments.\n"),
            std::string::npos);
}

TEST(LauncherOptionTable, ValuesSetByTheLauncherAreWritten) {
  ClientOptions options("-dc -register -portal srv1");
  options.setValue(options.findOption(UTL_String("socketport")), UTL_String(28123));
  options.setValue(options.findOption(UTL_String("config")), UTL_String("C:\\Program Files\\host.cfg"));
  EXPECT_STREQ(options.buildCommandLine(GROUP_DESKTOP, 1).narrow(),
               " -config \"C:\\Program Files\\host.cfg\" -portal srv1 -register -socketport 28123");
}

}  // namespace
