// The registry layer through its interface: the same cases on Linux (registry files in a folder of
// the test's own) and under Wine (the real registry, a key of the test's own).
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/unit/platform/registry_sandbox.h"
#include "tests/unit/scoped_character_set.h"

namespace {

using platform::Registry;
using platform::registry;
using platform::RegistryRoot;
using namespace std::string_literals;

const RegistryRoot USER = RegistryRoot::CurrentUser;

// Closes the key it holds on every way out of a test.
class KeyHolder {
 public:
  KeyHolder() = default;
  ~KeyHolder() {
    if (key) registry().closeKey(key);
  }
  KeyHolder(const KeyHolder&) = delete;
  KeyHolder& operator=(const KeyHolder&) = delete;
  Registry::Key key = nullptr;
};

struct StoredValue {
  int32_t result = -1;
  uint32_t type = 0;
  std::string data;
};

// A value read the way callers do: ask its size, then read it into a buffer of that size.
StoredValue readValue(Registry::Key key, const char* name) {
  StoredValue value;
  uint32_t size = 0;
  value.result = registry().queryValue(key, name, &value.type, nullptr, &size);
  if (value.result != 0) return value;
  std::vector<char> buffer(size + 1, '\x7f');
  uint32_t sizeRead = size;
  value.result = registry().queryValue(key, name, &value.type, buffer.data(), &sizeRead);
  EXPECT_EQ(sizeRead, size);
  EXPECT_EQ(buffer[size], '\x7f') << "written past the size it gave";
  value.data.assign(buffer.data(), sizeRead);
  return value;
}

class RegistryApi : public ::testing::Test {
 protected:
  std::string path(const std::string& below = "") const {
    return below.empty() ? m_sandbox.keyPath() : m_sandbox.keyPath() + "\\" + below;
  }

  // Creates the key with all access rights, failing the test when that does not work.
  void create(const std::string& below, KeyHolder& holder, bool* created = nullptr) {
    bool made = false;
    ASSERT_EQ(registry().createKey(USER, path(below).c_str(), holder.key, made), 0);
    if (created) *created = made;
  }

  // The bytes go from a buffer that holds no NUL behind them: the Windows call looks one byte past
  // the size of a text and takes a NUL found there as its terminator.
  void set(Registry::Key key, const char* name, uint32_t type, const std::string& data) {
    std::string buffer = data + "!";
    ASSERT_EQ(registry().setValue(key, name, type, buffer.data(), static_cast<uint32_t>(data.size())), 0) << name;
  }

  telvio_test::RegistrySandbox m_sandbox;
};

struct RoundTripCase {
  const char* name;
  uint32_t type;
  std::string data;
};

std::string everyByte() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  return bytes;
}

TEST_F(RegistryApi, ValuesComeBackWithTheirTypeAndExactBytes) {
  const std::vector<RoundTripCase> cases = {
      {"text", platform::REGISTRY_SZ, "C:\\Program Files\\Telvio\\quindle.exe\0"s},
      {"quotes and backslashes", platform::REGISTRY_SZ, "say \"hi\" \\\\server\\share\\ \\\"\0"s},
      {"empty text", platform::REGISTRY_SZ, "\0"s},
      {"text with a NUL inside", platform::REGISTRY_SZ, "first\0second\0"s},
      {"text with line breaks", platform::REGISTRY_SZ, "one\r\ntwo\nthree\0"s},
      {"dword", platform::REGISTRY_DWORD, "\x2a\0\0\0"s},
      {"dword with every bit", platform::REGISTRY_DWORD, "\xff\xff\xff\xff"s},
      {"dword of two bytes", platform::REGISTRY_DWORD, "\x01\x02"s},
      {"binary of every byte", platform::REGISTRY_BINARY, everyByte()},
      {"empty binary", platform::REGISTRY_BINARY, ""s},
      {"multi-string", 7, "alpha\0beta\0\0"s},
      {"qword", 11, "\x01\x02\x03\x04\x05\x06\x07\x08"s},
      {"long binary", platform::REGISTRY_BINARY, std::string(5000, '\xa5')},
      {"long text", platform::REGISTRY_SZ, std::string(3000, 'x') + "\0"s},
      {"name \"quoted\" \\ and [bracketed]", platform::REGISTRY_SZ, "value\0"s},
      {"@", platform::REGISTRY_SZ, "a value named like the default one\0"s},
  };
  {
    KeyHolder key;
    ASSERT_NO_FATAL_FAILURE(create("Types", key));
    for (const RoundTripCase& c : cases) ASSERT_NO_FATAL_FAILURE(set(key.key, c.name, c.type, c.data));
  }
  KeyHolder key;
  ASSERT_EQ(registry().openKey(USER, path("Types").c_str(), false, key.key), 0);
  for (const RoundTripCase& c : cases) {
    SCOPED_TRACE(c.name);
    StoredValue value = readValue(key.key, c.name);
    EXPECT_EQ(value.result, 0);
    EXPECT_EQ(value.type, c.type);
    EXPECT_EQ(value.data, c.data);
  }
  uint32_t count = 0;
  EXPECT_EQ(registry().queryValueCount(key.key, count), 0);
  EXPECT_EQ(count, cases.size());
}

// Windows keeps a text as it was given; a registry file cannot, since the importer gives a text
// without its NUL one, so the Linux layer stores it with one.
TEST_F(RegistryApi, TextWithoutItsNulComesBackAsTheRegistryHoldsIt) {
  {
    KeyHolder key;
    ASSERT_NO_FATAL_FAILURE(create("Open", key));
    ASSERT_NO_FATAL_FAILURE(set(key.key, "text", platform::REGISTRY_SZ, "no terminator"s));
  }
  KeyHolder key;
  ASSERT_EQ(registry().openKey(USER, path("Open").c_str(), false, key.key), 0);
#ifdef _WIN32
  EXPECT_EQ(readValue(key.key, "text").data, "no terminator"s);
#else
  EXPECT_EQ(readValue(key.key, "text").data, "no terminator\0"s);
#endif
}

// Text beyond ASCII passes through the narrow calls unchanged: narrow text is UTF-8 on both
// systems, whatever the ANSI code page or the locale (here the C locale), and the registry itself
// holds UTF-16.
TEST_F(RegistryApi, TextWithHighBytesComesBackUnchanged) {
  ScopedCharacterSet ascii("C");
  const std::string text =
      "caf\xc3\xa9 \xc2\xa3"
      "10 \xc3\x84\xc3\x96\xc3\x9c\xc3\x9f \xe2\x82\xac \xd0\x9a \xe8\xa1\xa8 \xf0\x9f\x98\x80\0"s;
  const std::string name = "na\xc3\xafve \xd0\x9a";
  {
    KeyHolder key;
    ASSERT_NO_FATAL_FAILURE(create("High", key));
    ASSERT_NO_FATAL_FAILURE(set(key.key, "text", platform::REGISTRY_SZ, text));
    ASSERT_NO_FATAL_FAILURE(set(key.key, name.c_str(), 2, text));
  }
  KeyHolder key;
  ASSERT_EQ(registry().openKey(USER, path("High").c_str(), false, key.key), 0);
  EXPECT_EQ(readValue(key.key, "text").data, text);
  StoredValue expandable = readValue(key.key, name.c_str());
  EXPECT_EQ(expandable.type, 2u);
  EXPECT_EQ(expandable.data, text);
}

TEST_F(RegistryApi, KeyAndValueNamesIgnoreLetterCase) {
  {
    KeyHolder key;
    ASSERT_NO_FATAL_FAILURE(create("Mixed\\Case", key));
    ASSERT_NO_FATAL_FAILURE(set(key.key, "ValueName", platform::REGISTRY_SZ, "first\0"s));
  }
  KeyHolder key;
  ASSERT_EQ(registry().openKey(USER, path("MIXED\\case").c_str(), true, key.key), 0);
  EXPECT_EQ(readValue(key.key, "VALUENAME").data, "first\0"s);
  ASSERT_NO_FATAL_FAILURE(set(key.key, "valuename", platform::REGISTRY_SZ, "second\0"s));
  EXPECT_EQ(readValue(key.key, "ValueName").data, "second\0"s);
  uint32_t count = 0;
  EXPECT_EQ(registry().queryValueCount(key.key, count), 0);
  EXPECT_EQ(count, 1u);

  KeyHolder again;
  bool created = true;
  ASSERT_NO_FATAL_FAILURE(create("mixed\\CASE", again, &created));
  EXPECT_FALSE(created);
}

TEST_F(RegistryApi, QueryGivesSizesAndRefusesSmallBuffers) {
  KeyHolder key;
  ASSERT_NO_FATAL_FAILURE(create("Query", key));
  ASSERT_NO_FATAL_FAILURE(set(key.key, "v", platform::REGISTRY_SZ, "hello\0"s));

  uint32_t type = 0;
  uint32_t size = 0;
  EXPECT_EQ(registry().queryValue(key.key, "v", &type, nullptr, &size), 0);
  EXPECT_EQ(type, platform::REGISTRY_SZ);
  EXPECT_EQ(size, 6u);

  struct BufferCase {
    uint32_t size;
    int32_t result;
  };
  for (BufferCase c : {BufferCase{5, platform::ERROR_CODE_MORE_DATA}, BufferCase{1, platform::ERROR_CODE_MORE_DATA},
                       BufferCase{6, 0}, BufferCase{260, 0}}) {
    SCOPED_TRACE(c.size);
    char buffer[260] = {};
    type = 0;
    size = c.size;
    EXPECT_EQ(registry().queryValue(key.key, "v", &type, buffer, &size), c.result);
    EXPECT_EQ(type, platform::REGISTRY_SZ);
    EXPECT_EQ(size, 6u);
    if (c.result == 0) {
      EXPECT_EQ(std::string(buffer, 6), "hello\0"s);
    }
  }

  char buffer[16] = {};
  size = sizeof buffer;
  EXPECT_EQ(registry().queryValue(key.key, "v", nullptr, buffer, &size), 0) << "the type is optional";
  size = sizeof buffer;
  EXPECT_EQ(registry().queryValue(key.key, "missing", &type, buffer, &size), platform::ERROR_CODE_FILE_NOT_FOUND);
}

// The one-call read answers as opening the key, querying the value and closing the key do, values
// set and not yet flushed through a key still open included.
TEST_F(RegistryApi, GetValueAnswersAsOpenQueryAndClose) {
  KeyHolder writer;
  ASSERT_NO_FATAL_FAILURE(create("Get", writer));
  ASSERT_NO_FATAL_FAILURE(set(writer.key, "Client", platform::REGISTRY_SZ, "C:\\Telvio\\quindle.exe\0"s));
  ASSERT_NO_FATAL_FAILURE(set(writer.key, "Port", platform::REGISTRY_DWORD, "\x2a\0\0\0"s));
  ASSERT_EQ(registry().flushKey(writer.key), 0);
  ASSERT_NO_FATAL_FAILURE(set(writer.key, "Pending", platform::REGISTRY_SZ, "not flushed\0"s));

  struct GetCase {
    std::string below;
    const char* name;
    uint32_t size;
  };
  const std::vector<GetCase> cases = {
      {"Get", "Client", 260},   {"GET", "client", 260}, {"Get", "Port", 4},     {"Get", "Pending", 260},
      {"Get", "Client", 5},     {"Get", "missing", 260}, {"Missing", "Client", 260}, {"Get\\Below", "Client", 260},
  };
  for (const GetCase& c : cases) {
    SCOPED_TRACE(c.below + " " + c.name + " " + std::to_string(c.size));
    StoredValue expected;
    bool expectedOpened = false;
    uint32_t expectedSize = c.size;
    std::vector<char> expectedBuffer(c.size, '\x7f');
    {
      KeyHolder key;
      expected.result = registry().openKey(USER, path(c.below).c_str(), false, key.key);
      expectedOpened = expected.result == 0;
      if (expectedOpened) {
        expected.result = registry().queryValue(key.key, c.name, &expected.type, expectedBuffer.data(), &expectedSize);
      }
    }
    uint32_t type = 0;
    uint32_t size = c.size;
    std::vector<char> buffer(c.size, '\x7f');
    bool opened = !expectedOpened;
    EXPECT_EQ(registry().getValue(USER, path(c.below).c_str(), c.name, &type, buffer.data(), &size, opened),
              expected.result);
    EXPECT_EQ(opened, expectedOpened);
    EXPECT_EQ(type, expected.type);
    if (expected.result == 0 || expected.result == platform::ERROR_CODE_MORE_DATA) {
      EXPECT_EQ(size, expectedSize);
    }
    if (expected.result == 0) {
      EXPECT_EQ(buffer, expectedBuffer);
    }
  }
}

TEST_F(RegistryApi, DefaultValueGoesByEmptyOrNullName) {
  KeyHolder key;
  ASSERT_NO_FATAL_FAILURE(create("Default", key));
  ASSERT_NO_FATAL_FAILURE(set(key.key, nullptr, platform::REGISTRY_SZ, "by null\0"s));
  EXPECT_EQ(readValue(key.key, "").data, "by null\0"s);
  ASSERT_NO_FATAL_FAILURE(set(key.key, "", platform::REGISTRY_SZ, "by empty\0"s));
  EXPECT_EQ(readValue(key.key, nullptr).data, "by empty\0"s);
  EXPECT_EQ(readValue(key.key, "@").result, platform::ERROR_CODE_FILE_NOT_FOUND);
}

TEST_F(RegistryApi, CreateMakesMissingKeysAndTheirParents) {
  KeyHolder missing;
  EXPECT_EQ(registry().openKey(USER, path("A\\B\\C").c_str(), false, missing.key), platform::ERROR_CODE_FILE_NOT_FOUND);
  EXPECT_EQ(missing.key, nullptr);

  bool created = false;
  {
    KeyHolder key;
    ASSERT_NO_FATAL_FAILURE(create("A\\B\\C", key, &created));
    EXPECT_TRUE(created);
    uint32_t count = 99;
    EXPECT_EQ(registry().queryValueCount(key.key, count), 0);
    EXPECT_EQ(count, 0u);
  }
  for (const char* existing : {"A\\B\\C", "A\\B", "A"}) {
    SCOPED_TRACE(existing);
    KeyHolder opened;
    EXPECT_EQ(registry().openKey(USER, path(existing).c_str(), false, opened.key), 0);
    KeyHolder again;
    ASSERT_NO_FATAL_FAILURE(create(existing, again, &created));
    EXPECT_FALSE(created);
  }
  KeyHolder sibling;
  EXPECT_EQ(registry().openKey(USER, path("A\\B\\D").c_str(), false, sibling.key), platform::ERROR_CODE_FILE_NOT_FOUND);
}

TEST_F(RegistryApi, KeyOpenedForReadingRefusesWrites) {
  {
    KeyHolder key;
    ASSERT_NO_FATAL_FAILURE(create("ReadOnly", key));
    ASSERT_NO_FATAL_FAILURE(set(key.key, "v", platform::REGISTRY_SZ, "kept\0"s));
  }
  KeyHolder reading;
  ASSERT_EQ(registry().openKey(USER, path("ReadOnly").c_str(), false, reading.key), 0);
  const std::string data = "changed\0"s;
  EXPECT_EQ(
      registry().setValue(reading.key, "v", platform::REGISTRY_SZ, data.data(), static_cast<uint32_t>(data.size())),
      platform::ERROR_CODE_ACCESS_DENIED);
  EXPECT_EQ(readValue(reading.key, "v").data, "kept\0"s);

  KeyHolder writing;
  ASSERT_EQ(registry().openKey(USER, path("ReadOnly").c_str(), true, writing.key), 0);
  ASSERT_NO_FATAL_FAILURE(set(writing.key, "v", platform::REGISTRY_SZ, data));
  EXPECT_EQ(readValue(reading.key, "v").data, data);
}

TEST_F(RegistryApi, UpdateLockKeepsHoldersApart) {
  Registry::Lock first = nullptr;
  ASSERT_EQ(registry().acquireUpdateLock(USER, path("Locked").c_str(), 0, first), 0);
  std::atomic<bool> secondHeld{false};
  std::thread other([&] {
    Registry::Lock second = nullptr;
    // Letter case does not make it another key.
    if (registry().acquireUpdateLock(USER, path("LOCKED").c_str(), 60000, second) == 0) {
      secondHeld = true;
      registry().releaseUpdateLock(second);
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(secondHeld) << "taken while another holder had it";
  registry().releaseUpdateLock(first);
  other.join();
  EXPECT_TRUE(secondHeld) << "never taken after its release";
}

#ifdef _WIN32
// Under Wine every test running at once shares one registry: a test's sandbox ending must not take
// away a key that another test is making its own below.
TEST(RegistrySandboxes, OneEndingLeavesTheKeysOfOthersBeingMade) {
  std::atomic<int> failures{0};
  std::atomic<int32_t> failure{0};
  auto test = [&] {
    for (int n = 0; n < 300; ++n) {
      telvio_test::RegistrySandbox sandbox;
      Registry::Key key = nullptr;
      bool created = false;
      const int32_t result = registry().createKey(USER, (sandbox.keyPath() + "\\Client").c_str(), key, created);
      if (result != 0) {
        failure = result;
        ++failures;
      } else {
        registry().closeKey(key);
      }
    }
  };
  std::thread other(test);
  test();
  other.join();
  EXPECT_EQ(failures, 0) << "keys not made, the last with error " << failure.load();
}
#endif

}  // namespace
