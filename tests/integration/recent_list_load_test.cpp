// The recent list under load: eight writer processes update one list round after round, each with
// entries of its own, and one of them is killed while it writes its list. After every round the
// stored list must be whole, hold only what was written, and have lost nothing a finished update
// put there.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "connection/recent_list.h"
#include "platform/registry.h"
#include "tests/integration/recent_list_load_entries.h"
#include "tests/integration/writer_process.h"
#include "tests/unit/platform/registry_sandbox.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>

#include <sstream>

#include "platform/posix/registry/file_format.h"
#include "platform/posix/registry/file_read.h"
#endif

namespace {

using platform::Registry;
using platform::registry;
namespace fs = std::filesystem;
namespace load = telvio_test::load;
using telvio_test::WriterProcess;

const int VICTIM = 3;
// The victim is killed in the first round from this one in which it is caught writing.
const int FIRST_KILL_ROUND = 25;
const int LAST_KILL_ROUND = 45;
const auto WAIT_LIMIT = std::chrono::seconds(60);
const uint32_t LAST_WATCHED_VALUE = 12;
// On Linux a key's values reach the registry file together, in one replacement of the file that
// takes a few steps; the kill falls among them, a short wait after the temporary file appears. A
// value set in the Windows registry is one step, so there the kill falls between values.
#ifdef _WIN32
const int MAX_KILL_DELAY_US = 0;
#else
const int MAX_KILL_DELAY_US = 1500;
#endif

void touch(const fs::path& file) { std::ofstream created(file); }

std::string roundFile(const char* kind, int round, int writer) {
  return std::string(kind) + "-" + std::to_string(round) + "-w" + std::to_string(writer);
}

struct StoredList {
  std::vector<std::string> entries;
  std::string problem;  // empty when every one of the twenty values is a terminated text
};

// The list as it is stored: values "1" to "20", each a text with its one NUL, and nothing else.
StoredList readStoredList(const telvio_test::RegistrySandbox& sandbox, const std::string& keyPath) {
  StoredList stored;
#ifndef _WIN32
  std::ifstream in(sandbox.userFile(), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  platform::RegDocument document;
  if (!platform::parseRegFile(text.str(), document)) {
    stored.problem = "the registry file does not parse";
    return stored;
  }
#else
  (void)sandbox;
#endif
  Registry::Key key = nullptr;
  int32_t result = registry().openKey(platform::RegistryRoot::CurrentUser, keyPath.c_str(), false, key);
  if (result != 0) {
    stored.problem = "the key does not open: " + std::to_string(result);
    return stored;
  }
  for (uint32_t n = 1; n <= RECENT_LIST_SLOTS && stored.problem.empty(); ++n) {
    char buffer[RECENT_LIST_SLOT_SIZE + 1] = {};
    uint32_t size = RECENT_LIST_SLOT_SIZE;
    uint32_t type = 0;
    result = registry().queryValue(key, std::to_string(n).c_str(), &type, buffer, &size);
    if (result != 0 || type != platform::REGISTRY_SZ || size == 0 || std::strlen(buffer) + 1 != size) {
      stored.problem = "value " + std::to_string(n) + " is not a terminated text (result " + std::to_string(result) +
                       ", type " + std::to_string(type) + ", size " + std::to_string(size) + ")";
    } else {
      stored.entries.emplace_back(buffer);
    }
  }
  uint32_t count = 0;
  if (stored.problem.empty() && (registry().queryValueCount(key, count) != 0 || count != RECENT_LIST_SLOTS))
    stored.problem = "the key holds " + std::to_string(count) + " values";
  registry().closeKey(key);
  return stored;
}

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
  return load::asUpperCase(a) == load::asUpperCase(b);
}

// Empty when `after` is what updates with `added`, one at a time in any order, make of `before`:
// the added entries on top, then the earlier list less the entries equal to them.
std::string roundProblem(const std::vector<std::string>& before, const std::vector<std::string>& added,
                         const std::vector<std::string>& after) {
  for (size_t i = 0; i < added.size(); ++i) {
    int found = 0;
    for (size_t j = 0; j < added.size(); ++j) found += after[j] == added[i] ? 1 : 0;
    if (found != 1) return "\"" + added[i] + "\" is not among the first " + std::to_string(added.size());
  }
  std::vector<std::string> kept;
  for (const std::string& entry : before) {
    bool replaced = false;
    for (const std::string& entryAdded : added) replaced = replaced || equalsIgnoringCase(entry, entryAdded);
    if (!replaced) kept.push_back(entry);
  }
  kept.resize(RECENT_LIST_SLOTS, std::string());
  for (size_t i = added.size(); i < RECENT_LIST_SLOTS; ++i)
    if (after[i] != kept[i - added.size()])
      return "entry " + std::to_string(i + 1) + " is \"" + after[i] + "\", not the earlier \"" +
             kept[i - added.size()] + "\"";
  return std::string();
}

// A writer killed while it writes its list over `before`, value by value, leaves its new list in
// the first values and the old one in the rest. How many values it wrote, or 0 when `after` is no
// such mix. Entries are new each time, so the new list is `before` moved down by one.
uint32_t valuesWrittenBeforeKill(const std::vector<std::string>& before, const std::string& entry,
                                 const std::vector<std::string>& after) {
  if (after[0] != entry) return 0;
  uint32_t written = 1;
  while (written < RECENT_LIST_SLOTS && after[written] == before[written - 1]) ++written;
  for (uint32_t i = written; i < RECENT_LIST_SLOTS; ++i)
    if (after[i] != before[i]) return 0;
  return written;
}

// Whether the victim is writing its list: value `watched` holds what its update puts there. On
// Linux, where the list's values reach the file together, its temporary file being there tells it.
bool victimWriting(const telvio_test::RegistrySandbox& sandbox, const std::string& keyPath, uint32_t watched,
                   const std::string& text) {
#ifdef _WIN32
  (void)sandbox;
  Registry::Key key = nullptr;
  if (registry().openKey(platform::RegistryRoot::CurrentUser, keyPath.c_str(), false, key) != 0) return false;
  char stored[RECENT_LIST_SLOT_SIZE + 1] = {};
  uint32_t size = RECENT_LIST_SLOT_SIZE;
  int32_t result = registry().queryValue(key, std::to_string(watched).c_str(), nullptr, stored, &size);
  registry().closeKey(key);
  return result == 0 && text == stored;
#else
  (void)keyPath;
  (void)watched;
  (void)text;
  std::error_code ignored;
  for (const auto& file : fs::directory_iterator(sandbox.folder(), ignored))
    if (file.path().filename().string().rfind("user.reg.new-", 0) == 0) return true;
  return false;
#endif
}

// No other writer is let go until the victim is done. Kills it `delay` after it is seen writing;
// false when its update ended before that.
bool killWhileWriting(WriterProcess& victim, const telvio_test::RegistrySandbox& sandbox, const std::string& keyPath,
                      uint32_t watched, const std::string& text, const fs::path& doneFile,
                      std::chrono::microseconds delay) {
  const auto deadline = std::chrono::steady_clock::now() + WAIT_LIMIT;
  while (std::chrono::steady_clock::now() < deadline) {
    if (victimWriting(sandbox, keyPath, watched, text)) {
      std::this_thread::sleep_for(delay);
      std::error_code ignored;
      if (fs::exists(doneFile, ignored)) return false;
      victim.kill();
      return true;
    }
    std::error_code ignored;
    if (fs::exists(doneFile, ignored) || !victim.running()) return false;
  }
  return false;
}

TEST(RecentListLoad, WritersKeepAWholeListWhileOneIsKilledInTheMiddleOfAnUpdate) {
  telvio_test::RegistrySandbox sandbox;
  const std::string keyPath = sandbox.keyPath() + "\\Client";
#ifdef _WIN32
  const unsigned long process = GetCurrentProcessId();
#else
  const unsigned long process = static_cast<unsigned long>(getpid());
#endif
  const fs::path signals = fs::temp_directory_path() / ("telvio-load-" + std::to_string(process));
  fs::create_directories(signals);
  struct SignalsRemover {
    fs::path folder;
    ~SignalsRemover() {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    }
  } remover{signals};

  std::vector<std::unique_ptr<WriterProcess>> writers;
  for (int number = 0; number < load::WRITERS; ++number) {
    writers.push_back(std::make_unique<WriterProcess>(
        "recent_list_load_writer",
        std::vector<std::string>{keyPath, signals.string(), std::to_string(number), std::to_string(load::ROUNDS)}));
    ASSERT_TRUE(writers.back()->started()) << "writer " << number;
  }

  const unsigned seed = std::random_device()();
  std::mt19937 random(seed);
  std::vector<std::string> list(RECENT_LIST_SLOTS);
  int killRound = 0;
  uint32_t valuesWritten = 0;
  int updatesDone = 0;
  bool killedInAFileReplace = false;
  for (int round = 1; round <= load::ROUNDS; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<std::string> added;
    bool victimDone = killRound != 0;
    if (killRound == 0 && round >= FIRST_KILL_ROUND && round <= LAST_KILL_ROUND) {
      const std::string entry = load::entry(VICTIM, round);
      const fs::path doneFile = signals / roundFile("done", round, VICTIM);
      // Where in its update the victim dies: once it has written a value picked at random, well
      // before its last. The list is full by now, so every value it writes differs from the one it
      // replaces.
      const uint32_t watched = std::uniform_int_distribution<uint32_t>(1, LAST_WATCHED_VALUE)(random);
      const std::string text = watched == 1 ? entry : list[watched - 2];
      const std::chrono::microseconds delay(std::uniform_int_distribution<int>(0, MAX_KILL_DELAY_US)(random));
      touch(signals / roundFile("go", round, VICTIM));
      const bool killed = killWhileWriting(*writers[VICTIM], sandbox, keyPath, watched, text, doneFile, delay);
      std::error_code ignored;
      if (killed && fs::exists(doneFile, ignored)) {
        // The kill landed between the victim's check and its end: on a busy machine the whole
        // update can end in that moment. It ended whole, like any other.
        killRound = round;
        added.push_back(entry);
        ++updatesDone;
        valuesWritten = RECENT_LIST_SLOTS;
      } else if (killed) {
        killRound = round;
        const StoredList stored = readStoredList(sandbox, keyPath);
        ASSERT_EQ(stored.problem, "") << "after the kill";
        EXPECT_EQ(load::listProblem(stored.entries, round), "") << "after the kill";
        valuesWritten = valuesWrittenBeforeKill(list, entry, stored.entries);
#ifndef _WIN32
        for (const auto& file : fs::directory_iterator(sandbox.folder()))
          if (file.path().filename().string().rfind("user.reg.new-", 0) == 0) killedInAFileReplace = true;
#endif
#ifdef _WIN32
        EXPECT_GE(valuesWritten, 1u) << "the list after the kill is neither old nor new value by value";
#else
        EXPECT_TRUE(stored.entries == list || valuesWritten == RECENT_LIST_SLOTS)
            << "the list after the kill is neither the old one nor the new one whole";
#endif
        list = stored.entries;
      } else {
        ASSERT_TRUE(writers[VICTIM]->running() || writers[VICTIM]->wait() == 0) << "the victim failed on its own";
        added.push_back(entry);
        ++updatesDone;
      }
      victimDone = true;
    }

    touch(signals / ("go-" + std::to_string(round)));
    for (int number = 0; number < load::WRITERS; ++number) {
      if (number == VICTIM && victimDone) continue;
      const fs::path doneFile = signals / roundFile("done", round, number);
      const auto deadline = std::chrono::steady_clock::now() + WAIT_LIMIT;
      std::error_code ignored;
      while (!fs::exists(doneFile, ignored)) {
        ASSERT_TRUE(writers[number]->running()) << "writer " << number << " ended with " << writers[number]->wait();
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "writer " << number << " is stuck";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      added.push_back(load::entry(number, round));
      ++updatesDone;
    }

    const StoredList stored = readStoredList(sandbox, keyPath);
    ASSERT_EQ(stored.problem, "");
    EXPECT_EQ(load::listProblem(stored.entries, round), "");
    EXPECT_EQ(roundProblem(list, added, stored.entries), "");
    list = stored.entries;
  }

  for (int number = 0; number < load::WRITERS; ++number)
    EXPECT_EQ(writers[number]->wait(), number == VICTIM ? WriterProcess::KILLED : 0) << "writer " << number;
  EXPECT_NE(killRound, 0) << "the victim was never caught writing its list";
  EXPECT_FALSE(list.back().empty()) << "with more entries written than places, the list is full";

  std::cout << "writers " << load::WRITERS << ", rounds " << load::ROUNDS << ", updates completed " << updatesDone
            << ", writer " << VICTIM << " killed in round " << killRound << " after writing " << valuesWritten << " of "
            << RECENT_LIST_SLOTS << " values" << (killedInAFileReplace ? ", in the middle of replacing the file" : "")
            << " (seed " << seed << ")\n";
#ifndef _WIN32
  // A writer killed while it replaced the file may have left its temporary file; the writes after
  // it clear that away.
  std::set<std::string> files;
  for (const auto& file : fs::directory_iterator(sandbox.folder())) files.insert(file.path().filename().string());
  EXPECT_EQ(files, (std::set<std::string>{"user.reg", "user.reg.lock", "user.reg.update-lock"}));
#endif
}

}  // namespace
