/*
 * Feeds small JSON texts to jsonObjectString, jsonObjectStringArray and isJsonObject and checks
 * what each reports. Every function has a table of named cases, a parameterized test that runs one
 * case, and a lambda that turns the case's name into the test's name. The tables fix a shared
 * rule: a member counts just at the top level of an object, and a text that is broken anywhere
 * yields nothing, even if the wanted member was already read.
 */
#include "connection/json_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// The name becomes part of the test's name, so it must be unique within the table and hold only
// letters and digits. The value is compared just when found is true; cases that expect false leave
// it empty.
struct Member {
  const char* name;
  std::string json;
  bool found;
  std::u16string value;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. It prints the case's name where the default would dump the object's bytes.
void PrintTo(const Member& value, std::ostream* out) { *out << value.name; }

class FindsNameMember : public ::testing::TestWithParam<Member> {};

TEST_P(FindsNameMember, AtTheTopOfTheObjectOnly) {
  std::basic_string<UTL_WChar> value;
  // The length is passed along with the data, so a zero byte inside the text does not end it
  // early.
  bool found = jsonObjectString(GetParam().json.data(), static_cast<uint32_t>(GetParam().json.size()), "name", value);
  EXPECT_EQ(found, GetParam().found);
  if (found) {
    EXPECT_EQ(std::u16string(value.begin(), value.end()), GetParam().value);
  }
}

// An empty name is found with an empty value, which differs from no name at all. Of two equal keys
// the last decides, so a later null hides an earlier string. Errors after the wanted member count
// too: {"name":"com.x",} gives false. In UnclosedNestedObject the single closing brace ends the
// inner object and leaves the outer one open. RawNulByteInTheName needs its s suffix, since a
// plain literal would be cut at the zero byte and would test a shorter text.
INSTANTIATE_TEST_SUITE_P(
    Manifests, FindsNameMember,
    ::testing::Values(
        Member{"AsThePackagesWriteIt",
               "{\n  \"name\": \"com.x\",\n  \"path\": \"C:\\\\Telvio\\\\Quindle.exe\",\n  \"type\": \"stdio\",\n"
               "  \"allowed_extensions\": [\"a@b\", \"{0f3c2a64-9b1e-4d7a-8c55-1e2d3f4a5b6c}\"]\n}\n",
               true, u"com.x"},
        Member{"LastMember", R"({"type":"stdio","name":"com.x"})", true, u"com.x"},
        Member{"OnlyMember", R"({"name":"com.x"})", true, u"com.x"},
        Member{"ByteOrderMarkBefore", "\xEF\xBB\xBF{\"name\": \"com.x\"}", true, u"com.x"},
        Member{"CarriageReturnsAndTabs", "{\r\n\t\"name\"\t:\t\"com.x\"\r\n}\r\n", true, u"com.x"},
        Member{"EscapesDecoded", R"({"n\u0061me":"com\u002ex\/y"})", true, u"com.x/y"},
        Member{"NonAsciiValue", "{\"name\":\"J\xC3\xB6rg\"}", true, u"J\u00f6rg"},
        Member{"NestedNamesSkipped", R"({"a":{"name":"inner","b":[{"name":"deep"}]},"name":"outer"})", true,
               u"outer"},
        Member{"BracketsAndQuotesInsideSkippedStrings", R"({"d":"a } ] { [ \" , :","name":"com.x"})", true, u"com.x"},
        Member{"NumbersAndLiteralsSkipped", R"({"a":-1.5e3,"b":true,"c":null,"d":[1,2,[3]],"name":"com.x"})", true,
               u"com.x"},
        Member{"LastOfTwoWins", R"({"name":"first","name":"second"})", true, u"second"},
        Member{"EmptyName", R"({"name":""})", true, u""},
        Member{"NoSuchMember", R"({"description":"name","path":"x"})", false, u""},
        Member{"OnlyNested", R"({"host":{"name":"com.x"}})", false, u""},
        Member{"EmptyObject", "{}", false, u""},
        Member{"NotAString", R"({"name":42})", false, u""},
        Member{"ArrayValue", R"({"name":["com.x"]})", false, u""},
        Member{"LaterNonStringWins", R"({"name":"com.x","name":null})", false, u""},
        Member{"KeyInOtherCase", R"({"Name":"com.x"})", false, u""},
        Member{"TopLevelArray", R"([{"name":"com.x"}])", false, u""},
        Member{"TopLevelString", R"("com.x")", false, u""},
        Member{"Nothing", "", false, u""},
        Member{"NoClosingBrace", R"({"name":"com.x")", false, u""},
        Member{"CutAfterTheColon", "{\n  \"name\": ", false, u""},
        Member{"TrailingComma", R"({"name":"com.x",})", false, u""},
        Member{"MissingColon", R"({"name" "com.x"})", false, u""},
        Member{"TextAfterTheObject", R"({"name":"com.x"} x)", false, u""},
        Member{"UnterminatedSkippedString", R"({"a":"b,"name":"com.x"})", false, u""},
        Member{"UnclosedNestedObject", R"({"a":{"b":1,"name":"com.x"})", false, u""},
        Member{"NulInTheName", "{\"name\":\"com\\u0000.x\"}", false, u""},
        Member{"RawNulByteInTheName", "{\"name\":\"com\0.x\"}"s, false, u""}),
    [](const ::testing::TestParamInfo<Member>& info) { return std::string(info.param.name); });

// As with Member, the items matter just when found is true.
struct ArrayMember {
  const char* name;
  std::string json;
  bool found;
  std::vector<std::u16string> items;
};
void PrintTo(const ArrayMember& value, std::ostream* out) { *out << value.name; }

class FindsAllowedList : public ::testing::TestWithParam<ArrayMember> {};

TEST_P(FindsAllowedList, AsAnArrayOfStrings) {
  // Starts empty, so the items compared below come from this one call.
  std::vector<std::basic_string<UTL_WChar>> items;
  const std::string& json = GetParam().json;
  bool found = jsonObjectStringArray(json.data(), static_cast<uint32_t>(json.size()), "allowed", items);
  EXPECT_EQ(found, GetParam().found);
  if (found) {
    // Copied into the string type of the table, because UTL_WChar need not be char16_t.
    std::vector<std::u16string> got;
    for (const auto& item : items) got.emplace_back(item.begin(), item.end());
    EXPECT_EQ(got, GetParam().items);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Manifests, FindsAllowedList,
    ::testing::Values(
        ArrayMember{"TwoItems", R"({"name":"x","allowed":["a@b", "c\u0040d"]})", true, {u"a@b", u"c@d"}},
        ArrayMember{"Empty", "{\"allowed\": [ ]}", true, {}},
        ArrayMember{"WhiteSpaceEverywhere", "{ \"allowed\" :\n[\n\"a\" ,\r\n\"b\"\n]\n}", true, {u"a", u"b"}},
        ArrayMember{"BracketInsideAString", R"({"allowed":["a]b"],"path":"p"})", true, {u"a]b"}},
        ArrayMember{"LastOfTwoWins", R"({"allowed":["a"],"allowed":["b","c"]})", true, {u"b", u"c"}},
        ArrayMember{"AString", R"({"allowed":"a"})", false, {}},
        ArrayMember{"ANumberAmongStrings", R"({"allowed":["a",1]})", false, {}},
        ArrayMember{"ANestedArray", R"({"allowed":[["a"]]})", false, {}},
        ArrayMember{"Missing", R"({"name":"x"})", false, {}},
        ArrayMember{"OnlyNested", R"({"x":{"allowed":["a"]}})", false, {}},
        ArrayMember{"TrailingComma", R"({"allowed":["a",]})", false, {}},
        ArrayMember{"UnclosedArray", R"({"allowed":["a")", false, {}},
        ArrayMember{"MissingComma", R"({"allowed":["a" "b"]})", false, {}},
        ArrayMember{"BrokenAfterTheArray", R"({"allowed":["a"],})", false, {}},
        ArrayMember{"NotJson", "allowed: [a]", false, {}},
        ArrayMember{"CutAfterTheColon", "{\"allowed\": ", false, {}}),
    [](const ::testing::TestParamInfo<ArrayMember>& info) { return std::string(info.param.name); });

// The expected answer is the object flag; there is no value to compare, since the function tested
// here only tells whether the text is an object.
struct ObjectText {
  const char* name;
  std::string json;
  bool object;
};
void PrintTo(const ObjectText& value, std::ostream* out) { *out << value.name; }

class TellsAnObject : public ::testing::TestWithParam<ObjectText> {};

TEST_P(TellsAnObject, FromAnythingElse) {
  const std::string& json = GetParam().json;
  EXPECT_EQ(isJsonObject(json.data(), static_cast<uint32_t>(json.size())), GetParam().object);
}

// White space around the object is accepted, but a second object after it is not. CutShort begins
// as a valid object and lacks its closing brackets, so looking at the first character would not be
// enough.
INSTANTIATE_TEST_SUITE_P(
    Texts, TellsAnObject,
    ::testing::Values(ObjectText{"Manifest", R"({"name":"x","allowed_origins":["o"],"type":"stdio"})", true},
                      ObjectText{"Empty", " {} \n", true},
                      ObjectText{"Nothing", "", false},
                      ObjectText{"Words", "not json at all", false},
                      ObjectText{"CutShort", R"({"name":"x","allowed_origins":["o")", false},
                      ObjectText{"TwoObjects", "{}{}", false},
                      ObjectText{"AnArray", "[]", false}),
    [](const ::testing::TestParamInfo<ObjectText>& info) { return std::string(info.param.name); });

}  // namespace
