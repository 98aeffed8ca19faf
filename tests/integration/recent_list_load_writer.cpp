// One of the processes of the recent-list load test. Round by round, it waits for the test's go
// file, puts its own entry for that round on the list, checks every list it gets back, and leaves
// a done file.
//   recent_list_load_writer <list key path> <signal folder> <writer number> <rounds>
// Go files: "go-<round>" for every writer, "go-<round>-w<writer>" for this one alone.
// Done files: "done-<round>-w<writer>". Exit codes: 1 an update failed, 2 a list handed back was
// not whole, 3 no go file came.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "connection/recent_list.h"
#include "tests/integration/recent_list_load_entries.h"

namespace {

namespace fs = std::filesystem;

bool waitForGo(const fs::path& folder, int round, int writer) {
  const fs::path everyone = folder / ("go-" + std::to_string(round));
  const fs::path alone = folder / ("go-" + std::to_string(round) + "-w" + std::to_string(writer));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code ignored;
    if (fs::exists(everyone, ignored) || fs::exists(alone, ignored)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 64;
  const char* keyPath = argv[1];
  const fs::path folder = argv[2];
  const int writer = std::atoi(argv[3]);
  const int rounds = std::atoi(argv[4]);
  std::vector<char> block(RECENT_LIST_BLOCK_SIZE);
  for (int round = 1; round <= rounds; ++round) {
    if (!waitForGo(folder, round, writer)) return 3;
    const std::string entry = telvio_test::load::entry(writer, round);
    // Half of the updates also read the list back, as the program's callers may.
    const bool withOutput = (round + writer) % 2 == 0;
    if (!updateRecentListAt(keyPath, entry.c_str(), withOutput ? block.data() : nullptr)) return 1;
    if (withOutput) {
      std::vector<std::string> list;
      for (uint32_t slot = 0; slot < RECENT_LIST_SLOTS; ++slot)
        list.emplace_back(block.data() + slot * RECENT_LIST_SLOT_SIZE);
      if (list[0] != entry || !telvio_test::load::listProblem(list, round).empty()) return 2;
    }
    std::ofstream(folder / ("done-" + std::to_string(round) + "-w" + std::to_string(writer)));
  }
  return 0;
}
