#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options/utl_tokenizer.h"

namespace {

const char* const WHITESPACE = " \t\r\n";

// Every token up to the end of the text; a token that is empty before the end is kept.
std::vector<std::string> tokensOf(const UTL_String& text, const char* delimiters) {
  UTL_Tokenizer tokenizer(text);
  std::vector<std::string> tokens;
  for (;;) {
    const UTL_String token = tokenizer.nextToken(delimiters);
    if (token.length() == 0 && tokenizer.atEnd()) break;
    tokens.push_back(token.narrow());
  }
  return tokens;
}

struct TokenCase {
  const char* text;
  const char* delimiters;
  std::vector<std::string> tokens;
};

TEST(Tokenizer, CutsTheTextIntoTokens) {
  const TokenCase cases[] = {
      {"", WHITESPACE, {}},
      {" \t\r\n ", WHITESPACE, {}},
      {"  a\t\tbc \r\n d  ", WHITESPACE, {"a", "bc", "d"}},
      {"-u \"john doe\" -c", WHITESPACE, {"-u", "john doe", "-c"}},
      {"a\"b c\"d e", WHITESPACE, {"a\"b c\"d", "e"}},
      {"a\"b c d\"e f", WHITESPACE, {"a\"b c d\"e", "f"}},  // the section reaches across words
      {"\"a b\"\"c d\"", WHITESPACE, {"\"a b\"\"c", "d\""}},  // a second section is not protected
      {"\"john doe", WHITESPACE, {"\"john", "doe"}},           // an unpartnered quote protects nothing
      {"a \"\" b", WHITESPACE, {"a", "", "b"}},
      {"\"\"x\"\"", WHITESPACE, {"\"x\""}},  // only one pair is removed
      {"\"", WHITESPACE, {"\""}},
      {"a b\"c d\"\"e", "\"", {"a b", "c d", "e"}},  // a quote that delimits protects nothing
      {"&&x=\"a&b\"&y=1&", "&", {"x=\"a&b\"", "y=1"}},
  };
  for (const TokenCase& c : cases) {
    EXPECT_EQ(tokensOf(c.text, c.delimiters), c.tokens) << testing::PrintToString(c.text);
  }
}

TEST(Tokenizer, StopsOnTheDelimiterThatEndedTheToken) {
  // The next call with other delimiters starts on that delimiter, as the command-line repair needs.
  UTL_Tokenizer tokenizer(UTL_String("ab cd\"ef"));
  EXPECT_STREQ(tokenizer.nextToken(UTL_String(" ")).narrow(), "ab");
  EXPECT_EQ(tokenizer.position(), 2u);
  EXPECT_FALSE(tokenizer.atEnd());
  EXPECT_STREQ(tokenizer.nextToken(UTL_String("\"")).narrow(), " cd");
  EXPECT_STREQ(tokenizer.nextToken(UTL_String(" ")).narrow(), "\"ef");
  EXPECT_TRUE(tokenizer.atEnd());
  EXPECT_EQ(tokenizer.nextToken(UTL_String(" ")).length(), 0u);
}

TEST(Tokenizer, WideTextGivesTheSameTokens) {
  const UTL_String wideText(UTL_W("-h \"a b\" -c"));
  EXPECT_EQ(tokensOf(wideText, WHITESPACE), (std::vector<std::string>{"-h", "a b", "-c"}));
}

}  // namespace
