// The registry's document cache.
#pragma once
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/posix/registry/file_format.h"
#include "platform/posix/whole_file.h"

namespace platform {

// The documents of the registry files this process last read, each with the version of the file
// it was read from, so that a process that reads one file again and again (the launcher, for every
// launch) reads and parses it only when it has changed. A document is kept from a file's second
// read on: a process that reads a file once (most starts) pays nothing for it. A version counts
// only when its times were already SETTLE_SECONDS old when it was read: a file rewritten within one
// tick of its file system's clock can keep its size and its times, but not once that clock has
// moved on.
class RegDocumentCache {
 public:
  static const int SETTLE_SECONDS = 3;

  // The version of `file` whose document is kept, if any.
  std::optional<FileVersion> versionOf(const std::string& file) const;
  // A copy of the document kept for `file`, when it is the one of `version`.
  bool copy(const std::string& file, const FileVersion& version, RegDocument& document) const;
  // Keeps the document just read from `file` at `version`, when the file was read before and that
  // version had settled.
  void keep(const std::string& file, const FileVersion& version, const RegDocument& document);

 private:
  struct Kept {
    FileVersion version;
    std::optional<RegDocument> document;  // none after a file's first read, or an unsettled one
  };

  mutable std::mutex m_mutex;
  std::map<std::string, Kept> m_kept;
};

RegDocumentCache& regDocumentCache();

}  // namespace platform
