// The command-word rule both ways: cutting a text into words, and writing a word so that cutting
// gives it back.
#include "base/command_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Words = std::vector<std::string>;

std::string joined(const Words& words) {
  std::string line;
  for (const std::string& word : words) {
    line += ' ';
    base::appendCommandWord(line, word);
  }
  return line;
}

// Every word of up to `longest` characters over a small alphabet: a letter, a dash, each
// delimiter that a word can hold, the quote, and the two bytes of a UTF-8 "é".
Words everyWord(size_t longest) {
  const std::string alphabet = std::string("a- \t\r\n\"") + "\xc3\xa9";
  Words words{""};
  for (size_t from = 0; from < words.size(); ++from) {
    if (words[from].size() == longest) continue;
    for (char c : alphabet) words.push_back(words[from] + c);
  }
  return words;
}

TEST(CommandWords, CutsATextIntoWords) {
  const struct {
    const char* text;
    Words words;
  } cases[] = {
      {"", {}},
      {" \t\r\n ", {}},  // only delimiters: no word at all
      {"  a\t\tbc \r\n d  ", {"a", "bc", "d"}},
      {"-u \"john doe\" -c", {"-u", "john doe", "-c"}},
      {"a\"b c\"d e", {"a\"b c\"d", "e"}},            // a quote in the middle protects up to its partner
      {"a\"b c d\"e f", {"a\"b c d\"e", "f"}},        // even across what would be words
      {"\"a b\"\"c d\"", {"\"a b\"\"c", "d\""}},      // only the first section protects
      {"\"john doe", {"\"john", "doe"}},              // a lone quote protects nothing
      {"\"", {"\""}},
      {"a \"\"", {"a", ""}},                          // a trailing pair of quotes is an empty word
      {"a \"\" b", {"a", "", "b"}},
      {"ab\"\"", {"ab\"\""}},                         // a word ending in a pair keeps it
      {"\"\"x\"\"", {"\"x\""}},                       // one pair comes off, the outer one
      {"\"x\"y\"", {"x\"y"}},
      {"\"a\"b", {"\"a\"b"}},                         // quoted at the start only: kept as written
      {"caf\xc3\xa9 \"\xc3\xa9 t\xc3\xa9\"", {"caf\xc3\xa9", "\xc3\xa9 t\xc3\xa9"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::splitCommandWords(c.text), c.words) << testing::PrintToString(c.text);
  }
}

TEST(CommandWords, AWordEndsOnItsDelimiterAndAQuoteThatDelimitsProtectsNothing) {
  const struct {
    const char* text;
    size_t at;
    const char* delimiters;
    size_t start;
    size_t end;
    bool whollyQuoted;
  } cases[] = {
      {"  ab cd", 0, " ", 2, 4, false},
      {"ab cd", 2, " ", 3, 5, false},
      {"ab cd", 5, " ", 5, 5, false},            // at the end: an empty span there
      {" \"a b\" c", 0, " ", 1, 6, true},
      {"a b\"c d\"\"e", 3, "\"", 4, 7, false},   // the quote ends words instead of protecting
      {"x=\"a&b\"&y", 0, "&", 0, 7, false},
      {"\"\"", 0, "\"", 2, 2, false},
  };
  for (const auto& c : cases) {
    const base::WordSpan span = base::scanWord(c.text, c.at, c.delimiters);
    EXPECT_EQ(span.start, c.start) << testing::PrintToString(c.text);
    EXPECT_EQ(span.end, c.end) << testing::PrintToString(c.text);
    EXPECT_EQ(span.whollyQuoted, c.whollyQuoted) << testing::PrintToString(c.text);
  }
}

TEST(CommandWords, WritesAWordBareOrBetweenQuotesAndRefusesOnesThatWouldNotComeBack) {
  const struct {
    const char* word;
    const char* written;
    bool readsBack;
  } cases[] = {
      {"", "\"\"", true},
      {"srv1", "srv1", true},
      {"john doe", "\"john doe\"", true},
      {"a\tb", "\"a\tb\"", true},
      {"\r\n", "\"\r\n\"", true},  // a word of only delimiters
      {" ", "\" \"", true},
      {"caf\xc3\xa9", "caf\xc3\xa9", true},
      {"a\"b\"c", "a\"b\"c", true},  // its own pair of quotes
      {"ab\"\"", "ab\"\"", true},
      {"\"a\"b", "\"a\"b", true},
      {"a\"b\"c\"", "a\"b\"c\"", true},  // a quote after the first section opens nothing
      {"\"", "\"", false},                // a lone quote would pair with a later word's
      {"a\"b", "a\"b", false},
      {"\"\"", "\"\"", false},            // would lose both quotes
      {"\"a\"", "\"a\"", false},
      {"a b\"c", "\"a b\"c\"", false},    // a quote inside would end the section
      {"a \"b\" c", "\"a \"b\" c\"", false},
  };
  for (const auto& c : cases) {
    std::string line;
    base::appendCommandWord(line, c.word);
    EXPECT_EQ(line, c.written) << testing::PrintToString(c.word);
    EXPECT_EQ(base::readsBackWhole(c.word), c.readsBack) << testing::PrintToString(c.word);
  }
}

TEST(CommandWords, EveryWordWithoutQuotesCanBeWritten) {
  for (const std::string& word : everyWord(5)) {
    if (word.find('"') == std::string::npos) {
      EXPECT_TRUE(base::readsBackWhole(word)) << testing::PrintToString(word);
    }
  }
}

TEST(CommandWords, EveryWritableWordComesBackAloneAndBetweenOthers) {
  const Words neighbours = {"x", "", "a b", "a\"b\"c\"", "\"a\"b", "ab\"\""};
  for (const std::string& word : everyWord(5)) {
    if (!base::readsBackWhole(word)) continue;
    EXPECT_EQ(base::splitCommandWords(joined({word})), Words{word}) << testing::PrintToString(word);
    for (const std::string& neighbour : neighbours) {
      const Words words = {neighbour, word, neighbour};
      EXPECT_EQ(base::splitCommandWords(joined(words)), words) << testing::PrintToString(joined(words));
    }
  }
}

TEST(CommandWords, EveryPairOfWritableWordsComesBack) {
  Words writable;
  for (const std::string& word : everyWord(3)) {
    if (base::readsBackWhole(word)) writable.push_back(word);
  }
  ASSERT_GT(writable.size(), 300u) << "the alphabet gives words of every kind";
  for (const std::string& first : writable) {
    for (const std::string& second : writable) {
      const Words words = {first, second};
      ASSERT_EQ(base::splitCommandWords(joined(words)), words) << testing::PrintToString(joined(words));
    }
  }
}

}  // namespace
