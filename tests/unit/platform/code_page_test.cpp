#include <gtest/gtest.h>

#include "platform/code_page.h"

namespace {

TEST(CodePage, ConvertsAsciiBothWays) {
  uint32_t error = 99;
  UTL_WChar wide[4] = {};
  EXPECT_EQ(platform::codePage().narrowToWide("abc", 3, wide, 4, error), 3u);
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(wide[0], UTL_WChar('a'));
  EXPECT_EQ(wide[2], UTL_WChar('c'));
  char narrow[4] = {};
  EXPECT_EQ(platform::codePage().wideToNarrow(wide, 3, narrow, 4, error), 3u);
  EXPECT_STREQ(narrow, "abc");
}

}  // namespace
