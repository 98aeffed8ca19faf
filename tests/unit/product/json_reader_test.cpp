#include "product/json_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// A manifest as the packages write it, with `extra` members after "name".
std::string manifest(const std::string& extra = "") {
  return "{\n  \"name\": \"com.morvane.telvio.quindle\",\n" + extra +
         "  \"description\": \"Telvio connection program\",\n  \"path\": \"/usr/lib/telvio/quindle\",\n"
         "  \"type\": \"stdio\",\n  \"allowed_origins\": "
         "[\"chrome-extension://abcdefghijklmnopabcdefghijklmnop/\"]\n}\n";
}

std::string nested(int depth) { return "{\"a\": " + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}"; }

// "ok", or "<line>:<column> <a part of the reason>".
std::string verdict(const std::string& bytes, const json::Dialect& dialect) {
  json::Document document;
  json::Fault fault;
  if (json::read(bytes, dialect, document, fault)) return "ok";
  return std::to_string(fault.line) + ":" + std::to_string(fault.column) + " " + fault.reason;
}

struct Manifest {
  const char* name;
  std::string bytes;
  std::string firefox;  // "ok", or the start of the fault as verdict() writes it, then a part of its reason
  std::string chromium;
};
void PrintTo(const Manifest& value, std::ostream* out) { *out << value.name; }

class JudgedPerBrowser : public ::testing::TestWithParam<Manifest> {};

void expectVerdict(const std::string& got, const std::string& wanted, const char* browser) {
  if (wanted == "ok") {
    EXPECT_EQ(got, "ok") << browser;
    return;
  }
  // The place exactly, then a part of the reason.
  const size_t blank = wanted.find(' ');
  EXPECT_EQ(got.substr(0, got.find(' ')), wanted.substr(0, blank)) << browser << ": " << got;
  EXPECT_NE(got.find(wanted.substr(blank + 1)), std::string::npos) << browser << ": " << got;
}

TEST_P(JudgedPerBrowser, AsThatBrowsersReaderJudgesIt) {
  expectVerdict(verdict(GetParam().bytes, json::FIREFOX), GetParam().firefox, "Firefox");
  expectVerdict(verdict(GetParam().bytes, json::CHROMIUM), GetParam().chromium, "Chromium");
}

INSTANTIATE_TEST_SUITE_P(
    Manifests, JudgedPerBrowser,
    ::testing::Values(
        Manifest{"AsThePackagesWriteIt", manifest(), "ok", "ok"},
        Manifest{"ByteOrderMark", "\xEF\xBB\xBF" + manifest(), "ok", "ok"},
        Manifest{"EveryKindOfValue",
                 manifest("  \"v\": [null, true, false, 0, -0.5, 1e3, 2E-2, 1.5e+2, \"\", {}, [], {\"a\": [{}]}],\n"),
                 "ok", "ok"},
        // The faults no browser forgives, in a member nobody reads.
        Manifest{"BracketsThatDoNotMatch", manifest("  \"junk\": [},\n"), "3:12 '}' where a value",
                 "3:12 '}' where a value"},
        Manifest{"LiteralCutShort", manifest("  \"junk\": tru,\n"), "3:11 't' where a value", "3:11 't' where a value"},
        Manifest{"LeadingZero", manifest("  \"junk\": 01,\n"), "3:11 leading zero", "3:11 leading zero"},
        Manifest{"TrailingCommaInAnArray", manifest("  \"x\": [1,],\n"), "3:10 comma before", "3:10 comma before"},
        Manifest{"TrailingCommaInTheObject", "{\"name\": \"x\",}", "1:13 comma before", "1:13 comma before"},
        Manifest{"TrailingCommaInTheAllowedList",
                 "{\"allowed_origins\": [\"chrome-extension://abcdefghijklmnopabcdefghijklmnop/\",]}",
                 "1:76 comma before", "1:76 comma before"},
        Manifest{"RawTabInAString", "{\"description\": \"a\tb\"}", "1:19 control character (byte 0x09)",
                 "1:19 control character (byte 0x09)"},
        Manifest{"RawUnitSeparatorInAString",
                 "{\"description\": \"a\x1F"
                 "b\"}",
                 "1:19 (byte 0x1F)", "1:19 (byte 0x1F)"},
        Manifest{"RawNulInAString", "{\"description\": \"a\0b\"}"s, "1:19 (byte 0x00)", "1:19 (byte 0x00)"},
        Manifest{"EscapeJsonDoesNotHave", R"({"description": "a\qb"})", "1:19 escape \\q", "1:19 escape \\q"},
        Manifest{"VerticalTabEscape", R"({"description": "a\vb"})", "1:19 escape \\v", "1:19 escape \\v"},
        Manifest{"ByteThatIsNoUtf8", "{\"description\": \"a\xFF\"}", "1:19 byte 0xFF, which is not UTF-8",
                 "1:19 byte 0xFF, which is not UTF-8"},
        Manifest{"SurrogateWrittenInUtf8", "{\"d\": \"\xED\xA0\x80\"}", "1:8 not UTF-8", "1:8 not UTF-8"},
        Manifest{"OverlongUtf8", "{\"d\": \"\xC0\xAF\"}", "1:8 not UTF-8", "1:8 not UTF-8"},
        Manifest{"ColumnsCountCharacters", "{\"d\": \"\xC3\xA9\xE4\xB8\xAD\", x}", "1:13 'x' where a member name",
                 "1:13 'x' where a member name"},
        Manifest{"SecondByteOrderMark", "\xEF\xBB\xBF\xEF\xBB\xBF{}", "1:1 byte 0xEF where a value",
                 "1:1 byte 0xEF where a value"},
        Manifest{"Empty", "", "1:1 ends where a value", "1:1 ends where a value"},
        Manifest{"CutShort", "{\"name\": \"x\",\n \"path\": ", "2:10 ends where a value", "2:10 ends where a value"},
        Manifest{"StringNotClosed", "{\"name\": \"x}", "1:10 string that is not closed",
                 "1:10 string that is not closed"},
        Manifest{"TwoValues", "{} {}", "1:4 '{' after the end", "1:4 '{' after the end"},
        Manifest{"MissingColon", R"({"name" "x"})", "1:9 '\"' where ':'", "1:9 '\"' where ':'"},
        Manifest{"SingleQuotes", "{'name': 'x'}", "1:2 ''' where a member name", "1:2 ''' where a member name"},
        Manifest{"NumberWithoutFraction", R"({"n": 1.})", "1:7 without digits after", "1:7 without digits after"},
        Manifest{"NumberWithoutExponent", R"({"n": 1e})", "1:7 without digits in its exponent",
                 "1:7 without digits in its exponent"},
        Manifest{"MinusAlone", R"({"n": -})", "1:7 number without digits", "1:7 number without digits"},
        Manifest{"ShortUnicodeEscape", R"({"d": "\u12"})", "1:8 without four hex digits",
                 "1:8 without four hex digits"},
        // Chrome, Edge and Chromium read more than JSON: comments, line breaks in strings, \x escapes.
        Manifest{"LineComment", "// written by hand\n" + manifest(), "1:1 comment", "ok"},
        Manifest{"BlockComment", "{/* ours */ \"name\": \"x\"}", "1:2 comment", "ok"},
        Manifest{"CommentAtTheEnd", "{\"name\": \"x\"} // done", "1:15 comment", "ok"},
        Manifest{"CommentNotClosed", "{\"name\": \"x\"} /* done", "1:15 comment", "1:15 comment that is not closed"},
        Manifest{"SlashAlone", "{\"name\": \"x\"} /", "1:15 comment", "1:15 '/' that starts no comment"},
        Manifest{"LineFeedInAString", "{\"description\": \"two\nlines\"}", "1:21 line break", "ok"},
        Manifest{"CarriageReturnInAString", "{\"description\": \"two\rlines\"}", "1:21 line break", "ok"},
        Manifest{"HexEscape", R"({"description": "\x41\xe9"})", "1:18 escape \\x", "ok"},
        Manifest{"HexEscapeCutShort", R"({"description": "\x4"})", "1:18 escape \\x", "1:18 \\x escape without two"},
        // And less: 200 levels at most, no lone surrogates, no number beyond a double.
        Manifest{"NestedTwoHundredDeep", nested(200), "ok", "ok"},
        Manifest{"NestedDeeper", nested(201), "ok", "1:206 nested more than 200"},
        Manifest{"LoneSurrogateEscape", R"({"d": "\ud800"})", "ok", "1:8 lone surrogate"},
        Manifest{"LoneLowSurrogateEscape", R"({"d": "x\udc00\ud800"})", "ok", "1:9 lone surrogate"},
        Manifest{"NumberBeyondADouble", R"({"n": 1e400})", "ok", "1:7 too large"},
        Manifest{"TinyNumber", R"({"n": 1e-400})", "ok", "ok"},
        // Every browser reads a member name holding U+0000.
        Manifest{"NulInAMemberName", R"({"foo\u0000bar": 42, "name": "com.morvane.telvio.quindle"})", "ok", "ok"}),
    [](const ::testing::TestParamInfo<Manifest>& info) { return std::string(info.param.name); });

// The reader does not recurse: a file of nothing but brackets costs memory, not the stack.
TEST(JsonReader, DeepNestingCostsNoStack) {
  const size_t depth = 400000;
  const std::string balanced = std::string(depth, '[') + std::string(depth, ']');
  EXPECT_EQ(verdict(balanced, json::FIREFOX), "ok");
  EXPECT_NE(verdict(std::string(depth, '['), json::FIREFOX).find("ends where a value"), std::string::npos);
  EXPECT_NE(verdict(balanced, json::CHROMIUM).find("nested more than 200"), std::string::npos);
}

std::u16string units(const json::Text& text) { return std::u16string(text.begin(), text.end()); }

TEST(JsonReader, KeepsTheTopLevelMembersAndTheirStrings) {
  const std::string bytes =
      R"({"name": "first", "a": {"name": "nested", "b": ["deep"]}, "list": ["x", "\u00e9", "\ud83d\ude00"],)"
      R"( "mixed": ["x", 1], "foo\u0000bar": 42, "name": "second", "empty": []})";
  json::Document document;
  json::Fault fault;
  ASSERT_TRUE(json::read(bytes, json::FIREFOX, document, fault)) << fault.reason;
  EXPECT_EQ(document.kind, json::Kind::Object);
  ASSERT_EQ(document.members.size(), 7u);
  // Of two members of a name the last counts; nested ones are no members of the top.
  ASSERT_NE(document.member("name"), nullptr);
  EXPECT_EQ(units(document.member("name")->text), u"second");
  EXPECT_EQ(document.member("b"), nullptr);
  const json::Member* list = document.member("list");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->kind, json::Kind::Array);
  EXPECT_TRUE(list->onlyStrings);
  ASSERT_EQ(list->strings.size(), 3u);
  EXPECT_EQ(units(list->strings[1]), u"\u00e9");
  EXPECT_EQ(units(list->strings[2]), u"\U0001F600");
  EXPECT_FALSE(document.member("mixed")->onlyStrings);
  EXPECT_EQ(document.member("a")->kind, json::Kind::Object);
  EXPECT_TRUE(document.member("empty")->strings.empty());
  EXPECT_EQ(units(document.members[4].name), u"foo\0bar"s);
  EXPECT_EQ(document.members[4].kind, json::Kind::Number);
}

TEST(JsonReader, ReadsWhatEachDialectAddsAsThatDialectMeansIt) {
  json::Document document;
  json::Fault fault;
  ASSERT_TRUE(json::read("\"a\\x41\\xe9\nb\"", json::CHROMIUM, document, fault)) << fault.reason;
  EXPECT_EQ(units(document.text), u"aA\u00e9\nb");
  ASSERT_TRUE(json::read(R"("\ud800x")", json::FIREFOX, document, fault));
  EXPECT_EQ(units(document.text), u"\xD800x");
  // A message that is not well-formed text is refused, never mended.
  EXPECT_FALSE(json::read("\"\\ud800x\"", json::MESSAGE, document, fault));
  EXPECT_FALSE(json::read("\"x\xFF\"", json::MESSAGE, document, fault));
}

TEST(JsonReader, CountsLinesAtLineFeeds) {
  json::Document document;
  json::Fault fault;
  ASSERT_FALSE(json::read("{\r\n\"a\": 1,\r\n\"b\": x}", json::FIREFOX, document, fault));
  EXPECT_EQ(fault.line, 3u);
  EXPECT_EQ(fault.column, 6u);
  EXPECT_TRUE(document.members.empty());
}

}  // namespace
