// One of the processes of the recent-list concurrency test: waits for the start key, updates the
// list on the given key many times, and checks every list it gets back.
//   recent_list_writer <list key path> <start key path> <writer number> <updates>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "connection/recent_list.h"
#include "platform/registry.h"
#include "tests/integration/recent_list_entries.h"

namespace {

// Processes take a while to start; all of them begin together once the test makes the start key.
bool waitForStart(const char* startKey) {
  for (int waited = 0; waited < 60000; waited += 2) {
    platform::Registry::Key key = nullptr;
    if (platform::registry().openKey(platform::RegistryRoot::CurrentUser, startKey, false, key) == 0) {
      platform::registry().closeKey(key);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 64;
  const char* keyPath = argv[1];
  int writer = std::atoi(argv[3]);
  int updates = std::atoi(argv[4]);
  if (!waitForStart(argv[2])) return 3;
  std::vector<char> block(RECENT_LIST_BLOCK_SIZE);
  for (int update = 0; update < updates; ++update) {
    std::string entry = telvio_test::recentEntry(writer, update);
    bool withOutput = update % 3 == 0;
    if (!updateRecentListAt(keyPath, entry.c_str(), withOutput ? block.data() : nullptr)) return 1;
    if (!withOutput) continue;
    std::vector<std::string> list;
    for (uint32_t slot = 0; slot < RECENT_LIST_SLOTS; ++slot)
      list.emplace_back(block.data() + slot * RECENT_LIST_SLOT_SIZE);
    if (list[0] != entry || !telvio_test::listProblem(list).empty()) return 2;
  }
  return 0;
}
