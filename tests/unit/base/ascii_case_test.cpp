// Letter case as _stricmp folds it in the C locale: A to Z and nothing else.
#include "base/ascii_case.h"

#include <gtest/gtest.h>

namespace {

TEST(AsciiCase, OnlyTheLettersAToZFold) {
  // The bytes on either side of each range of letters, and the ends of the ranges themselves.
  const struct {
    char c;
    char lower;
  } cases[] = {{'@', '@'},  {'A', 'a'},  {'M', 'm'},  {'Z', 'z'},      {'[', '['},      {'`', '`'},
               {'a', 'a'},  {'z', 'z'},  {'{', '{'},  {'\0', '\0'},    {'\x7f', '\x7f'}, {'\xc0', '\xc0'},
               {'\xc9', '\xc9'}, {'\xde', '\xde'}, {'\xff', '\xff'}};
  for (const auto& item : cases) {
    EXPECT_EQ(base::asciiLower(item.c), item.lower) << static_cast<int>(static_cast<unsigned char>(item.c));
  }
}

TEST(AsciiCase, TextsCompareLetterByLetter) {
  EXPECT_TRUE(base::equalsIgnoringAsciiCase("Software\\Client", "SOFTWARE\\client"));
  EXPECT_TRUE(base::equalsIgnoringAsciiCase("AZ", "az"));
  EXPECT_TRUE(base::equalsIgnoringAsciiCase("", ""));
  EXPECT_FALSE(base::equalsIgnoringAsciiCase("Client", "ClientOld"));
  EXPECT_FALSE(base::equalsIgnoringAsciiCase("ClientOld", "Client"));
  EXPECT_FALSE(base::equalsIgnoringAsciiCase("caf\xc3\xa9", "CAF\xc3\x89")) << "letters beyond ASCII match as they are";
  EXPECT_FALSE(base::equalsIgnoringAsciiCase("@", "`")) << "the byte before A folds to nothing";
  EXPECT_FALSE(base::equalsIgnoringAsciiCase("[", "{")) << "the byte after Z folds to nothing";
  EXPECT_TRUE(base::startsWithIgnoringAsciiCase("HKEY_local_machine\\x", "hkey_"));
  EXPECT_TRUE(base::startsWithIgnoringAsciiCase("Zone", "z"));
  EXPECT_TRUE(base::startsWithIgnoringAsciiCase("x", ""));
  EXPECT_FALSE(base::startsWithIgnoringAsciiCase("HKEY", "HKEY_"));
}

}  // namespace
