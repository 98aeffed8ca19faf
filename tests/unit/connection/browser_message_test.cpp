/*
 * Tests how a session's command line is taken from a browser's native messaging input. Three
 * stages are checked apart: decoding one JSON string to UTF-16, telling from the process's own
 * command line whether a browser started it, and reading a length with its body and dropping the
 * text's first character. Parameterised suites pair a named input with the expected text or with a
 * refusal. Files, standard input and the allocator are replaced by scoped fakes, which have to be
 * in place before the call under test. Malformed input is expected to give no message, not a
 * repaired one.
 */
#include "connection/browser_message.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "product/browser_start.h"
#include "tests/unit/connection/fake_files.h"
#include "tests/unit/connection/scripted_input.h"
#include "utl/utl_allocator.h"

namespace {

using namespace std::string_literals;

// Casts unit by unit, so the comparison with u"" literals does not depend on how wide UTL_WChar
// is. A surrogate pair stays two elements here as in the literal.
std::u16string units(const UTL_WChar* text, size_t count) {
  std::u16string result;
  for (size_t i = 0; i < count; ++i) result += static_cast<char16_t>(text[i]);
  return result;
}

// The text must end in a zero unit. An embedded zero would cut the result short, so decoded text
// goes through the counted form above instead.
std::u16string units(const UTL_WChar* text) {
  size_t count = 0;
  while (text[count] != 0) ++count;
  return units(text, count);
}

// The output buffer is exactly as large as the decoder is promised, so that a sanitizer build
// catches a write past it.
bool decode(const std::string& bytes, std::u16string& text) {
  // For empty input this vector is empty too, so the decoder must refuse before it reads or writes
  // through either pointer.
  std::vector<UTL_WChar> out(bytes.size());
  // A stale value on purpose: a decoder that refused the input without setting the count would
  // leave 12345 and fail the check for 0 below.
  uint32_t count = 12345;
  bool decoded = decodeJsonString(bytes.data(), static_cast<uint32_t>(bytes.size()), out.data(), count);
  if (decoded) {
    EXPECT_LE(count, bytes.size());
    text = units(out.data(), count);
  } else {
    // Refusal has to leave a count of 0, even when part of the string was decoded before the fault
    // was met, so a caller cannot use a half-written text.
    EXPECT_EQ(count, 0u);
  }
  return decoded;
}

// One accepted string. The name becomes the end of the test's name, so it must be unique in its
// suite and hold only letters, digits and underscores.
struct Decoded {
  const char* name;
  std::string json;
  std::u16string text;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the type's namespace.
// Without it a failure would print the struct as raw bytes.
void PrintTo(const Decoded& value, std::ostream* out) { *out << value.name; }

class DecodesString : public ::testing::TestWithParam<Decoded> {};

TEST_P(DecodesString, ToItsUtf16Text) {
  std::u16string text;
  // Stops here on a refusal, as the text is then still empty and comparing it would only add a
  // second, misleading failure.
  ASSERT_TRUE(decode(GetParam().json, text));
  EXPECT_EQ(text, GetParam().text);
}

// Utf8OfEveryLength has sequences of one, two, three and four bytes, which give 1+1+1+2 = 5 units.
// SurrogatePairEscape joins D83D and DE00: 10000 + (3D shifted left by 10 bits) + 200 = 1F600, all
// in hexadecimal. White space is accepted around the string, and hex digits in either letter case.
INSTANTIATE_TEST_SUITE_P(
    Json, DecodesString,
    ::testing::Values(
        Decoded{"Plain", R"("X-h srv1 -a calc")", u"X-h srv1 -a calc"}, Decoded{"Empty", R"("")", u""},
        Decoded{"WhiteSpaceAround", " \t\r\n\"x\"\n\r\t ", u"x"},
        Decoded{"EveryShortEscape", R"("\" \\ \/ \b \f \n \r \t")", u"\" \\ / \b \f \n \r \t"},
        Decoded{"QuotedValueWithBlank", R"("X-u \"john doe\" -d C:\\Temp\\")", u"X-u \"john doe\" -d C:\\Temp\\"},
        Decoded{"UnicodeEscapesInBothCases", R"("\u00e9\u4E2D\u0041")", u"\u00e9\u4e2dA"},
        Decoded{"SurrogatePairEscape", R"("\ud83d\uDE00")", u"\U0001F600"},
        Decoded{"Utf8OfEveryLength", "\"a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\"", u"a\u00e9\u4e2d\U0001F600"},
        Decoded{"LargestCodePoint", "\"\xF4\x8F\xBF\xBF\"", u"\U0010FFFF"}),
    [](const ::testing::TestParamInfo<Decoded>& info) { return std::string(info.param.name); });

// One input that must be refused. There is no expected text, since the refusal itself is the whole
// result.
struct Rejected {
  const char* name;
  std::string json;
};
void PrintTo(const Rejected& value, std::ostream* out) { *out << value.name; }

class RejectsNonString : public ::testing::TestWithParam<Rejected> {};

TEST_P(RejectsNonString, AsNoMessage) {
  std::u16string text;
  // The narrowing to bytes serves the failure message only. Characters beyond one byte are mangled
  // in it, which does not touch the verdict.
  EXPECT_FALSE(decode(GetParam().json, text)) << "decoded as \"" << std::string(text.begin(), text.end()) << "\"";
}

// The UTF-8 cases sit on the edges of the encoding: C0 AF would be a slash in two bytes, ED A0 80
// would be the surrogate D800, and F4 90 80 80 would be 110000, one past the largest code point
// accepted above. In TruncatedBeforeTheClosingQuote the lead byte F0 asks for three more bytes but
// two follow, so the quote must not be taken as the last of them.
INSTANTIATE_TEST_SUITE_P(
    Json, RejectsNonString,
    ::testing::Values(
        Rejected{"Nothing", ""}, Rejected{"WhiteSpaceOnly", " \n "}, Rejected{"Object", R"({"a":"b"})"},
        Rejected{"Array", R"(["x"])"}, Rejected{"Number", "42"}, Rejected{"Null", "null"},
        Rejected{"SingleQuotes", "'x'"}, Rejected{"Unterminated", R"("abc)"}, Rejected{"EndQuoteEscaped", R"("abc\")"},
        Rejected{"BackslashAtTheEnd", "\"abc\\"}, Rejected{"TwoStrings", R"("a" "b")"},
        Rejected{"TextAfterTheString", R"("a"x)"}, Rejected{"UnknownEscape", R"("\x41")"},
        Rejected{"ShortUnicodeEscape", R"("\u12")"}, Rejected{"NonHexUnicodeEscape", R"("\u12G4")"},
        Rejected{"RawTab", "\"a\tb\""}, Rejected{"RawNulByte", "\"a\0b\""s}, Rejected{"EscapedNul", R"("a\u0000b")"},
        Rejected{"ByteOrderMark", "\xEF\xBB\xBF\"x\""},
        // What is no text is not mended into some other text: no session starts.
        Rejected{"LoneHighSurrogateEscape", R"("\ud83dx")"}, Rejected{"HighSurrogateEscapeAtTheEnd", R"("\ud83d")"},
        Rejected{"HighSurrogateEscapeBeforeAnotherHigh", R"("\ud83d\ud83d\ude00")"},
        Rejected{"LoneLowSurrogateEscape", R"("\ude00x")"},
        Rejected{"StrayContinuationByte",
                 "\"a\x80"
                 "b\""},
        Rejected{"ByteNeverInUtf8", "\"\xFF\xC0\""}, Rejected{"OverlongSlash", "\"\xC0\xAF\""},
        Rejected{"EncodedSurrogate", "\"\xED\xA0\x80\""}, Rejected{"AboveTheLargestCodePoint", "\"\xF4\x90\x80\x80\""},
        Rejected{"TruncatedThreeByteSequence", "\"\xE4\xB8x\""},
        Rejected{"TruncatedBeforeTheClosingQuote", "\"x\xF0\x9F\x98\""}),
    [](const ::testing::TestParamInfo<Rejected>& info) { return std::string(info.param.name); });

// A command line and whether it must count as a browser's start. Both tables of BrowserStart tests
// use it, for the Chrome form and for the Firefox form.
struct Origin {
  std::u16string commandLine;
  bool browser;
};

// Chrome, Edge and Chromium give the extension's origin first; the text elsewhere, as an option's
// value the launcher passes on, is no browser's start.
TEST(BrowserStart, IsAWholeExtensionOriginAsTheFirstWord) {
  // The accepted id is 32 letters from a to p, closed by a slash, and the word must end there or
  // at a blank or tab. One step off each rule is refused: a last letter q, no slash, an x after
  // the slash, quotes around the word, capitals in the scheme, and an id of three letters.
  const Origin cases[] = {
      {u"chrome-extension://pmlkaoeibhcdjgnfpmlkaoeibhcdjgnf/", true},
      {u"chrome-extension://pmlkaoeibhcdjgnfpmlkaoeibhcdjgnf/ --parent-window=0", true},
      {u"chrome-extension://pmlkaoeibhcdjgnfpmlkaoeibhcdjgnf/\t--parent-window=0", true},
      {u"--parent-window=0 chrome-extension://pmlkaoeibhcdjgnfpmlkaoeibhcdjgnf/", false},
      {u" -h srv1 -a chrome-extension://pmlkaoeibhcdjgnfpmlkaoeibhcdjgnf/", false},
      {u"-h srv1 -a chrome-extension", false},
      {u"chrome-extension://pmlkaoeibhcdjgnfpmlkaoeibhcdjgnq/", false},
      {u"chrome-extension://pmlkaoeibhcdjgnfpmlkaoeibhcdjgnf", false},
      {u"chrome-extension://pmlkaoeibhcdjgnfpmlkaoeibhcdjgnf/x", false},
      {u"\"chrome-extension://pmlkaoeibhcdjgnfpmlkaoeibhcdjgnf/\"", false},
      {u"Chrome-Extension://pmlkaoeibhcdjgnfpmlkaoeibhcdjgnf/", false},
      {u"chrome-extension://abc/", false},
      {u"chrome-extension", false},
      {u"", false},
  };
  for (const Origin& origin : cases) {
    // The literal is copied unit by unit into the type the function takes, and c_str() adds the
    // closing zero it reads up to.
    std::basic_string<UTL_WChar> text(origin.commandLine.begin(), origin.commandLine.end());
    EXPECT_EQ(isBrowserStart(text.c_str()), origin.browser)
        << std::string(origin.commandLine.begin(), origin.commandLine.end());
  }
}

// Firefox starts a host with the path of the manifest it read, as it found it, and the calling
// add-on's id; a path with a blank arrives quoted, from Windows as from the words joined elsewhere.
// The file at that path decides, whatever it is called.
TEST(BrowserStart, IsAFirefoxManifestOfOursFollowedByAnAddOnId) {
  // The files are set up first and the fake is installed after them. Each refused path that has a
  // file here is thus refused for its form or content, not because nothing was found.
  FakeFiles files;
  for (const char16_t* path : {u"/home/ann/.mozilla/native-messaging-hosts/com.morvane.telvio.quindle.json",
                               u"/usr/lib/mozilla/native-messaging-hosts/com.morvane.telvio.quindle.json",
                               u"/home/ann lee/.mozilla/native-messaging-hosts/com.morvane.telvio.quindle.json",
                               u"C:\\Program Files\\Morvane\\Telvio\\com.morvane.telvio.quindle.firefox.json",
                               u"C:\\Program Files (x86)\\Morvane\\Telvio\\com.morvane.telvio.quindle.firefox.json",
                               u"C:\\Users\\ann\\AppData\\Roaming\\Telvio Host.JSON", u"\\\\server\\share\\telvio.json",
                               u"/etc/telvio/com.morvane.telvio.quindle.json", u"com.morvane.telvio.quindle.json",
                               u"./com.morvane.telvio.quindle.json"}) {
    files.files[path] = hostManifest("com.morvane.telvio.quindle");
  }
  // This file and the next part the file's name from its content: the second has our file name but
  // names another host inside, and must be refused for it.
  files.files[u"/home/ann/.mozilla/native-messaging-hosts/org.example.other.json"] = hostManifest("org.example.other");
  files.files[u"/home/ann/other/com.morvane.telvio.quindle.json"] = hostManifest("org.example.other");
  // The host's name is compared with letter case, so the right name in capitals is another host.
  files.files[u"/home/ann/upper.json"] = hostManifest("COM.MORVANE.TELVIO.QUINDLE");
  // Well formed JSON whose top level is an array: finding our name somewhere inside is not enough.
  files.files[u"/home/ann/list.json"] = "[" + hostManifest("com.morvane.telvio.quindle") + "]";
  // The first 40 characters only, so the object is never closed.
  files.files[u"/home/ann/broken.json"] = hostManifest("com.morvane.telvio.quindle").substr(0, 40);
  // The manifest itself is a good one. The drive letter without a backslash makes the path
  // relative, and that alone must rule it out.
  files.files[u"C:f.json"] = hostManifest("com.morvane.telvio.quindle");
  // Firefox reads a member name holding U+0000, and no comment.
  files.files[u"/home/ann/nul.json"] = "{\"foo\\u0000bar\": 42," + hostManifest("com.morvane.telvio.quindle").substr(1);
  // The same manifest behind a comment line, which is not JSON, so the file is refused although
  // what follows the comment is complete.
  files.files[u"/home/ann/comment.json"] = "// ours\n" + hostManifest("com.morvane.telvio.quindle");
  // Trailing blanks are legal JSON, so the size is the one thing wrong with this file. Adding a
  // whole limit's worth of them puts it over the limit whatever the manifest's own length.
  files.files[u"/home/ann/huge.json"] =
      hostManifest("com.morvane.telvio.quindle") + std::string(HOST_MANIFEST_LIMIT, ' ');
  platform::ScopedFake<platform::Files> fake(files);

  // Exactly two words are accepted: an absolute path, quoted if it holds a blank, then an id.
  // Several blanks may part them, but a closing quote that runs straight into the id is refused,
  // as are a missing closing quote and a quoted id. A braced id needs its full last group:
  // 1e2d3f4a5b6c with 12 digits passes, 1e2d3f4a5b6 with 11 does not.
  const Origin cases[] = {
      {u"/home/ann/.mozilla/native-messaging-hosts/com.morvane.telvio.quindle.json quindle-test@telvio.test", true},
      {u"/usr/lib/mozilla/native-messaging-hosts/com.morvane.telvio.quindle.json portal@telvio.example", true},
      {u"\"/home/ann lee/.mozilla/native-messaging-hosts/com.morvane.telvio.quindle.json\" quindle-test@telvio.test",
       true},
      // The names the packages install, and any name a user gives a manifest on Windows.
      {u"\"C:\\Program Files\\Morvane\\Telvio\\com.morvane.telvio.quindle.firefox.json\" portal@telvio.example", true},
      {u"\"C:\\Program Files (x86)\\Morvane\\Telvio\\com.morvane.telvio.quindle.firefox.json\" "
       u"{0f3c2a64-9b1e-4d7a-8c55-1e2d3f4a5b6c}",
       true},
      {u"\"C:\\Users\\ann\\AppData\\Roaming\\Telvio Host.JSON\" quindle-test@telvio.test", true},
      {u"\\\\server\\share\\telvio.json quindle-test@telvio.test", true},
      {u"/etc/telvio/com.morvane.telvio.quindle.json  quindle-test@telvio.test", true},
      // Another host's manifest, whatever its file is called; no file there; a file that is no
      // manifest of ours, or too large to be one.
      {u"/home/ann/.mozilla/native-messaging-hosts/org.example.other.json quindle-test@telvio.test", false},
      {u"/home/ann/other/com.morvane.telvio.quindle.json quindle-test@telvio.test", false},
      {u"/home/ann/gone/com.morvane.telvio.quindle.json quindle-test@telvio.test", false},
      {u"/home/ann/upper.json quindle-test@telvio.test", false},
      {u"/home/ann/list.json quindle-test@telvio.test", false},
      {u"/home/ann/broken.json quindle-test@telvio.test", false},
      {u"/home/ann/huge.json quindle-test@telvio.test", false},
      {u"/home/ann/nul.json quindle-test@telvio.test", true},
      {u"/home/ann/comment.json quindle-test@telvio.test", false},
      // Relative to the drive's current folder.
      {u"C:f.json quindle-test@telvio.test", false},
      // A path that is not absolute, though the file is there.
      {u"com.morvane.telvio.quindle.json quindle-test@telvio.test", false},
      {u"./com.morvane.telvio.quindle.json quindle-test@telvio.test", false},
      // One word, three words, or a second word that is no add-on id.
      {u"/etc/telvio/com.morvane.telvio.quindle.json", false},
      {u"\"C:\\Program Files\\Morvane\\Telvio\\com.morvane.telvio.quindle.firefox.json\"", false},
      {u"/etc/telvio/com.morvane.telvio.quindle.json quindle-test@telvio.test -h", false},
      {u"/etc/telvio/com.morvane.telvio.quindle.json -h", false},
      {u"/etc/telvio/com.morvane.telvio.quindle.json srv1", false},
      {u"/etc/telvio/com.morvane.telvio.quindle.json quindle-test@", false},
      {u"/etc/telvio/com.morvane.telvio.quindle.json ann@telvio.test/x", false},
      {u"/etc/telvio/com.morvane.telvio.quindle.json {0f3c2a64-9b1e-4d7a-8c55-1e2d3f4a5b6}", false},
      {u"/etc/telvio/com.morvane.telvio.quindle.json \"quindle-test@telvio.test\"", false},
      {u"\"/etc/telvio/com.morvane.telvio.quindle.json quindle-test@telvio.test", false},
      {u"\"/etc/telvio/com.morvane.telvio.quindle.json\"quindle-test@telvio.test", false},
  };
  for (const Origin& origin : cases) {
    std::basic_string<UTL_WChar> text(origin.commandLine.begin(), origin.commandLine.end());
    EXPECT_EQ(isBrowserStart(text.c_str()), origin.browser)
        << std::string(origin.commandLine.begin(), origin.commandLine.end());
  }
}

// The file is read only for a command line of Firefox's form, so never for one the launcher writes,
// and never when the second word is no add-on id.
TEST(BrowserStart, ReadsNoFileForOtherCommandLines) {
  FakeFiles files;
  // A good manifest lies at the path these command lines hold, so a lookup would find it.
  files.files[u"/etc/telvio/com.morvane.telvio.quindle.json"] = hostManifest("com.morvane.telvio.quindle");
  platform::ScopedFake<platform::Files> fake(files);
  for (const char16_t* commandLine :
       {u" -h srv1 -d /etc/telvio/com.morvane.telvio.quindle.json -u quindle-test@telvio.test",
        u"-d /etc/telvio/com.morvane.telvio.quindle.json quindle-test@telvio.test",
        u" -config \"C:\\Program Files\\Telvio\\com.morvane.telvio.quindle.json\"",
        u"/etc/telvio/com.morvane.telvio.quindle.json srv1", u"/etc/telvio/com.morvane.telvio.quindle.json",
        u"chrome-extension://pmlkaoeibhcdjgnfpmlkaoeibhcdjgnf/ --parent-window=0"}) {
    std::basic_string<UTL_WChar> text(commandLine, commandLine + std::char_traits<char16_t>::length(commandLine));
    // The result is left aside on purpose, because the last line is a browser's start and the
    // others are not. What counts is that no path was asked for.
    isBrowserStart(text.c_str());
  }
  EXPECT_TRUE(files.asked.empty());
}

// A JSON body and the command line it must give. The body is framed in the test, so the table
// holds the text alone.
struct Message {
  const char* name;
  std::string json;
  std::u16string commandLine;
};
void PrintTo(const Message& value, std::ostream* out) { *out << value.name; }

class ReadsCommandLine : public ::testing::TestWithParam<Message> {};

// Whole reads and reads of a byte at a time give the same; nothing after the frame is touched.
TEST_P(ReadsCommandLine, FromTheStringLessItsFirstCharacter) {
  // The largest chunk lets a read return what was asked for in one go. A chunk of 1 makes the
  // reader put both the length and the body together from single bytes.
  for (uint32_t chunk : {UINT32_MAX, 1u}) {
    std::string bytes = frame(GetParam().json);
    // More bytes follow the frame, so a reader that takes more than its length says is caught by
    // the consumed count below.
    ScriptedInput input(bytes + "\x05\0\0\0\"next\""s, chunk);
    WideBuffer commandLine = readBrowserCommandLine(input);
    ASSERT_TRUE(commandLine) << "reads of " << chunk;
    EXPECT_EQ(units(commandLine.get()), GetParam().commandLine) << "reads of " << chunk;
    EXPECT_EQ(input.consumed(), bytes.size()) << "reads of " << chunk;
  }
}

// The first character goes as a whole, not its first unit or byte: a surrogate pair loses both
// halves, whether it came as UTF-8 or as two escapes. A string of one character and an empty
// string both give an empty command line, which is still a message and not a refusal.
INSTANTIATE_TEST_SUITE_P(
    Frames, ReadsCommandLine,
    ::testing::Values(Message{"Ascii", R"("X-h srv1 -u \"john doe\"")", u"-h srv1 -u \"john doe\""},
                      Message{"TwoByteFirstCharacter", "\"\xC3\xA9-h srv1\"", u"-h srv1"},
                      Message{"SurrogatePairFirst", "\"\xF0\x9F\x98\x80-h srv1\"", u"-h srv1"},
                      Message{"EscapedSurrogatePairFirst", R"("\ud83d\ude00-h srv1")", u"-h srv1"},
                      Message{"EscapedQuoteFirst", R"("\"-h srv1")", u"-h srv1"},
                      Message{"NonAsciiKept", "\"X-u J\xC3\xB6rg \\u4e2d\"", u"-u J\u00f6rg \u4e2d"},
                      Message{"OneCharacter", R"("X")", u""}, Message{"EmptyString", R"("")", u""}),
    [](const ::testing::TestParamInfo<Message>& info) { return std::string(info.param.name); });

// Input that holds no usable message. The flag separates the two ways in which input can stop, its
// plain end and a failed read; both must give nothing.
struct NoMessage {
  const char* name;
  std::string input;
  bool failAtEnd;
};
void PrintTo(const NoMessage& value, std::ostream* out) { *out << value.name; }

class FindsNoMessage : public ::testing::TestWithParam<NoMessage> {};

TEST_P(FindsNoMessage, InInput) {
  // Reads of at most 7 bytes, so a body longer than that arrives in pieces before the input stops.
  ScriptedInput input(GetParam().input, 7, GetParam().failAtEnd);
  EXPECT_FALSE(readBrowserCommandLine(input));
}

// The body is three bytes and only the stated length is over the limit. A short body would be
// refused as well, so the test LengthOverTheLimitIsNotReadOn below supplies a full one.
const std::string OVER_LIMIT = frame("\"x\"", BROWSER_MESSAGE_LIMIT + 1);

// A stated length is believed, never corrected from the body. With 4 for the ten bytes of "X-h
// srv1" in its quotes, the reader sees an opening quote and X-h without an end, which is no
// string. With 40 it waits for 30 bytes that never come.
INSTANTIATE_TEST_SUITE_P(Frames, FindsNoMessage,
                         ::testing::Values(NoMessage{"Empty", "", false},
                                           NoMessage{"PartOfTheLength", "\x05\0\0"s, false},
                                           NoMessage{"LengthOnly", frame("", 5), false},
                                           NoMessage{"LengthLongerThanTheBody", frame(R"("X-h srv1")", 40), false},
                                           NoMessage{"ZeroLength", frame(""), false},
                                           NoMessage{"LengthShorterThanTheString", frame(R"("X-h srv1")", 4), false},
                                           NoMessage{"Object", frame(R"({"text":"X-h srv1"})"), false},
                                           NoMessage{"ReadFailsInTheBody", frame(R"("X-h srv1")", 40), true},
                                           NoMessage{"ReadFailsAtOnce", "", true},
                                           NoMessage{"OverTheLimit", OVER_LIMIT, false}),
                         [](const ::testing::TestParamInfo<NoMessage>& info) { return std::string(info.param.name); });

TEST(BrowserMessage, LengthOverTheLimitIsNotReadOn) {
  // The whole body is there, the limit plus two quotes, so a refusal cannot come from missing
  // bytes.
  ScriptedInput input(frame('"' + std::string(BROWSER_MESSAGE_LIMIT, 'x') + '"'));
  EXPECT_FALSE(readBrowserCommandLine(input));
  // Just the four bytes of the length are taken: the limit is checked before a buffer is filled
  // from the input.
  EXPECT_EQ(input.consumed(), 4u);
}

TEST(BrowserMessage, LengthAtTheLimitIsRead) {
  // The limit counts the quotes too, so limit - 2 letters between them make a body of exactly the
  // limit.
  std::string json = '"' + std::string(BROWSER_MESSAGE_LIMIT - 2, 'x') + '"';
  ScriptedInput input(frame(json), 65536);
  WideBuffer commandLine = readBrowserCommandLine(input);
  ASSERT_TRUE(commandLine);
  // Two quotes and the dropped first letter leave limit - 3.
  EXPECT_EQ(units(commandLine.get()), std::u16string(BROWSER_MESSAGE_LIMIT - 3, u'x'));
}

// Hands out nothing from allocation `failAt` on; blocks are the general allocator's.
class FailingAllocator : public UTL_Allocator {
 public:
  // Counts from one: with 1 nothing is ever handed out, with 2 the first request succeeds and the
  // second and later ones fail.
  explicit FailingAllocator(int failAt) : m_failAt(failAt) {}
  void* allocate(size_t bytes) override { return ++m_count >= m_failAt ? nullptr : std::malloc(bytes); }
  // Matches the malloc above, since a first block that was handed out still has to be given back
  // when the second request fails.
  void release(void* block) override { std::free(block); }

 private:
  int m_failAt;
  int m_count = 0;
};

TEST(BrowserMessage, NoMemoryForTheMessageIsNoMessage) {
  // The body's buffer first, then the text's.
  for (int failAt : {1, 2}) {
    FailingAllocator allocator(failAt);
    // The allocator is declared before its fake, so it is destroyed after it and is never in use
    // once gone.
    platform::ScopedFake<UTL_Allocator> fake(allocator);
    ScriptedInput input(frame(R"("X-h srv1")"));
    EXPECT_FALSE(readBrowserCommandLine(input)) << "allocation " << failAt;
  }
}

}  // namespace
