// The code a failed start leaves for its caller, whatever the layer's own clean-up does after it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "platform/last_error.h"
#include "platform/processes.h"

namespace {

// While set, every block the C++ run-time frees leaves a last-error code behind, as a heap release
// is free to do.
thread_local bool t_releaseLeavesACode = false;
const uint32_t RELEASE_CODE = 6;

}  // namespace

void* operator new(size_t size) {
  void* block = std::malloc(size > 0 ? size : 1);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}
namespace {

void release(void* block) {
  std::free(block);
  if (t_releaseLeavesACode) platform::setLastError(RELEASE_CODE);
}

}  // namespace

void operator delete(void* block) noexcept { release(block); }
void operator delete(void* block, size_t) noexcept { release(block); }

namespace {

TEST(ProcessStartErrors, FailedStartLeavesItsOwnCodeAfterTheCopyIsFreed) {
  t_releaseLeavesACode = true;
  const bool started =
      platform::processes().start("Z:\\no\\such\\folder\\program.exe", " -h srv1", false, false, nullptr);
  const uint32_t code = platform::lastError();
  t_releaseLeavesACode = false;
  EXPECT_FALSE(started);
  EXPECT_NE(code, RELEASE_CODE);
  EXPECT_TRUE(code == 2 || code == 3) << code;  // file or path not found
}

}  // namespace
