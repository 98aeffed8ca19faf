// The one rule for UTF-8 and UTF-16 text that is not well formed.
#include "base/unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>


namespace {

using base::LoneSurrogates;

// Each sequence read in both modes: the code points given and whether each was well formed.
std::vector<uint32_t> decodeAll(const std::string& text, LoneSurrogates surrogates, size_t& illFormed) {
  std::vector<uint32_t> codes;
  illFormed = 0;
  for (size_t at = 0; at < text.size();) {
    uint32_t code = 0;
    if (!base::decodeUtf8(text, at, code, surrogates)) ++illFormed;
    codes.push_back(code);
  }
  return codes;
}

struct Utf8Case {
  const char* label;
  std::string text;
  std::vector<uint32_t> codes;  // U+FFFD for each ill-formed start
  size_t illFormed;
};

TEST(Unicode, IllFormedUtf8GivesOneReplacementForItsLongestWellFormedStart) {
  const std::vector<Utf8Case> cases = {
      {"every length", "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", {'a', 0xE9, 0x20AC, 0x1F600}, 0},
      {"overlong two bytes", "\xc0\xaf", {0xFFFD, 0xFFFD}, 2},
      {"overlong three bytes", "\xe0\x80\xaf", {0xFFFD, 0xFFFD, 0xFFFD}, 3},
      {"overlong four bytes", "\xf0\x80\x80\xaf", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}, 4},
      {"above U+10FFFF", "\xf4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}, 4},
      {"cut short",
       "\xe2\x82"
       "a",
       {0xFFFD, 'a'},
       1},
      {"stray continuation byte",
       "\x80"
       "a",
       {0xFFFD, 'a'},
       1},
      {"surrogate's own form", "\xed\xa0\x80", {0xFFFD, 0xFFFD, 0xFFFD}, 3},
  };
  for (const Utf8Case& c : cases) {
    SCOPED_TRACE(c.label);
    size_t illFormed = 0;
    EXPECT_EQ(decodeAll(c.text, LoneSurrogates::Replaced, illFormed), c.codes);
    EXPECT_EQ(illFormed, c.illFormed);
    EXPECT_EQ(base::isUtf8(c.text), c.illFormed == 0);
  }
}

// Only text that must come back unit for unit carries a lone surrogate, in both directions.
TEST(Unicode, LoneSurrogateIsReplacedUnlessCarried) {
  size_t illFormed = 0;
  EXPECT_EQ(decodeAll("\xed\xa0\x80", LoneSurrogates::Carried, illFormed), std::vector<uint32_t>{0xD800});
  EXPECT_EQ(illFormed, 0u);
  EXPECT_FALSE(base::isUtf8("\xed\xa0\x80"));
  EXPECT_TRUE(base::isUtf8("\xed\xa0\x80", LoneSurrogates::Carried));

  bool pair = false;
  EXPECT_EQ(base::utf16Character(0xD83D, 0xDE00, pair), 0x1F600u);
  EXPECT_TRUE(pair);
  EXPECT_EQ(base::utf16Character(0xD83D, 'a', pair), 0xFFFDu);
  EXPECT_FALSE(pair);
  EXPECT_EQ(base::utf16Character(0xDE00, 0, pair), 0xFFFDu);
  EXPECT_EQ(base::utf16Character(0xD83D, 'a', pair, LoneSurrogates::Carried), 0xD83Du);
  EXPECT_EQ(base::utf16Character(0xDE00, 0, pair, LoneSurrogates::Carried), 0xDE00u);

  std::string out;
  base::appendUtf8(out, 0xD800);
  EXPECT_EQ(out, "\xed\xa0\x80");
  std::vector<uint32_t> units;
  base::putUtf16(0x1F600, [&](uint32_t unit) { units.push_back(unit); });
  EXPECT_EQ(units, (std::vector<uint32_t>{0xD83D, 0xDE00}));
}

}  // namespace
