#include <gtest/gtest.h>

#include "utl/utl_exception.h"

namespace {

TEST(UtlException, CarriesItsCodeThroughCopies) {
  EXPECT_EQ(UTL_Exception().code(), 0);
  UTL_Exception original(UTL_ERR_BAD_KIND);
  UTL_Exception copy(original);
  EXPECT_EQ(copy.code(), 15);
  UTL_Exception assigned;
  assigned = original;
  EXPECT_EQ(assigned.code(), 15);
  try {
    throw UTL_Exception(UTL_ERR_NO_MEMORY);
  } catch (const UTL_Exception& e) {
    EXPECT_EQ(e.code(), 3);
  }
}

}  // namespace
