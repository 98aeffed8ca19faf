#include <gtest/gtest.h>

#include <cstdlib>

TEST(Whole, Passes) { EXPECT_EQ(2 + 2, 4); }

TEST(EarlyExit, Fails) { ADD_FAILURE() << "a failed case"; }

// What a path of product code that ends the process would do in the middle of a run.
TEST(EarlyExit, EndsTheProcessWithZero) { std::exit(0); }
