#include "platform/code_page.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/unit/scoped_character_set.h"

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
Narrowed toNarrow(const WideText& in) {
  Narrowed r{0, NO_ERROR_SEEN, 0, NO_ERROR_SEEN, {}};
  auto& cp = platform::codePage();
  r.size = cp.wideToNarrow(in.data(), static_cast<uint32_t>(in.size()), nullptr, 0, r.sizeError);
  std::string out(r.size + 1, '#');
  r.written = cp.wideToNarrow(in.data(), static_cast<uint32_t>(in.size()), &out[0], r.size, r.error);
  EXPECT_EQ(out[r.size], '#') << "wrote past the room it was given";
  out.resize(r.written);
  r.text = out;
  return r;
}

Widened toWide(const std::string& in) {
  Widened r{0, NO_ERROR_SEEN, 0, NO_ERROR_SEEN, {}};
  auto& cp = platform::codePage();
  r.size = cp.narrowToWide(in.data(), static_cast<uint32_t>(in.size()), nullptr, 0, r.sizeError);
  WideText out(r.size + 1, UTL_WChar('#'));
  r.written = cp.narrowToWide(in.data(), static_cast<uint32_t>(in.size()), &out[0], r.size, r.error);
  EXPECT_EQ(out[r.size], UTL_WChar('#')) << "wrote past the room it was given";
  out.resize(r.written);
  r.text = out;
  return r;
}

void expectNarrowed(const WideText& in, const std::string& expected) {
  Narrowed r = toNarrow(in);
  EXPECT_EQ(r.size, expected.size());
  EXPECT_EQ(r.sizeError, 0u);
  EXPECT_EQ(r.written, expected.size());
  EXPECT_EQ(r.error, 0u);
  EXPECT_EQ(r.text, expected);
}

void expectWidened(const std::string& in, const WideText& expected) {
  Widened r = toWide(in);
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

// What the system's code page does with what it lacks: Windows-1252 under Wine, the "C" locale's
// ASCII here.
TEST(CodePage, CharactersTheCodePageLacks) {
  expectNarrowed(UTL_W("a\x4E2Dz"), "a?z");
  expectNarrowed(UTL_W("a\xD83Dz"), "a?z");     // lone high surrogate
  expectNarrowed(UTL_W("a\xDE00z"), "a?z");     // lone low surrogate
  expectNarrowed(UTL_W("a\xD83D"), "a?");       // high surrogate at the end
  expectNarrowed(UTL_W("\xDE00\xD83D"), "??");  // pair in the wrong order
#ifdef _WIN32
  expectNarrowed(UTL_W("a\x00E9"), "a\xE9");
  expectNarrowed(UTL_W("a\xD83D\xDE00z"), "a??z");  // each unit of the pair alone
  expectWidened("a\x81\xE9", UTL_W("a\x0081\x00E9"));
#else
  expectNarrowed(UTL_W("a\x00E9"), "a?");
  expectNarrowed(UTL_W("a\xD83D\xDE00z"), "a?z");  // a pair is one character
  expectWidened("a\x81\xE9", UTL_W("a\xFFFD\xFFFD"));
#endif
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
  // The default character needs room too.
  error = NO_ERROR_SEEN;
  EXPECT_EQ(cp.wideToNarrow(UTL_W("ab\x4E2D"), 3, narrow, 2, error), 0u);
  EXPECT_EQ(error, platform::ERROR_CODE_INSUFFICIENT_BUFFER);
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
  std::string narrow(5000, '?');
  narrow += "z";
  expectNarrowed(wide, narrow);
  expectWidened(std::string(5001, 'q'), WideText(5001, UTL_WChar('q')));
}

#ifndef _WIN32
// The layer over iconv: the locale's character set to and from UTF-16.
TEST(PosixCodePage, Utf8CharacterSet) {
  ScopedCharacterSet utf8("C.UTF-8");
  ASSERT_TRUE(utf8.active());
  expectWidened("a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", UTL_W("a\x00E9\x4E2D\xD83D\xDE00"));
  expectNarrowed(UTL_W("a\x00E9\x4E2D\xD83D\xDE00"), "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80");
  // Every invalid byte stands for itself, also in a sequence cut short at the end.
  expectWidened("a\xFFz", UTL_W("a\xFFFDz"));
  expectWidened("a\x80\x80z", UTL_W("a\xFFFD\xFFFDz"));
  expectWidened("a\xE4\xB8", UTL_W("a\xFFFD\xFFFD"));
  expectWidened("a\xE4\xB8z", UTL_W("a\xFFFD\xFFFDz"));
  expectWidened("\xF0\x9F\x98", UTL_W("\xFFFD\xFFFD\xFFFD"));
  // UTF-8 has every character, but no lone surrogate.
  expectNarrowed(UTL_W("a\xD83Dz\xDE00"), "a?z?");
  expectNarrowed(UTL_W("\xD83D"), "?");
}

TEST(PosixCodePage, TooLittleRoomForAMultiByteCharacter) {
  ScopedCharacterSet utf8("C.UTF-8");
  ASSERT_TRUE(utf8.active());
  auto& cp = platform::codePage();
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

TEST(PosixCodePage, FollowsTheLocaleAsItChanges) {
  expectWidened("\xC3\xA9", UTL_W("\xFFFD\xFFFD"));
  {
    ScopedCharacterSet utf8("C.UTF-8");
    ASSERT_TRUE(utf8.active());
    expectWidened("\xC3\xA9", UTL_W("\x00E9"));
  }
  expectWidened("\xC3\xA9", UTL_W("\xFFFD\xFFFD"));
}

TEST(PosixCodePage, HalfTheOutputRequestIsInvalid) {
  auto& cp = platform::codePage();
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
