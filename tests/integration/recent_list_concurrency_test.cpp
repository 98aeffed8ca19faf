// Many processes updating one recent list at once.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "connection/recent_list.h"
#include "platform/registry.h"
#include "tests/integration/recent_list_entries.h"
#include "tests/integration/writer_process.h"
#include "tests/unit/platform/registry_sandbox.h"

namespace {

using platform::Registry;
using platform::registry;

const int WRITERS = 8;
// Every write of a registry file on Linux waits for the disk; the Windows registry writes lazily,
// so there many more updates, and more overlap between them, cost no more time.
#ifdef _WIN32
const int UPDATES = 40;
#else
const int UPDATES = 10;
#endif

TEST(RecentListConcurrency, ManyProcessesUpdatingAtOnceLeaveAWholeList) {
  telvio_test::RegistrySandbox sandbox;
  const std::string keyPath = sandbox.keyPath() + "\\Client";
  const std::string startKey = sandbox.keyPath() + "\\Start";

  std::vector<std::unique_ptr<telvio_test::WriterProcess>> writers;
  for (int number = 0; number < WRITERS; ++number) {
    // The writer program lies beside this test program.
    writers.push_back(std::make_unique<telvio_test::WriterProcess>(
        "recent_list_writer",
        std::vector<std::string>{keyPath, startKey, std::to_string(number), std::to_string(UPDATES)}));
    ASSERT_TRUE(writers.back()->started()) << "writer " << number;
  }
  Registry::Key key = nullptr;
  bool created = false;
  ASSERT_EQ(registry().createKey(platform::RegistryRoot::CurrentUser, startKey.c_str(), key, created), 0);
  registry().closeKey(key);
  // 1: an update failed; 2: a list handed back was not whole; 3: never started.
  for (int number = 0; number < WRITERS; ++number) EXPECT_EQ(writers[number]->wait(), 0) << "writer " << number;

  ASSERT_EQ(registry().openKey(platform::RegistryRoot::CurrentUser, keyPath.c_str(), false, key), 0);
  std::vector<std::string> list;
  for (uint32_t n = 1; n <= RECENT_LIST_SLOTS; ++n) {
    char buffer[RECENT_LIST_SLOT_SIZE] = {};
    uint32_t size = sizeof buffer;
    uint32_t type = 0;
    EXPECT_EQ(registry().queryValue(key, std::to_string(n).c_str(), &type, buffer, &size), 0) << n;
    EXPECT_EQ(type, platform::REGISTRY_SZ) << n;
    EXPECT_EQ(size, std::strlen(buffer) + 1) << n;
    list.emplace_back(buffer);
  }
  uint32_t count = 0;
  EXPECT_EQ(registry().queryValueCount(key, count), 0);
  EXPECT_EQ(count, RECENT_LIST_SLOTS);
  registry().closeKey(key);

  EXPECT_EQ(telvio_test::listProblem(list), "");
  EXPECT_FALSE(list.back().empty()) << "with more kinds of entry written than places, the list is full";
}

}  // namespace
