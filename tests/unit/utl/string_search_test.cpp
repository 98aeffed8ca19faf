#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>

#include "tests/unit/utl/string_fakes.h"
#include "utl/utl_string.h"

namespace {

const uint32_t NF = UTL_NOT_FOUND;

// The same ASCII text held in the given form.
UTL_String make(const std::string& text, int32_t kind) {
  if (kind == UTL_NARROW) return UTL_String(text.c_str());
  WideText wide(text.begin(), text.end());
  return UTL_String(wide.c_str());
}

const char* kindName(int32_t kind) { return kind == UTL_NARROW ? "narrow" : "wide"; }

enum class Op { Find, FindLast, FindChar, StartsWith, EndsWith };

struct SearchCase {
  Op op;
  const char* text;
  const char* argument;  // for FindChar its first byte
  uint32_t at;           // from, or lowest
  uint32_t expected;     // a position, or 1 / 0
};

uint32_t run(const SearchCase& c, const UTL_String& s, const UTL_String& argument) {
  switch (c.op) {
    case Op::Find:
      return s.find(argument, c.at);
    case Op::FindLast:
      return s.findLast(argument, c.at);
    case Op::FindChar:
      return s.findChar(c.argument[0], c.at);
    case Op::StartsWith:
      return s.startsWith(argument) ? 1 : 0;
    case Op::EndsWith:
      return s.endsWith(argument) ? 1 : 0;
  }
  return 0;
}

const SearchCase SEARCH_CASES[] = {
    {Op::Find, "abc", "", 0, 0},
    {Op::Find, "abc", "", 3, 3},
    {Op::Find, "abc", "", 4, NF},
    {Op::Find, "abc", "", NF, NF},
    {Op::Find, "", "", 0, 0},
    {Op::Find, "", "a", 0, NF},
    {Op::Find, "abc", "c", 0, 2},
    {Op::Find, "abc", "abcd", 0, NF},
    {Op::Find, "abc", "abc", 0, 0},
    {Op::Find, "abc", "abc", 1, NF},
    {Op::Find, "abcabc", "bc", 0, 1},
    {Op::Find, "abcabc", "bc", 2, 4},
    {Op::Find, "abcabc", "bc", 5, NF},
    {Op::Find, "abcabc", "c", NF, NF},
    {Op::Find, "aaab", "aab", 0, 1},
    {Op::Find, "abab", "abc", 0, NF},
    {Op::Find, "ab", "B", 0, NF},

    {Op::FindLast, "a\"b\"c", "\"", 0, 3},
    {Op::FindLast, "abc", "\"", 0, NF},
    {Op::FindLast, "abcabc", "bc", 0, 4},
    {Op::FindLast, "abcabc", "bc", 4, 4},
    {Op::FindLast, "abcabc", "bc", 5, NF},
    {Op::FindLast, "abcabc", "ab", 1, 3},
    {Op::FindLast, "abc", "a", 0, 0},
    {Op::FindLast, "abc", "a", 1, NF},
    {Op::FindLast, "aaa", "aa", 0, 1},
    {Op::FindLast, "abc", "", 0, 3},
    {Op::FindLast, "abc", "", 4, NF},
    {Op::FindLast, "abc", "abcd", 0, NF},
    {Op::FindLast, "abc", "abc", 0, 0},
    {Op::FindLast, "", "", 0, 0},
    {Op::FindLast, "abc", "c", NF, NF},

    {Op::FindChar, "abcabc", "c", 0, 2},
    {Op::FindChar, "abcabc", "c", 2, 2},
    {Op::FindChar, "abcabc", "c", 3, 5},
    {Op::FindChar, "abcabc", "c", 6, NF},
    {Op::FindChar, "abcabc", "c", NF, NF},
    {Op::FindChar, "abcabc", "x", 0, NF},
    {Op::FindChar, "", "a", 0, NF},
    {Op::FindChar, "abc", "", 0, NF},  // the terminator is not part of the text
    {Op::FindChar, "a\"b", "\"", 0, 1},

    {Op::StartsWith, "abc", "", 0, 1},
    {Op::StartsWith, "abc", "ab", 0, 1},
    {Op::StartsWith, "abc", "abc", 0, 1},
    {Op::StartsWith, "abc", "abcd", 0, 0},
    {Op::StartsWith, "abc", "b", 0, 0},
    {Op::StartsWith, "abc", "Ab", 0, 0},
    {Op::StartsWith, "", "", 0, 1},
    {Op::StartsWith, "", "a", 0, 0},

    {Op::EndsWith, "abc", "", 0, 1},
    {Op::EndsWith, "abc", "bc", 0, 1},
    {Op::EndsWith, "abc", "abc", 0, 1},
    {Op::EndsWith, "abc", "abcd", 0, 0},
    {Op::EndsWith, "abc", "ab", 0, 0},
    {Op::EndsWith, "", "", 0, 1},
    {Op::EndsWith, "", "a", 0, 0},
};

TEST(StringSearch, TableOverNarrowAndWideReceiversAndArguments) {
  for (const SearchCase& c : SEARCH_CASES) {
    for (int32_t receiverKind : {UTL_NARROW, UTL_WIDE}) {
      for (int32_t argumentKind : {UTL_NARROW, UTL_WIDE}) {
        UTL_String s = make(c.text, receiverKind);
        UTL_String argument = make(c.argument, argumentKind);
        EXPECT_EQ(run(c, s, argument), c.expected)
            << "op " << static_cast<int>(c.op) << " in \"" << c.text << "\" of \"" << c.argument << "\" at " << c.at
            << ", " << kindName(receiverKind) << " receiver, " << kindName(argumentKind) << " argument";
      }
    }
  }
}

TEST(StringSearch, ReceiverSearchedForItself) {
  for (int32_t kind : {UTL_NARROW, UTL_WIDE}) {
    UTL_String s = make("abca", kind);
    EXPECT_EQ(s.find(s), 0u) << kindName(kind);
    EXPECT_EQ(s.find(s, 1), NF) << kindName(kind);
    EXPECT_EQ(s.findLast(s), 0u) << kindName(kind);
    EXPECT_TRUE(s.startsWith(s)) << kindName(kind);
    EXPECT_TRUE(s.endsWith(s)) << kindName(kind);
  }
}

TEST(StringSubstring, ClampsAndKeepsTheKindUnlessStartIsPastTheEnd) {
  const struct {
    const char* text;
    uint32_t start;
    uint32_t count;
    const char* result;
    bool keepsKind;  // false: the fresh empty narrow string
  } cases[] = {
      {"abc", 5, 2, "", false}, {"abc", 4, 0, "", false},  {"abc", NF, NF, "", false}, {"abc", 3, 2, "", true},
      {"abc", 0, 0, "", true},  {"", 0, 5, "", true},      {"abc", 1, NF, "bc", true}, {"abc", 0, 3, "abc", true},
      {"abc", 1, 1, "b", true}, {"abc", 0, 2, "ab", true}, {"abc", 2, 9, "c", true},
  };
  for (const auto& c : cases) {
    for (int32_t kind : {UTL_NARROW, UTL_WIDE}) {
      UTL_String s = make(c.text, kind);
      UTL_String sub = s.substring(c.start, c.count);
      std::ostringstream where;
      where << "\"" << c.text << "\" " << c.start << "," << c.count << " " << kindName(kind);
      EXPECT_EQ(std::string(sub.narrow()), c.result) << where.str();
      EXPECT_EQ(sub.length(), std::strlen(c.result)) << where.str();
      EXPECT_EQ(sub.kind(), c.keepsKind ? kind : UTL_NARROW) << where.str();
      EXPECT_EQ(std::string(s.narrow()), c.text) << where.str();
    }
  }
}

TEST(StringSubstring, CutsWideTextByUnits) {
  UTL_String s(UTL_W("a\x4E2D\xD83D\xDE00z"));
  EXPECT_EQ(WideText(s.substring(1, 1).wide()), UTL_W("\x4E2D"));
  EXPECT_EQ(WideText(s.substring(2, 2).wide()), UTL_W("\xD83D\xDE00"));
  // Cutting a pair leaves a lone surrogate.
  EXPECT_EQ(WideText(s.substring(3, 5).wide()), UTL_W("\xDE00z"));
}

// The per-position algorithm, written plainly: the results every search must give.
uint32_t modelFind(const UTL_String& s, const UTL_String& other, uint32_t from) {
  if (s.length() < other.length()) return NF;
  for (uint64_t i = from; i + other.length() <= s.length(); ++i) {
    if (s.substring(static_cast<uint32_t>(i), other.length()).equals(other)) return static_cast<uint32_t>(i);
  }
  return NF;
}

uint32_t modelFindLast(const UTL_String& s, const UTL_String& other, uint32_t lowest) {
  if (s.length() < other.length()) return NF;
  for (int64_t i = int64_t{s.length()} - other.length(); i >= int64_t{lowest}; --i) {
    if (s.substring(static_cast<uint32_t>(i), other.length()).equals(other)) return static_cast<uint32_t>(i);
  }
  return NF;
}

uint32_t modelFindChar(const UTL_String& s, char c, uint32_t from) {
  if (s.length() == 0) return NF;
  std::string text = s.narrow();
  for (uint64_t i = from; i < text.size(); ++i) {
    if (text[i] == c) return static_cast<uint32_t>(i);
  }
  return NF;
}

bool modelStartsWith(const UTL_String& s, const UTL_String& p) { return s.substring(0, p.length()).equals(p); }

bool modelEndsWith(const UTL_String& s, const UTL_String& p) {
  if (p.length() > s.length()) return false;
  return s.substring(s.length() - p.length(), p.length()).equals(p);
}

// Texts over a small alphabet in which matches are frequent, with high bytes, multi-byte sequences
// and unpaired surrogates.
class Generator {
 public:
  explicit Generator(unsigned seed) : m_random(seed) {}

  UTL_String next(uint32_t maxLength) {
    // Whole characters only: a text that is not one cannot be converted, and a search that
    // needs the other form throws.
    static const char* const NARROW[] = {"a", "b", "\"", "?", "\xC2\x81", "\xE4\xB8\xAD", "\xC3\xBF"};
    static const UTL_WChar* const WIDE[] = {UTL_W("a"),     UTL_W("b"),    UTL_W("\""),     UTL_W("?"),
                                            UTL_W("\x81"),  UTL_W("\xE4"), UTL_W("\x4E2D"), UTL_W("\xD83D\xDE00"),
                                            UTL_W("\xFFFD")};
    uint32_t length = pick(maxLength + 1);
    if (pick(2) == 0) {
      std::string text;
      for (uint32_t i = 0; i < length; ++i) text += NARROW[pick(sizeof NARROW / sizeof NARROW[0])];
      return UTL_String(text.c_str());
    }
    WideText text;
    for (uint32_t i = 0; i < length; ++i) text += WIDE[pick(sizeof WIDE / sizeof WIDE[0])];
    return UTL_String(text.c_str());
  }

  uint32_t pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(m_random); }

 private:
  std::mt19937 m_random;
};

std::string describe(const UTL_String& s) {
  std::ostringstream out;
  out << kindName(s.kind()) << " [";
  if (s.kind() == UTL_NARROW) {
    for (const char* p = s.narrow(); *p; ++p) out << ' ' << std::hex << (static_cast<unsigned>(*p) & 0xFF);
  } else {
    for (const UTL_WChar* p = s.wide(); *p; ++p) out << ' ' << std::hex << static_cast<unsigned>(*p);
  }
  out << " ]";
  return out.str();
}

void checkAgainstModel(unsigned seed) {
  Generator generate(seed);
  for (int round = 0; round < 3000; ++round) {
    UTL_String s = generate.next(9);
    UTL_String other = generate.next(3);
    uint32_t at = generate.pick(5) == 0 ? NF : generate.pick(s.length() + 3);
    char c = other.length() > 0 ? other.narrow()[0] : 'a';
    std::string where = describe(s) + " / " + describe(other) + " at " + std::to_string(at);

    ASSERT_EQ(s.find(other, at), modelFind(s, other, at)) << where;
    ASSERT_EQ(s.findLast(other, at), modelFindLast(s, other, at)) << where;
    ASSERT_EQ(s.findChar(c, at), modelFindChar(s, c, at)) << where;
    ASSERT_EQ(s.startsWith(other), modelStartsWith(s, other)) << where;
    ASSERT_EQ(s.endsWith(other), modelEndsWith(s, other)) << where;
  }
}

TEST(StringSearch, AgreesWithThePerPositionAlgorithm) { checkAgainstModel(1); }

// In UTF-8 the two forms of one text differ in length, so a narrow argument can never match a
// wide text of the same characters position by position; so in every locale.
TEST(StringSearch, AgreesWithThePerPositionAlgorithmInUtf8) {
  ScopedCharacterSet c("C");
  checkAgainstModel(2);

  UTL_String narrow("x\xE4\xB8\xAD");
  UTL_String wide(UTL_W("x\x4E2D"));
  EXPECT_EQ(narrow.find(UTL_String(UTL_W("\x4E2D"))), NF);
  EXPECT_EQ(wide.find(UTL_String(UTL_W("\x4E2D"))), 1u);
  EXPECT_EQ(wide.find(UTL_String("\xE4\xB8\xAD")), NF);
  EXPECT_EQ(narrow.find(UTL_String("\xE4\xB8\xAD")), 1u);
}

}  // namespace
