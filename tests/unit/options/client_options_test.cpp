#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options/client_option_definitions.h"
#include "options/client_options.h"
#include "tests/unit/scoped_character_set.h"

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

struct ValueCase {
  const char* input;
  const char* option;
  const char* value;
};

TEST(LauncherCommandLine, WritesTheNativeClientsOptions) {
  const LineCase cases[] = {
      {"", ""},
      {"  \t\r\n ", ""},
      {"-h host1 -u \"john doe\" -c", " -h host1 -u \"john doe\" -c"},
      {"-c -h host1", " -h host1 -c"},  // table order, not the order given
      {"-HOST x", " -h x"},
      {"-host x", " -h x"},
      {"--host x", " -h x"},
      {"-Zhost x", " -h x"},
      {"--h x", " -h x"},  // the retry without the second character, for names of any length
      {"--hp 1", " -hp 1"},
      {"-Xc", " -c"},
      {"-h", ""},
      {"-h -u bob", " -h -u"},
      {"-h a -h B", " -h B"},
      {"-h a -h A", " -h a"},
      {"-u \"\"", ""},
      {"-u \"john doe", " -u \"john  doe\""},
      {"-", ""},
      {"--", ""},
      {"-a calc", " -a calc"},
      {"-application calc", " -a calc"},
      {"-repeat 3", " -repeat"},
      {"-i", " -i"},
      {"-help", ""},
      {"-nostart", ""},
      {"-dc -portal srv1 -host h1", " -h h1"},
      {"/h x h=x -h=x", ""},
      {"\t-h\r\nsrv\n-c\r", " -h srv -c"},
      {"\"-h\" srv", " -h srv"},
      {"-c \"\" -h x", " -h x -c"},  // a stray empty word does not end the line
      {"-u \"a\tb\"", " -u \"a\tb\""},
      {"-u \"a\r\nb\"", " -u \"a\r\nb\""},
      {"-r -x -kb de", " -kb de -r -x"},
      {"-sessionID 42 -record -ss", " -sessionID 42 -record -ss"},
  };
  for (const LineCase& c : cases) {
    const ClientOptions options(c.input);
    EXPECT_EQ(nativeLine(options), c.nativeLine) << testing::PrintToString(c.input);
  }
}

TEST(LauncherCommandLine, SetsTheOptionsNamed) {
  const ValueCase cases[] = {
      {"-a calc", "app", "calc"},
      {"-a calc", "application", "<unset>"},
      {"-application calc", "application", "calc"},
      {"-application calc", "app", "<unset>"},
      {"-dc", "dc", "true"},
      {"-h -u bob", "user", "<unset>"},
      {"-h", "host", "<unset>"},
      {"-socketport 28123", "socketport", "28123"},
      {"-p secret -P other", "password", "other"},
      {"-u a\"b c\"d", "user", "a\"b c\"d"},
      // An unpartnered quote: the rest of the line up to the next quote joins the value.
      {"-u \"john doe", "user", "john  doe"},
      {"-u \"a b\"c -h x", "user", "a b\"c  -h x"},
      {"-u \"a b\"c -h x", "host", "<unset>"},
      {"-u \"a b\"c d\"e f -c", "user", "a b\"c  d"},
      {"-u \"a b\"c d\"e f -c", "compression", "true"},
      // The word after the repaired value is dropped, whatever it is.
      {"-u \"a\"b -h \"-c\"", "compression", "<unset>"},
  };
  for (const ValueCase& c : cases) {
    const ClientOptions options(c.input);
    EXPECT_EQ(valueOf(options, c.option), c.value) << testing::PrintToString(c.input) << ", " << c.option;
  }
}

TEST(LauncherQuery, WritesTheNativeClientsOptions) {
  const LineCase cases[] = {
      {"", ""},
      {"host=srv1&application=calc", " -h srv1 -a calc"},
      {"user=\"john doe\"&hp=3389", " -u \"john doe\" -hp 3389"},
      {"&&host=x&&", " -h x"},
      {"host", ""},
      {"=x", ""},
      {"host=", ""},
      {"host=\"\"", ""},
      {"host=\"", ""},
      {"HOST=x", " -h x"},
      {"c=0&nc=", " -c -nc"},  // flags as keys, whatever their value
      {"host=a=b", " -h a=b"},
      {"host=%20x+y", " -h %20x+y"},
      {"dc=1&config=c1&host=x", " -h x"},
      {"host=x&host=y", " -h y"},
      {"\"\"&host=x", " -h x"},  // an empty quoted pair does not end the query
      {"\"host=x\"", " -h x"},
      {"\"host=v&w\"", " -h v"},
      {"\"a&b\"=c&host=x", " -h x"},
      {"host=a\tb", " -h \"a\tb\""},
  };
  for (const LineCase& c : cases) {
    const ClientOptions options{UTL_String(c.input)};
    EXPECT_EQ(nativeLine(options), c.nativeLine) << testing::PrintToString(c.input);
  }
}

TEST(LauncherQuery, SetsTheOptionsNamed) {
  const ValueCase cases[] = {
      {"dc=1", "dc", "true"},
      {"user=\"john doe\"&hp=3389", "HostPort", "3389"},
      // The quoted "&" keeps the pair whole; the value ends before it and keeps its opening
      // quote, having no closing one.
      {"app=\"a&b\"&host=x", "app", "\"a"},
      {"app=\"a&b\"&host=x", "host", "x"},
      {"host=\"", "host", "<unset>"},
      {"a=calc", "app", "calc"},
      {"dc=1&config=c1&host=x", "config", "c1"},
  };
  for (const ValueCase& c : cases) {
    const ClientOptions options{UTL_String(c.input)};
    EXPECT_EQ(valueOf(options, c.option), c.value) << testing::PrintToString(c.input) << ", " << c.option;
  }
}

TEST(LauncherArguments, WritesTheNativeClientsOptions) {
  struct ArgumentsCase {
    std::vector<const char*> arguments;
    const char* nativeLine;
  };
  const ArgumentsCase cases[] = {
      {{}, ""},
      {{"-h", "host1", "-u", "john doe", "-c"}, " -h host1 -u \"john doe\" -c"},
      {{"-h"}, ""},
      {{"-h", "-u", "bob"}, " -h -u"},
      {{"--HOST", "x"}, " -h x"},
      {{"-Zhost", "x"}, " -h x"},
      {{"host", "x", "/h", "y"}, ""},
      {{"-u", ""}, ""},
      {{"-repeat", "3", "-i"}, " -repeat -i"},
      {{"-u", "a\tb", "-p", "-"}, " -u \"a\tb\" -p -"},
      {{"-h", "\"x\"", "-u", "a\"b\"c"}, " -u a\"b\"c"},  // "x" in quotes cannot be written back
      {{"-", "--", "-help", "-dc"}, ""},
  };
  for (const ArgumentsCase& c : cases) {
    const char* const* argv = c.arguments.data();
    const ClientOptions options(static_cast<int>(c.arguments.size()), argv);
    EXPECT_EQ(nativeLine(options), c.nativeLine) << testing::PrintToString(c.arguments);
  }
}

// A vector of words is read as wide text, so the character after the dash is dropped whole,
// however many bytes it takes; one command-line text is cut by its narrow characters, a byte each.
// Narrow text is UTF-8 on every system and in every locale, so both forms agree on that.
TEST(LauncherArguments, DropTheCharacterBeforeTheNameAsTheirFormCountsIt) {
  ScopedCharacterSet c("C");
  const char* const fromWords = " -h x";
  // U+00DC takes two bytes and one UTF-16 unit; U+2CC5A four bytes and two units, a surrogate
  // pair, which is dropped whole.
  for (const char* word : {"-\xc3\x9chost", "-\xc3\x9ch", "-\xf0\xac\xb1\x9ahost", "-\xf0\xac\xb1\x9ah"}) {
    SCOPED_TRACE(word);
    const std::vector<const char*> arguments = {word, "x"};
    const char* const* argv = arguments.data();
    EXPECT_EQ(nativeLine(ClientOptions(2, argv)), fromWords);
    EXPECT_EQ(nativeLine(ClientOptions((std::string(word) + " x").c_str())), "");
  }
}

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

// The whole usage text: every name, value mark and description of the table, in table order.
TEST(LauncherOptionTable, DescriptionsAreShownInUsage) {
  ClientOptions options("");
  testing::internal::CaptureStderr();
  options.printUsage();
  const std::string usage = testing::internal::GetCapturedStderr();
  EXPECT_EQ(
      usage,
      "\t-dc, -- \n\t\tLaunch the Vuzado Doriri.\n"
      "\t-, --nostart \n\t\tDo not launch the Vuzado Doriri. (debug)\n"
      "\t-, --config <config>\n\t\tSpecifies the configuration file that the Vuzado Doriri should use.\n"
      "\t-, --portal <portal>\n\t\tSpecifies the Portal to which the Vuzado Doriri should connect.\n"
      "\t-, --portalport <portalport>\n"
      "\t\tSpecifies the port on which the Portal communicates with the Vuzado Doriri.\n"
      "\t-, --register \n\t\tSpecifies that a host is being registered.\n"
      "\t-, --socketport <socketport>\n"
      "\t\tSpecifies the port on which the Vuzado Doriri communicates with the Ostrel.\n"
      "\t-, --setup \n\t\tSpecifies that the Vuzado Doriri is being run after a host setup.\n"
      "\t-h, --host <host>\n\t\tThe argument flag that indicates which host to connect to.\n"
      "\t-u, --user <user>\n\t\tThe argument flag that indicates we are to run using the given username.\n"
      "\t-p, --password <password>\n\t\tThe argument flag that indicates we are to run with a given password.\n"
      "\t-pec, -- <>\n\t\tUser credentials.\n"
      "\t-, --sessionID <sessionID>\n\t\tSpecifies the session identifier.\n"
      "\t-, --authority <authority>\n\t\tIdentifies the provider of the credentials.\n"
      "\t-, --credentials <credentials>\n\t\tSpecifies the credentials that are required to connect to the session.\n"
      "\t-c, --compression \n\t\tThe argument flag that indicates we are to run using compression.\n"
      "\t-hp, --HostPort <HostPort>\n\t\tThe argument flag that indicates which host port to connect on.\n"
      "\t-nc, -- \n\t\tThe argument flag that indicates we are to run using no compression.\n"
      "\t-, --record \n\t\tThe argument flag that indicates we are to record a session.\n"
      "\t-, --play \n\t\tThe argument flag that indicates we are to playback a recorded session.\n"
      "\t-, --repeat \n"
      "\t\tThe argument flag that indicates the number of times the recorded session should be repeated. -play "
      "must also be specified if this argument is specified.\n"
      "\t-i, -- \n\t\t\n"
      "\t-s, --IsSharedSession \n\t\tThe argument flag that indicates we are to run using a shared session.\n"
      "\t-ac, --AutoConfigPrinters <AutoConfigPrinters>\n"
      "\t\tThe argument flag that indicates which printers are installed on startup.\n"
      "\t-kb, --keyboard <keyboard>\n"
      "\t\tThe argument flag that indicates the keyboard layout text that will be used to load the proper keyboard "
      "layout/IME.\n"
      "\t-bc, -- \n"
      "\t\tIndicates whether or not batching should be used to optimize certain groups of graphical calls.\n"
      "\t-st, -- \n\t\tIndicates whether or not the server throttle should be used.\n"
      "\t-mm, --MultiMonitor \n\t\tThe argument flag that indicates we are to run using all monitors.\n"
      "\t-fb, -- \n\t\tWhether or not a frame buffer should be used on the server.\n"
      "\t-lz, -- \n\t\tIndicates if Lempel-Ziv-Welch compression should be used when sending bitmaps or not.\n"
      "\t-cbs, -- \n\t\tIndicates if the client backingstore should be used.\n"
      "\t-mx, -- \n\t\tIndicates the maximum color depth, in bits-per-pixel, that should be used.\n"
      "\t-md, -- \n\t\tIndicates if MD5 storage should be used with bitmaps.\n"
      "\t-qt, -- \n\t\tIndicates if color data should be quantized or left as-is. (true color)\n"
      "\t-so, -- \n\t\tIndicates if drawing should be done only to the screen or to loose windows.\n"
      "\t-ss, -- \n"
      "\t\tIndicates if the server should send graphical inforation in a 'screenscrape' fashion or a raster fashion.\n"
      "\t-cw, -- \n\t\tIndicates if the server should try to contain windows.\n"
      "\t-f, --clientframe \n\t\tThe argument flag that indicates we are to run inside a frame window.\n"
      "\t-a, --app <app>\n\t\tThe argument flag that indicates we are to run a specific application.\n"
      "\t-a, --application <application>\n\t\tThe argument flag that indicates we are to run a specific application.\n"
      "\t-r, --args <args>\n"
      "\t\tThe argument flag that indicates we are to run the application with specific arguments.\n");
}

TEST(LauncherOptionTable, ValuesSetByTheLauncherAreWritten) {
  ClientOptions options("-dc -register -portal srv1");
  options.setValue(options.findOption(UTL_String("socketport")), UTL_String(28123));
  options.setValue(options.findOption(UTL_String("config")), UTL_String("C:\\Program Files\\host.cfg"));
  EXPECT_STREQ(options.buildCommandLine(GROUP_DESKTOP, 1).narrow(),
               " -config \"C:\\Program Files\\host.cfg\" -portal srv1 -register -socketport 28123");
}

}  // namespace
