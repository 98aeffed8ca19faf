// The string library's conversions under Greek Windows, code page 1253, which leaves a few bytes
// undefined: with no flags asking for strict checks, the system converts what it cannot map
// exactly in its own default way, and a string's conversion never fails on such text.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "utl/utl_string.h"

namespace {

TEST(GreekCodePage, ConvertsAsTheSystemDoesByDefault) {
  ASSERT_EQ(GetACP(), 1253u) << "the Greek locale of the test did not reach Wine";
  // 0xAA is undefined in 1253; the system maps it into the private use area.
  EXPECT_EQ(std::wstring(UTL_String("z\xAA").wide()), L"z\xF8F9");
  // What 1253 lacks: the nearest character where the system knows one, else its default character.
  EXPECT_STREQ(UTL_String(L"\x00E9\x0100\x4E2D").narrow(), "eA?");
}

}  // namespace
