#include "platform/code_page.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/unit/scoped_character_set.h"
#ifndef _WIN32
#include "platform/posix/locale_charset.h"
#endif

namespace {

typedef std::basic_string<UTL_WChar> WideText;

const uint32_t NO_ERROR_SEEN = 0xDEADu;

struct Narrowed {
  uint32_t size;  // what the size query gave
  uint32_t sizeError;
  uint32_t written;
  uint32_t error;
  std::string text;
};

struct Widened {
  uint32_t size;
  uint32_t sizeError;
  uint32_t written;
  uint32_t error;
  WideText text;
};

// A size query, then a conversion into exactly that much room.
Narrowed toNarrow(const WideText& in, platform::CodePage& cp = platform::codePage()) {
  Narrowed r{0, NO_ERROR_SEEN, 0, NO_ERROR_SEEN, {}};
  r.size = cp.wideToNarrow(in.data(), static_cast<uint32_t>(in.size()), nullptr, 0, r.sizeError);
  std::string out(r.size + 1, '#');
  r.written = cp.wideToNarrow(in.data(), static_cast<uint32_t>(in.size()), &out[0], r.size, r.error);
  EXPECT_EQ(out[r.size], '#') << "wrote past the room it was given";
  out.resize(r.written);
  r.text = out;
  return r;
}

Widened toWide(const std::string& in, platform::CodePage& cp = platform::codePage()) {
  Widened r{0, NO_ERROR_SEEN, 0, NO_ERROR_SEEN, {}};
  r.size = cp.narrowToWide(in.data(), static_cast<uint32_t>(in.size()), nullptr, 0, r.sizeError);
  WideText out(r.size + 1, UTL_WChar('#'));
  r.written = cp.narrowToWide(in.data(), static_cast<uint32_t>(in.size()), &out[0], r.size, r.error);
  EXPECT_EQ(out[r.size], UTL_WChar('#')) << "wrote past the room it was given";
  out.resize(r.written);
  r.text = out;
  return r;
}

void expectNarrowed(const WideText& in, const std::string& expected, platform::CodePage& cp = platform::codePage()) {
  Narrowed r = toNarrow(in, cp);
  EXPECT_EQ(r.size, expected.size());
  EXPECT_EQ(r.sizeError, 0u);
  EXPECT_EQ(r.written, expected.size());
  EXPECT_EQ(r.error, 0u);
  EXPECT_EQ(r.text, expected);
}

void expectWidened(const std::string& in, const WideText& expected, platform::CodePage& cp = platform::codePage()) {
  Widened r = toWide(in, cp);
  EXPECT_EQ(r.size, expected.size());
  EXPECT_EQ(r.sizeError, 0u);
  EXPECT_EQ(r.written, expected.size());
  EXPECT_EQ(r.error, 0u);
  EXPECT_EQ(r.text, expected);
}

TEST(CodePage, AsciiRoundTrips) {
  expectWidened("a \"b\"?~", UTL_W("a \"b\"?~"));
  expectNarrowed(UTL_W("a \"b\"?~"), "a \"b\"?~");
}

TEST(CodePage, InputLengthIsExplicitAndTheTerminatorIsNotConverted) {
  expectWidened(std::string("ab\0cd", 5), WideText(UTL_W("ab\0cd"), 5));
  expectNarrowed(WideText(UTL_W("ab\0cd"), 5), std::string("ab\0cd", 5));
  expectWidened(std::string("abcdef", 2), UTL_W("ab"));
}

// Narrow text is UTF-8 whatever the system's code page or the locale: every character of every
// script comes through both ways, under Wine at 1252, 1251 or 932 and here in the C locale alike.
TEST(CodePage, EveryCharacterComesThroughInEveryLocale) {
  const char* const locales[] = {"C", "C.UTF-8"};
  for (const char* locale : locales) {
    ScopedCharacterSet characterSet(locale);
    SCOPED_TRACE(locale);
    expectNarrowed(UTL_W("J\x00FCrgen \x043F\x0430\x0440\x043E\x043B\x044C \x8868 \xD83D\xDE00"),
                   "J\xC3\xBCrgen \xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C \xE8\xA1\xA8 \xF0\x9F\x98\x80");
    expectWidened("J\xC3\xBCrgen \xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C \xE8\xA1\xA8 \xF0\x9F\x98\x80",
                  UTL_W("J\x00FCrgen \x043F\x0430\x0440\x043E\x043B\x044C \x8868 \xD83D\xDE00"));
    // What a legacy code page's best fit would turn into a quotation mark, a hyphen and a blank.
    expectNarrowed(UTL_W("\xFF02\xFF0D\x3000"), "\xEF\xBC\x82\xEF\xBC\x8D\xE3\x80\x80");
    expectWidened("\xEF\xBC\x82\xEF\xBC\x8D\xE3\x80\x80", UTL_W("\xFF02\xFF0D\x3000"));
  }
}

// What is no text is refused, never given a stand-in: the caller sees the failure and says so.
TEST(CodePage, WhatIsNoTextIsRefusedNotReplaced) {
  const WideText loneSurrogates[] = {UTL_W("a\xD83Dz"), UTL_W("a\xDE00z"), UTL_W("a\xD83D"), UTL_W("\xDE00\xD83D")};
  for (const WideText& in : loneSurrogates) {
    Narrowed r = toNarrow(in);
    EXPECT_EQ(r.size, 0u);
    EXPECT_EQ(r.sizeError, platform::ERROR_CODE_NO_UNICODE_TRANSLATION);
  }
  const std::string notUtf8[] = {"a\x81z",           "a\xE9", "a\xE4\xB8", "\xC0\xAF", "\xED\xA0\x80",
                                 "\xF4\x90\x80\x80", "\xFF"};
  for (const std::string& in : notUtf8) {
    Widened r = toWide(in);
    EXPECT_EQ(r.size, 0u) << in;
    EXPECT_EQ(r.sizeError, platform::ERROR_CODE_NO_UNICODE_TRANSLATION) << in;
  }
}

TEST(CodePage, TooLittleRoomFailsWithInsufficientBuffer) {
  auto& cp = platform::codePage();
  uint32_t error = NO_ERROR_SEEN;
  UTL_WChar wide[8];
  EXPECT_EQ(cp.narrowToWide("abc", 3, wide, 2, error), 0u);
  EXPECT_EQ(error, platform::ERROR_CODE_INSUFFICIENT_BUFFER);
  char narrow[8];
  error = NO_ERROR_SEEN;
  EXPECT_EQ(cp.wideToNarrow(UTL_W("abc"), 3, narrow, 2, error), 0u);
  EXPECT_EQ(error, platform::ERROR_CODE_INSUFFICIENT_BUFFER);
  // A character is written whole or not at all.
  error = NO_ERROR_SEEN;
  char three[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(cp.wideToNarrow(UTL_W("a\x4E2D"), 2, three, 3, error), 0u);
  EXPECT_EQ(error, platform::ERROR_CODE_INSUFFICIENT_BUFFER);
  EXPECT_EQ(three[3], '#');
  UTL_WChar one[2] = {'#', '#'};
  error = NO_ERROR_SEEN;
  EXPECT_EQ(cp.narrowToWide("\xF0\x9F\x98\x80", 4, one, 1, error), 0u);
  EXPECT_EQ(error, platform::ERROR_CODE_INSUFFICIENT_BUFFER);
  EXPECT_EQ(one[1], UTL_WChar('#'));
}

TEST(CodePage, EmptyInputIsRejected) {
  auto& cp = platform::codePage();
  uint32_t error = NO_ERROR_SEEN;
  EXPECT_EQ(cp.narrowToWide("", 0, nullptr, 0, error), 0u);
  EXPECT_EQ(error, platform::ERROR_CODE_INVALID_PARAMETER);
  error = NO_ERROR_SEEN;
  EXPECT_EQ(cp.wideToNarrow(UTL_W(""), 0, nullptr, 0, error), 0u);
  EXPECT_EQ(error, platform::ERROR_CODE_INVALID_PARAMETER);
}

TEST(CodePage, LongInputIsCountedWhole) {
  WideText wide(5000, UTL_WChar(0x4E2D));
  wide += UTL_W("z");
  std::string narrow;
  for (int i = 0; i < 5000; ++i) narrow += "\xE4\xB8\xAD";
  narrow += "z";
  expectNarrowed(wide, narrow);
  expectWidened(std::string(5001, 'q'), WideText(5001, UTL_WChar('q')));
}

#ifndef _WIN32
// The locale's character set, over iconv, which reads registry files regedit wrote in a legacy
// code page.
TEST(LocaleCharset, Utf8CharacterSet) {
  ScopedCharacterSet utf8("C.UTF-8");
  ASSERT_TRUE(utf8.active());
  expectWidened("a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", UTL_W("a\x00E9\x4E2D\xD83D\xDE00"), platform::localeCharset());
  expectNarrowed(UTL_W("a\x00E9\x4E2D\xD83D\xDE00"), "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80",
                 platform::localeCharset());
  // Every invalid byte stands for itself, also in a sequence cut short at the end.
  expectWidened("a\xFFz", UTL_W("a\xFFFDz"), platform::localeCharset());
  expectWidened("a\x80\x80z", UTL_W("a\xFFFD\xFFFDz"), platform::localeCharset());
  expectWidened("a\xE4\xB8", UTL_W("a\xFFFD\xFFFD"), platform::localeCharset());
  expectWidened("a\xE4\xB8z", UTL_W("a\xFFFD\xFFFDz"), platform::localeCharset());
  expectWidened("\xF0\x9F\x98", UTL_W("\xFFFD\xFFFD\xFFFD"), platform::localeCharset());
  // UTF-8 has every character, but no lone surrogate.
  expectNarrowed(UTL_W("a\xD83Dz\xDE00"), "a?z?", platform::localeCharset());
  expectNarrowed(UTL_W("\xD83D"), "?", platform::localeCharset());
}

TEST(LocaleCharset, TooLittleRoomForAMultiByteCharacter) {
  ScopedCharacterSet utf8("C.UTF-8");
  ASSERT_TRUE(utf8.active());
  auto& cp = platform::localeCharset();
  uint32_t error = NO_ERROR_SEEN;
  char narrow[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(cp.wideToNarrow(UTL_W("a\x4E2D"), 2, narrow, 3, error), 0u);
  EXPECT_EQ(error, platform::ERROR_CODE_INSUFFICIENT_BUFFER);
  EXPECT_EQ(narrow[3], '#');
  UTL_WChar wide[2] = {'#', '#'};
  error = NO_ERROR_SEEN;
  EXPECT_EQ(cp.narrowToWide("\xF0\x9F\x98\x80", 4, wide, 1, error), 0u);
  EXPECT_EQ(error, platform::ERROR_CODE_INSUFFICIENT_BUFFER);
  EXPECT_EQ(wide[1], UTL_WChar('#'));
}

TEST(LocaleCharset, FollowsTheLocaleAsItChanges) {
  expectWidened("\xC3\xA9", UTL_W("\xFFFD\xFFFD"), platform::localeCharset());
  {
    ScopedCharacterSet utf8("C.UTF-8");
    ASSERT_TRUE(utf8.active());
    expectWidened("\xC3\xA9", UTL_W("\x00E9"), platform::localeCharset());
  }
  expectWidened("\xC3\xA9", UTL_W("\xFFFD\xFFFD"), platform::localeCharset());
}

TEST(LocaleCharset, HalfTheOutputRequestIsInvalid) {
  auto& cp = platform::localeCharset();
  uint32_t error = NO_ERROR_SEEN;
  UTL_WChar wide[4];
  EXPECT_EQ(cp.narrowToWide("abc", 3, nullptr, 4, error), 0u);
  EXPECT_EQ(error, platform::ERROR_CODE_INVALID_PARAMETER);
  error = NO_ERROR_SEEN;
  EXPECT_EQ(cp.narrowToWide(nullptr, 3, wide, 4, error), 0u);
  EXPECT_EQ(error, platform::ERROR_CODE_INVALID_PARAMETER);
}
#endif

}  // namespace
