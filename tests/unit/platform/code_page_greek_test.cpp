// The string library under a Windows whose ANSI code page is a legacy one (this program runs under
// 1253, 1251 and 932): the process keeps that code page, since the session library that shares
// the connection program's process reads it, and narrow text is UTF-8 all the same.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "utl/utl_string.h"

namespace {

TEST(LegacyCodePage, TheProcessKeepsTheSystemsCodePage) {
  const UINT codePage = GetACP();
  EXPECT_TRUE(codePage == 1253 || codePage == 1251 || codePage == 932)
      << "the locale of the test did not reach Wine: " << codePage;
}

TEST(LegacyCodePage, NarrowTextIsUtf8AndNothingIsMapped) {
  // 0xAA is undefined in 1253, and the two bytes no character of UTF-8.
  EXPECT_THROW(UTL_String("z\xAA").wide(), UTL_Exception);
  // What 1253 lacks (and 1251, and 932 the first two) comes through; a best fit would give "eA?".
  EXPECT_STREQ(UTL_String(L"\x00E9\x0100\x4E2D").narrow(), "\xC3\xA9\xC4\x80\xE4\xB8\xAD");
  EXPECT_EQ(std::wstring(UTL_String("\xC3\xA9\xC4\x80\xE4\xB8\xAD").wide()), L"\x00E9\x0100\x4E2D");
  // The look-alikes a best fit turns into '"', '-' and ' '.
  EXPECT_STREQ(UTL_String(L"\xFF02\xFF0D\x3000").narrow(), "\xEF\xBC\x82\xEF\xBC\x8D\xE3\x80\x80");
}

}  // namespace
