#include "connection/recent_list.h"

#include <cstdio>
#include <cstring>

#include "platform/registry.h"
#include "base/ascii_case.h"

namespace {

using platform::Registry;

typedef char RecentList[RECENT_LIST_SLOTS][RECENT_LIST_SLOT_SIZE];

bool isListed(const RecentList& list, uint32_t count, const char* text) {
  for (uint32_t i = 0; i < count; ++i)
    if (base::equalsIgnoringAsciiCase(list[i], text)) return true;
  return false;
}

// Two processes that read, change and rewrite the list at once would interleave their value
// writes into a list with gaps and repeats; the lock lets one update through at a time. A holder
// that hangs must not hang every later session start, so the wait is bounded; without the lock
// (not had in time, or not at all) the update goes ahead as it would have anyway.
class UpdateLock {
 public:
  UpdateLock(Registry& registry, const char* keyPath) : m_registry(registry) {
    if (registry.acquireUpdateLock(platform::RegistryRoot::CurrentUser, keyPath, RECENT_LIST_LOCK_WAIT_MS, m_lock) !=
        0) {
      m_lock = nullptr;
    }
  }
  ~UpdateLock() {
    if (m_lock) m_registry.releaseUpdateLock(m_lock);
  }
  UpdateLock(const UpdateLock&) = delete;
  UpdateLock& operator=(const UpdateLock&) = delete;

 private:
  Registry& m_registry;
  Registry::Lock m_lock = nullptr;
};

class KeyCloser {
 public:
  KeyCloser(Registry& registry, Registry::Key key) : m_registry(registry), m_key(key) {}
  ~KeyCloser() { m_registry.closeKey(m_key); }
  KeyCloser(const KeyCloser&) = delete;
  KeyCloser& operator=(const KeyCloser&) = delete;

 private:
  Registry& m_registry;
  Registry::Key m_key;
};

// Adds the stored entries behind the `count` already listed, leaving out whatever is unreadable,
// not a text, empty, too long for a slot or already listed. Gives the new count.
uint32_t readStoredList(Registry& registry, Registry::Key key, RecentList& list, uint32_t count) {
  uint32_t values = 0;
  if (registry.queryValueCount(key, values) != 0 || values == 0) return count;
  for (uint32_t number = 1; number <= RECENT_LIST_SLOTS && count < RECENT_LIST_SLOTS; ++number) {
    char name[8];
    formatValueName(number, name);
    char value[RECENT_LIST_SLOT_SIZE] = {};
    uint32_t type = 0;
    uint32_t size = sizeof value;
    if (registry.queryValue(key, name, &type, value, &size) != 0 || type != platform::REGISTRY_SZ ||
        size > sizeof value)
      continue;
    // A text stored without its NUL is only the bytes this read gave: nothing behind them counts.
    std::memset(value + size, 0, sizeof value - size);
    char text[RECENT_LIST_SLOT_SIZE];
    if (!copyToSlot(text, value) || text[0] == '\0' || isListed(list, count, text)) continue;
    std::memcpy(list[count++], text, sizeof text);
  }
  return count;
}

void writeList(Registry& registry, Registry::Key key, const RecentList& list) {
  for (uint32_t number = 1; number <= RECENT_LIST_SLOTS; ++number) {
    char name[8];
    formatValueName(number, name);
    const char* text = list[number - 1];
    registry.setValue(key, name, platform::REGISTRY_SZ, text, static_cast<uint32_t>(std::strlen(text) + 1));
  }
}

}  // namespace

bool copyToSlot(char (&slot)[RECENT_LIST_SLOT_SIZE], const char* text) {
  std::memset(slot, 0, sizeof slot);
  if (!text) return false;
  size_t length = 0;
  while (length < sizeof slot && text[length] != '\0') ++length;
  if (length == sizeof slot) return false;
  std::memcpy(slot, text, length);
  return true;
}

void formatValueName(uint32_t number, char (&name)[8]) { std::snprintf(name, sizeof name, "%u", number); }

bool updateRecentList(const char* entry, char* output) { return updateRecentListAt(RECENT_LIST_KEY, entry, output); }

bool updateRecentListAt(const char* keyPath, const char* entry, char* output) {
  if (output) std::memset(output, 0, RECENT_LIST_BLOCK_SIZE);
  Registry& registry = platform::registry();
  const bool hasEntry = entry && entry[0] != '\0';

  Registry::Key key = nullptr;
  // Most calls only make sure that the list exists; where it does, nothing is written, so nothing
  // waits for the lock.
  if (!hasEntry && !output && registry.openKey(platform::RegistryRoot::CurrentUser, keyPath, true, key) == 0) {
    registry.closeKey(key);
    return true;
  }

  UpdateLock lock(registry, keyPath);
  bool created = false;
  if (registry.createKey(platform::RegistryRoot::CurrentUser, keyPath, key, created) != 0) return false;
  KeyCloser closer(registry, key);
  if (!created && !hasEntry && !output) return true;

  RecentList list = {};
  uint32_t count = 0;
  if (hasEntry && copyToSlot(list[0], entry)) count = 1;
  if (!created) count = readStoredList(registry, key, list, count);
  writeList(registry, key, list);
  if (output) std::memcpy(output, list, sizeof list);
  return true;
}
