// The registry's pending values, kept by file under one lock.
#include "platform/posix/registry/pending_values.h"

#include <utility>

#include "base/ascii_case.h"

namespace platform {

// Holds values between their setting and their writing, in one list for each file, with a single
// mutex over them all. keep adds to a list, applyTo lays it over a document and leaves it in
// place, and take empties it for a caller that can return it through giveBack. Between those two
// calls applyTo and any do not see the taken values.
void PendingValues::keep(const std::string& file, const std::string& keyPath, RegValue value) {
  std::lock_guard<std::mutex> lock(m_mutex);
  keepLocked(m_byFile[file], PendingValue{keyPath, std::move(value)});
}

bool PendingValues::applyTo(const std::string& file, RegDocument& document) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto found = m_byFile.find(file);
  return found != m_byFile.end() && apply(found->second, document);
}

bool PendingValues::any(const std::string& file) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto found = m_byFile.find(file);
  // take leaves an empty list in the map, so finding the file is not enough.
  return found != m_byFile.end() && !found->second.empty();
}

std::vector<PendingValue> PendingValues::take(const std::string& file) {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<PendingValue> taken;
  auto found = m_byFile.find(file);
  if (found != m_byFile.end()) taken.swap(found->second);
  return taken;
}

void PendingValues::giveBack(const std::string& file, std::vector<PendingValue> values) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // What was kept since take is newer, so it is laid over the returned values: with 1 taken and 2
  // set meanwhile, 2 stays.
  std::vector<PendingValue> newer = std::move(m_byFile[file]);
  m_byFile[file] = std::move(values);
  for (PendingValue& value : newer) keepLocked(m_byFile[file], std::move(value));
}

bool PendingValues::apply(const std::vector<PendingValue>& values, RegDocument& document) {
  bool changed = false;
  for (const PendingValue& pending : values) {
    RegKey* key = document.findKey(pending.keyPath);
    if (!key) {
      key = &document.addKey(pending.keyPath);
      changed = true;
    }
    // setValue stands first, since || would skip it once `changed` is true.
    changed = key->setValue(pending.value.name, pending.value.type, pending.value.data) || changed;
  }
  return changed;
}

// The caller holds m_mutex, which must not be locked twice. Replacing a match keeps one entry for
// each key path and name.
void PendingValues::keepLocked(std::vector<PendingValue>& values, PendingValue value) {
  for (PendingValue& earlier : values) {
    if (base::equalsIgnoringAsciiCase(earlier.keyPath, value.keyPath) &&
        base::equalsIgnoringAsciiCase(earlier.value.name, value.value.name)) {
      // The name keeps the letter case it was first given, as in the file.
      earlier.value.type = value.value.type;
      earlier.value.data = std::move(value.value.data);
      return;
    }
  }
  values.push_back(std::move(value));
}

PendingValues& pendingValues() {
  static PendingValues values;
  return values;
}

}  // namespace platform
