#include "platform/fault_guard.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "faults.h"
#include "utl/utl_exception.h"

namespace {

using launcher_test::divideByZero;
using launcher_test::readThroughNull;
using launcher_test::writeThroughNull;

TEST(FaultGuardTest, TellsWhetherTheBodyRanToItsEnd) {
  launcher_test::expectGuardedRuns({
      {"plain body", [] {}, true},
      {"exception caught within the body",
       [] {
         try {
           throw std::runtime_error("x");
         } catch (const std::exception&) {
         }
       },
       true},
      {"null pointer written", [] { writeThroughNull(); }, false},
      {"null pointer read", [] { (void)readThroughNull(); }, false},
      {"division by zero", [] { (void)divideByZero(); }, false},
      {"standard exception", [] { throw std::runtime_error("x"); }, false},
      {"string exception", [] { throw UTL_Exception(UTL_ERR_NO_MEMORY); }, false},
      {"bad allocation", [] { throw std::bad_alloc(); }, false},
      {"anything thrown", [] { throw 42; }, false},
  });
}

TEST(FaultGuardTest, TakesTheSameFaultAgainAndAgain) {
  for (int i = 0; i < 100; ++i) {
    ASSERT_FALSE(platform::guarded([] { writeThroughNull(); })) << "fault " << i;
  }
  EXPECT_TRUE(platform::guarded([] {}));
}

TEST(FaultGuardTest, NestedGuardsEachTakeWhatEndsTheirOwnBody) {
  bool innerCompleted = true;
  bool afterInner = false;
  bool outerCompleted = platform::guarded([&] {
    innerCompleted = platform::guarded([] { writeThroughNull(); });
    afterInner = true;
  });
  EXPECT_FALSE(innerCompleted);
  EXPECT_TRUE(afterInner);
  EXPECT_TRUE(outerCompleted);

  // A fault in the outer body after an inner guard has ended goes to the outer guard.
  bool innerDone = false;
  outerCompleted = platform::guarded([&] {
    innerDone = platform::guarded([] {});
    (void)divideByZero();
  });
  EXPECT_TRUE(innerDone);
  EXPECT_FALSE(outerCompleted);
}

}  // namespace
