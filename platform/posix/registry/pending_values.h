// The registry's pending values: set, and not yet written to their file.
#pragma once
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/posix/registry/file_format.h"

namespace platform {

struct PendingValue {
  std::string keyPath;
  RegValue value;
};

// Values set and not yet written, by file. They wait here until a key of that file is flushed or
// closed, so that a series of changes costs one file replacement rather than one each; every key
// of the process sees them, as every handle sees the one registry on Windows.
class PendingValues {
 public:
  void keep(const std::string& file, const std::string& keyPath, RegValue value);

  // Puts the file's pending values into its document; false when that changes nothing.
  bool applyTo(const std::string& file, RegDocument& document) const;

  bool any(const std::string& file) const;

  // The file's pending values, no longer kept here.
  std::vector<PendingValue> take(const std::string& file);

  // Keeps values that could not be written again, unless they were set anew meanwhile.
  void giveBack(const std::string& file, std::vector<PendingValue> values);

  static bool apply(const std::vector<PendingValue>& values, RegDocument& document);

 private:
  static void keepLocked(std::vector<PendingValue>& values, PendingValue value);

  mutable std::mutex m_mutex;
  std::map<std::string, std::vector<PendingValue>> m_byFile;
};

PendingValues& pendingValues();

}  // namespace platform
