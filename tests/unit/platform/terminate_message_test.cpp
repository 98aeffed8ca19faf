// What a program says when an exception ends it, as the programs are linked: the type's name as
// the compiler writes it and the exception's text, then abort.
#include <gtest/gtest.h>

#include <csignal>
#include <exception>
#include <stdexcept>

namespace {

TEST(TerminateMessageDeathTest, NamesTheExceptionThatEndsTheProgram) {
  EXPECT_EXIT(
      {
        try {
          throw std::runtime_error("the text");
        } catch (...) {
          std::terminate();
        }
      },
      ::testing::KilledBySignal(SIGABRT),
      "terminate called after throwing an exception of type St13runtime_error: the text\n");
  // An exception that is no std::exception has no text to give.
  EXPECT_EXIT(
      {
        try {
          throw 42;
        } catch (...) {
          std::terminate();
        }
      },
      ::testing::KilledBySignal(SIGABRT), "of type i\n");
  EXPECT_EXIT(std::terminate(), ::testing::KilledBySignal(SIGABRT), "terminate called without an active exception");
}

}  // namespace
