#include "connection/recent_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry.h"
#include "tests/unit/call_order.h"
#include "tests/unit/platform/file_text.h"
#include "tests/unit/platform/registry_sandbox.h"

#ifndef _WIN32
#include <fstream>
#include <sstream>
#endif

namespace {

using platform::Registry;
using platform::registry;
using platform::RegistryRoot;
using namespace std::string_literals;

const uint32_t SZ = platform::REGISTRY_SZ;

struct Stored {
  std::string name;
  uint32_t type;
  std::string data;
};

std::string text(const std::string& t) { return t + '\0'; }

std::vector<std::string> listOf(std::vector<std::string> entries) {
  entries.resize(RECENT_LIST_SLOTS);
  return entries;
}

// Values "1" to "20" of the key as they stand: each text, or what stands in the way of reading one.
std::vector<std::string> storedList(const std::string& keyPath) {
  std::vector<std::string> list;
  Registry::Key key = nullptr;
  if (registry().openKey(RegistryRoot::CurrentUser, keyPath.c_str(), false, key) != 0) return list;
  for (uint32_t n = 1; n <= RECENT_LIST_SLOTS; ++n) {
    char buffer[1024] = {};
    uint32_t size = sizeof buffer;
    uint32_t type = 0;
    if (registry().queryValue(key, std::to_string(n).c_str(), &type, buffer, &size) != 0) {
      list.push_back("<missing>");
    } else if (type != SZ || size == 0 || std::strlen(buffer) + 1 != size) {
      list.push_back("<type " + std::to_string(type) + ", " + std::to_string(size) + " bytes>");
    } else {
      list.push_back(buffer);
    }
  }
  registry().closeKey(key);
  return list;
}

// The texts of a list block; every slot must be NUL-filled behind its text.
std::vector<std::string> slotsOf(const std::vector<char>& block) {
  std::vector<std::string> list;
  for (uint32_t i = 0; i < RECENT_LIST_SLOTS; ++i) {
    const char* slot = block.data() + i * RECENT_LIST_SLOT_SIZE;
    size_t length = 0;
    while (length < RECENT_LIST_SLOT_SIZE && slot[length]) ++length;
    EXPECT_LT(length, RECENT_LIST_SLOT_SIZE) << "slot " << i + 1;
    for (size_t j = length; j < RECENT_LIST_SLOT_SIZE; ++j) EXPECT_EQ(slot[j], '\0') << "slot " << i + 1;
    list.emplace_back(slot, length);
  }
  return list;
}

// Stores values the way another writer could have left them. The bytes go from a buffer with no
// NUL behind them: the Windows call would take one found there as the end of a text stored without.
void store(const std::string& keyPath, const std::vector<Stored>& values) {
  Registry::Key key = nullptr;
  bool created = false;
  ASSERT_EQ(registry().createKey(RegistryRoot::CurrentUser, keyPath.c_str(), key, created), 0);
  for (const Stored& value : values) {
    std::string buffer = value.data + "!";
    EXPECT_EQ(registry().setValue(key, value.name.c_str(), value.type, buffer.data(),
                                  static_cast<uint32_t>(value.data.size())),
              0);
  }
  registry().closeKey(key);
}

std::vector<Stored> twentyEntries() {
  std::vector<Stored> values;
  for (int n = 1; n <= 20; ++n) values.push_back({std::to_string(n), SZ, text("entry" + std::to_string(n))});
  return values;
}

std::vector<std::string> entriesFrom(std::vector<std::string> head, int first, int last) {
  for (int n = first; n <= last; ++n) head.push_back("entry" + std::to_string(n));
  return listOf(head);
}

bool isListValueName(const std::string& name) {
  for (uint32_t n = 1; n <= RECENT_LIST_SLOTS; ++n)
    if (name == std::to_string(n)) return true;
  return false;
}

struct UpdateCase {
  const char* label;
  bool keyExists;
  std::vector<Stored> stored;
  std::string entry;  // empty: no new entry
  bool withOutput;
  std::vector<std::string> expected;
};

TEST(RecentList, UpdatesTheStoredList) {
  const std::string longest(255, 'L');
  const std::vector<UpdateCase> cases = {
      {"first run makes twenty empty values", false, {}, "", false, listOf({})},
      {"a key made in the same call is not read", false, {}, "-h srv1", false, listOf({"-h srv1"})},
      {"new entry first, an equal one in other letter case dropped",
       true,
       {{"1", SZ, text("alpha")}, {"2", SZ, text("beta")}, {"3", SZ, text("gamma")}},
       "BETA",
       false,
       listOf({"BETA", "alpha", "gamma"})},
      {"no entry but an output block: compacted and handed over",
       true,
       {{"1", SZ, text("a")}, {"3", SZ, text("c")}, {"7", SZ, text("g")}},
       "",
       true,
       listOf({"a", "c", "g"})},
      {"stored values equal but for letter case: the lower number stays",
       true,
       {{"1", SZ, text("Alpha")}, {"2", SZ, text("ALPHA")}, {"3", SZ, text("b")}, {"4", SZ, text("alphA")}},
       "",
       true,
       listOf({"Alpha", "b"})},
      {"twenty stored and a new one: the oldest drops out", true, twentyEntries(), "newest", false,
       entriesFrom({"newest"}, 1, 19)},
      {"twenty stored and the last of them again", true, twentyEntries(), "ENTRY20", true,
       entriesFrom({"ENTRY20"}, 1, 19)},
      {"twenty stored and the first of them again: the twentieth stays", true, twentyEntries(), "ENTRY1", true,
       entriesFrom({"ENTRY1"}, 2, 20)},
      {"an entry of 256 characters is not added; the list is still compacted",
       true,
       {{"1", SZ, text("a")}, {"3", SZ, text("b")}},
       std::string(256, 'x'),
       true,
       listOf({"a", "b"})},
      {"an entry of 255 characters is added", true, {{"1", SZ, text("a")}}, longest, true, listOf({longest, "a"})},
      {"values of other types are left out",
       true,
       {{"1", platform::REGISTRY_DWORD, "\x01\0\0\0"s},
        {"2", 2, text("%TEMP%")},
        {"3", platform::REGISTRY_BINARY, "b"s},
        {"4", SZ, text("kept")}},
       "",
       true,
       listOf({"kept"})},
      {"a value longer than 255 characters is left out",
       true,
       {{"1", SZ, text(std::string(256, 'v'))}, {"2", SZ, text("short")}},
       "",
       true,
       listOf({"short"})},
      {"empty values are free places", true, {{"1", SZ, text("")}, {"2", SZ, text("b")}}, "", true, listOf({"b"})},
      {"a text without its NUL is its own bytes alone",
       true,
       {{"1", SZ, text("a much longer first entry")}, {"2", SZ, "xy"s}},
       "",
       true,
       listOf({"a much longer first entry", "xy"})},
      {"a text without its NUL: 255 bytes kept, 256 left out",
       true,
       {{"1", SZ, std::string(255, 'k')}, {"2", SZ, std::string(256, 'm')}, {"3", SZ, text("c")}},
       "",
       true,
       listOf({std::string(255, 'k'), "c"})},
      {"a text with a NUL inside ends there", true, {{"1", SZ, "ab\0cd\0"s}}, "", true, listOf({"ab"})},
      // Narrow text is UTF-8: no entry is read or written back through a code page that lacks its
      // characters, and letter case folds for ASCII letters alone.
      {"entries beyond ASCII are kept through an update",
       true,
       {{"1", SZ, text(u8"\u0441\u0435\u0440\u0432\u0435\u0440-1.\u043f\u0440\u0438\u043c\u0435\u0440.\u0440\u0444")},
        {"2", SZ, text(u8"-h \u6771\u4eac -u J\u00fcrgen")},
        {"3", SZ, text(u8"\u0421\u0415\u0420\u0412\u0415\u0420-1.\u043f\u0440\u0438\u043c\u0435\u0440.\u0440\u0444")}},
       u8"-h srv1 -a \u041a\u0430\u043b\u044c\u043a\u0443\u043b\u044f\u0442\u043e\u0440 \u8868",
       true,
       listOf({u8"-h srv1 -a \u041a\u0430\u043b\u044c\u043a\u0443\u043b\u044f\u0442\u043e\u0440 \u8868",
               u8"\u0441\u0435\u0440\u0432\u0435\u0440-1.\u043f\u0440\u0438\u043c\u0435\u0440.\u0440\u0444",
               u8"-h \u6771\u4eac -u J\u00fcrgen",
               u8"\u0421\u0415\u0420\u0412\u0415\u0420-1.\u043f\u0440\u0438\u043c\u0435\u0440.\u0440\u0444"})},
      {"values other than 1 to 20 are neither read nor touched",
       true,
       {{"21", SZ, text("twenty-one")}, {"Other", SZ, text("other")}, {"01", SZ, text("padded")}},
       "new",
       true,
       listOf({"new"})},
  };
  for (const UpdateCase& c : cases) {
    SCOPED_TRACE(c.label);
    telvio_test::RegistrySandbox sandbox;
    const std::string keyPath = sandbox.keyPath() + "\\Client";
    if (c.keyExists) {
      ASSERT_NO_FATAL_FAILURE(store(keyPath, c.stored));
    }

    std::vector<char> output(RECENT_LIST_BLOCK_SIZE, '\x55');
    EXPECT_TRUE(updateRecentListAt(keyPath.c_str(), c.entry.empty() ? nullptr : c.entry.c_str(),
                                   c.withOutput ? output.data() : nullptr));
    EXPECT_EQ(storedList(keyPath), c.expected);
    if (c.withOutput) {
      EXPECT_EQ(slotsOf(output), c.expected);
    }

    Registry::Key key = nullptr;
    ASSERT_EQ(registry().openKey(RegistryRoot::CurrentUser, keyPath.c_str(), false, key), 0);
    for (const Stored& value : c.stored) {
      if (isListValueName(value.name)) continue;
      char buffer[64] = {};
      uint32_t size = sizeof buffer;
      EXPECT_EQ(registry().queryValue(key, value.name.c_str(), nullptr, buffer, &size), 0) << value.name;
      EXPECT_EQ(std::string(buffer, size), value.data) << value.name;
    }
    registry().closeKey(key);
  }
}

TEST(RecentList, LaterRunWithNothingToDoChangesNothing) {
  telvio_test::RegistrySandbox sandbox;
  const std::string keyPath = sandbox.keyPath() + "\\Client";
  ASSERT_NO_FATAL_FAILURE(
      store(keyPath, {{"1", SZ, text("a")}, {"3", SZ, text("c")}, {"4", platform::REGISTRY_DWORD, "\x07\0\0\0"s}}));
  const std::vector<std::string> before = storedList(keyPath);
  ASSERT_EQ(before[1], "<missing>");

  EXPECT_TRUE(updateRecentListAt(keyPath.c_str(), nullptr, nullptr));
  EXPECT_TRUE(updateRecentListAt(keyPath.c_str(), "", nullptr));
  EXPECT_EQ(storedList(keyPath), before);
}

// Holds the list's update lock from a thread of its own, as another process would, until released.
class LockHolder {
 public:
  explicit LockHolder(const std::string& keyPath) {
    std::future<bool> held = m_taken.get_future();
    m_thread = std::thread([this, keyPath] {
      Registry::Lock lock = nullptr;
      bool ok = registry().acquireUpdateLock(RegistryRoot::CurrentUser, keyPath.c_str(), 0, lock) == 0;
      m_taken.set_value(ok);
      m_release.get_future().wait();
      if (ok) registry().releaseUpdateLock(lock);
    });
    m_held = held.get();
  }
  ~LockHolder() { release(); }
  bool held() const { return m_held; }
  void release() {
    if (!m_thread.joinable()) return;
    m_release.set_value();
    m_thread.join();
  }

 private:
  std::promise<bool> m_taken;
  std::promise<void> m_release;
  std::thread m_thread;
  bool m_held = false;
};

// One stuck process holding the lock must not stall every later session start: a start that writes
// nothing does not wait for it at all, one that writes waits for it a bounded time, then writes.
TEST(RecentList, AHeldLockStallsNoStartThatWritesNothingAndAWriterOnlyForABoundedTime) {
  using Clock = std::chrono::steady_clock;
  telvio_test::RegistrySandbox sandbox;
  const std::string keyPath = sandbox.keyPath() + "\\Client";
  ASSERT_TRUE(updateRecentListAt(keyPath.c_str(), nullptr, nullptr));
  LockHolder holder(keyPath);
  ASSERT_TRUE(holder.held());

  auto quiet = std::async(std::launch::async, [&] { return updateRecentListAt(keyPath.c_str(), nullptr, nullptr); });
  EXPECT_EQ(quiet.wait_for(std::chrono::milliseconds(RECENT_LIST_LOCK_WAIT_MS / 2)), std::future_status::ready)
      << "a start that writes nothing waited for the lock";

  const Clock::time_point start = Clock::now();
  auto writing =
      std::async(std::launch::async, [&] { return updateRecentListAt(keyPath.c_str(), "-h srv1", nullptr); });
  const bool ended =
      writing.wait_for(std::chrono::milliseconds(RECENT_LIST_LOCK_WAIT_MS + 10000)) == std::future_status::ready;
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  EXPECT_TRUE(ended) << "a start that writes waited beyond its bound";
  // It did wait for the holder, as long as it may.
  EXPECT_GE(waited, RECENT_LIST_LOCK_WAIT_MS * 9 / 10);

  holder.release();  // whatever still waits comes through now
  EXPECT_TRUE(quiet.get());
  EXPECT_TRUE(writing.get());
  EXPECT_EQ(storedList(keyPath), listOf({"-h srv1"}));
}

#ifndef _WIN32
// Under Wine every test running at once shares the build prefix's one registry, so only the Linux
// build, with a registry folder of the test's own, runs this on the program's real key.
TEST(RecentList, LivesUnderTheClientKeyOfTheUsersRegistry) {
  telvio_test::RegistrySandbox sandbox;
  EXPECT_TRUE(updateRecentList("-h srv1 -u \"john doe\"", nullptr));
  std::ifstream in(sandbox.userFile());
  std::ostringstream file;
  file << in.rdbuf();
  std::string expected =
      "Windows Registry Editor Version 5.00\n\n"
      "[HKEY_CURRENT_USER\\SOFTWARE\\Morvane\\Telvio\\Client]\n"
      "\"1\"=\"-h srv1 -u \\\"john doe\\\"\"\n";
  for (int n = 2; n <= 20; ++n) expected += "\"" + std::to_string(n) + "\"=\"\"\n";
  EXPECT_EQ(file.str(), telvio_test::newRegFile(expected + "\n"));
}
#endif

// An in-memory key that can be told to fail, for the branches a real registry does not show.
class FakeRegistry : public Registry {
 public:
  std::map<std::string, Stored> values;
  bool keyExists = true;
  int32_t createResult = 0;
  int32_t countResult = 0;
  int32_t lockResult = 0;
  std::set<std::string> failingWrites;
  char behindData = '\0';  // what a read leaves in the buffer behind the bytes it gives
  std::vector<std::string> calls;
  int openKeys = 0;
  int heldLocks = 0;
  std::vector<uint32_t> lockWaits;

  int32_t openKey(RegistryRoot, const char*, bool, Key& key) override {
    calls.push_back("open");
    if (!keyExists) return platform::ERROR_CODE_FILE_NOT_FOUND;
    if (createResult != 0) return createResult;
    key = this;
    ++openKeys;
    return 0;
  }

  int32_t createKey(RegistryRoot, const char*, Key& key, bool& created) override {
    calls.push_back("create");
    if (createResult != 0) return createResult;
    created = !keyExists;
    keyExists = true;
    key = this;
    ++openKeys;
    return 0;
  }

  int32_t queryValue(Key, const char* name, uint32_t* type, void* data, uint32_t* size) override {
    calls.push_back(std::string("read ") + name);
    auto found = values.find(name);
    if (found == values.end()) return platform::ERROR_CODE_FILE_NOT_FOUND;
    const std::string& bytes = found->second.data;
    *type = found->second.type;
    if (*size < bytes.size()) {
      *size = static_cast<uint32_t>(bytes.size());
      return platform::ERROR_CODE_MORE_DATA;
    }
    std::memset(data, behindData, *size);
    std::memcpy(data, bytes.data(), bytes.size());
    *size = static_cast<uint32_t>(bytes.size());
    return 0;
  }

  int32_t queryValueCount(Key, uint32_t& count) override {
    count = static_cast<uint32_t>(values.size());
    return countResult;
  }

  int32_t setValue(Key, const char* name, uint32_t type, const void* data, uint32_t size) override {
    calls.push_back(std::string("write ") + name);
    if (failingWrites.count(name)) return platform::ERROR_CODE_ACCESS_DENIED;
    values[name] = {name, type, std::string(static_cast<const char*>(data), size)};
    return 0;
  }

  int32_t flushKey(Key) override { return 0; }
  void closeKey(Key) override {
    calls.push_back("close");
    --openKeys;
  }

  int32_t acquireUpdateLock(RegistryRoot, const char*, uint32_t waitMs, Lock& lock) override {
    calls.push_back("lock");
    lockWaits.push_back(waitMs);
    if (lockResult != 0) return lockResult;
    lock = this;
    ++heldLocks;
    return 0;
  }

  void releaseUpdateLock(Lock) override {
    calls.push_back("unlock");
    --heldLocks;
  }

  std::string text(const char* name) {
    auto found = values.find(name);
    return found == values.end() ? "<missing>" : found->second.data;
  }

  void storeTexts(const std::vector<std::string>& texts) {
    for (size_t i = 0; i < texts.size(); ++i) values[std::to_string(i + 1)] = {std::to_string(i + 1), SZ, texts[i]};
  }
};

class RecentListFailures : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_EQ(m_registry.openKeys, 0) << "a key left open";
    EXPECT_EQ(m_registry.heldLocks, 0) << "the update lock left held";
  }

  FakeRegistry m_registry;
  platform::ScopedFake<Registry> m_fake{m_registry};
};

TEST_F(RecentListFailures, KeyThatCannotBeOpenedGivesFalseAndAnEmptyBlock) {
  m_registry.createResult = platform::ERROR_CODE_ACCESS_DENIED;
  std::vector<char> output(RECENT_LIST_BLOCK_SIZE, '\x55');
  EXPECT_FALSE(updateRecentList("entry", output.data()));
  EXPECT_EQ(output, std::vector<char>(RECENT_LIST_BLOCK_SIZE, '\0'));
  EXPECT_EQ(m_registry.calls, (std::vector<std::string>{"lock", "create", "unlock"}));
}

// Most session starts only make sure the list exists: they write nothing, so they never wait for
// another process's update.
TEST_F(RecentListFailures, ExistingKeyWithNothingToDoIsNotReadNorLocked) {
  m_registry.storeTexts({"a\0"s});
  EXPECT_TRUE(updateRecentList(nullptr, nullptr));
  EXPECT_EQ(m_registry.calls, (std::vector<std::string>{"open", "close"}));
}

TEST_F(RecentListFailures, ARewriteTakesTheLockWaitingABoundedTime) {
  const struct {
    const char* name;
    bool keyExists;
    const char* entry;
    bool output;
  } cases[] = {
      {"first run", false, nullptr, false},
      {"new entry", true, "n", false},
      {"list asked for", true, nullptr, true},
  };
  // The key is made, and every value read and written, while the lock is held.
  auto underTheLock = [](const std::string& call) {
    return call == "create" || call.rfind("read ", 0) == 0 || call.rfind("write ", 0) == 0;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_registry.calls.clear();
    m_registry.lockWaits.clear();
    m_registry.keyExists = c.keyExists;
    m_registry.storeTexts({"a\0"s});
    std::vector<char> output(RECENT_LIST_BLOCK_SIZE);
    EXPECT_TRUE(updateRecentList(c.entry, c.output ? output.data() : nullptr));
    EXPECT_TRUE(telvio_test::heldAround(m_registry.calls, "lock", "unlock", underTheLock));
    EXPECT_EQ(m_registry.lockWaits, std::vector<uint32_t>{RECENT_LIST_LOCK_WAIT_MS});
  }
}

TEST_F(RecentListFailures, UncountableValuesLeaveOnlyTheNewEntry) {
  m_registry.storeTexts({"a\0"s, "b\0"s});
  m_registry.countResult = platform::ERROR_CODE_BADDB;
  EXPECT_TRUE(updateRecentList("new", nullptr));
  EXPECT_EQ(m_registry.text("1"), "new\0"s);
  EXPECT_EQ(m_registry.text("2"), "\0"s);
  EXPECT_EQ(m_registry.text("20"), "\0"s);
}

TEST_F(RecentListFailures, FailedWriteIsPassedOver) {
  m_registry.storeTexts({"a\0"s, "b\0"s, "c\0"s});
  m_registry.failingWrites = {"2"};
  EXPECT_TRUE(updateRecentList("n", nullptr));
  EXPECT_EQ(m_registry.text("1"), "n\0"s);
  EXPECT_EQ(m_registry.text("2"), "b\0"s) << "the failed write changed it";
  EXPECT_EQ(m_registry.text("3"), "b\0"s);
  EXPECT_EQ(m_registry.text("4"), "c\0"s);
  EXPECT_EQ(m_registry.text("20"), "\0"s);
}

TEST_F(RecentListFailures, BytesBehindWhatAReadGaveAreNotPartOfTheText) {
  m_registry.behindData = 'Z';
  m_registry.storeTexts({"xy"s, "abc\0"s});
  std::vector<char> output(RECENT_LIST_BLOCK_SIZE);
  EXPECT_TRUE(updateRecentList(nullptr, output.data()));
  EXPECT_EQ(slotsOf(output), listOf({"xy", "abc"}));
}

TEST_F(RecentListFailures, UpdateGoesAheadWithoutTheLock) {
  m_registry.lockResult = platform::ERROR_CODE_ACCESS_DENIED;
  m_registry.storeTexts({"a\0"s});
  EXPECT_TRUE(updateRecentList("b", nullptr));
  EXPECT_EQ(m_registry.text("1"), "b\0"s);
  EXPECT_EQ(m_registry.text("2"), "a\0"s);
}

TEST(RecentListSlots, CopyTakesOnlyWhatFits) {
  struct Case {
    const char* label;
    std::vector<char> text;  // as it lies in memory, NUL included where there is one
    bool fits;
  };
  auto withNul = [](std::string s) { return std::vector<char>(s.c_str(), s.c_str() + s.size() + 1); };
  const std::vector<Case> cases = {
      {"empty", withNul(""), true},
      {"short", withNul("-h srv1"), true},
      {"255 characters", withNul(std::string(255, 'a')), true},
      {"256 characters", withNul(std::string(256, 'b')), false},
      {"256 bytes and no NUL", std::vector<char>(256, 'c'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    char slot[RECENT_LIST_SLOT_SIZE];
    std::memset(slot, 'Q', sizeof slot);
    EXPECT_EQ(copyToSlot(slot, c.text.data()), c.fits);
    std::string expected = c.fits ? std::string(c.text.data()) : std::string();
    EXPECT_EQ(std::string(slot, expected.size()), expected);
    EXPECT_EQ(std::string(slot + expected.size(), sizeof slot - expected.size()),
              std::string(sizeof slot - expected.size(), '\0'));
  }
  char slot[RECENT_LIST_SLOT_SIZE];
  EXPECT_FALSE(copyToSlot(slot, nullptr));
}

TEST(RecentListSlots, ValueNamesAreDecimalAndBounded) {
  char name[8];
  formatValueName(7, name);
  EXPECT_STREQ(name, "7");
  formatValueName(20, name);
  EXPECT_STREQ(name, "20");
  formatValueName(4294967295u, name);
  EXPECT_STREQ(name, "4294967");
}

}  // namespace
