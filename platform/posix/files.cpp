// Files: the POSIX half of platform/files.h.
#include "platform/files.h"

#include <sys/stat.h>

#include <new>

#include "base/unicode.h"
#include "platform/code_page.h"
#include "platform/posix/folder_separator.h"
#include "platform/posix/whole_file.h"

namespace platform {
namespace {

// A wide path in the locale's character set, the form it had on the command line.
bool localePath(const UTL_WChar* path, std::string& narrow) {
  uint32_t length = 0;
  while (path[length] != 0) ++length;
  if (length == 0) return false;
  uint32_t error = 0;
  uint32_t bytes = codePage().wideToNarrow(path, length, nullptr, 0, error);
  if (bytes == 0) return false;
  narrow.assign(bytes, '\0');
  return codePage().wideToNarrow(path, length, &narrow[0], bytes, error) == bytes &&
         narrow.find('\0') == std::string::npos;
}

class PosixFiles : public Files {
 public:
  bool readSmallFile(const UTL_WChar* path, uint32_t limit, std::string& content) override {
    try {
      std::string narrow;
      if (!localePath(path, narrow)) return false;
      return readWholeFile(narrow.c_str(), limit, content) == 0;
    } catch (const std::bad_alloc&) {
      return false;
    }
  }

  bool readSmallFileNarrow(const char* path, uint32_t limit, std::string& content) override {
    try {
      return readWholeFile(withSlashes(path).c_str(), limit, content) == 0;
    } catch (const std::bad_alloc&) {
      return false;
    }
  }

  PathKind pathKind(const char* path) override {
    struct stat status;
    if (stat(withSlashes(path).c_str(), &status) != 0) return PathKind::Missing;
    if (S_ISREG(status.st_mode)) return PathKind::File;
    return S_ISDIR(status.st_mode) ? PathKind::Folder : PathKind::Other;
  }

  // Browsers here hand the system a manifest's path as UTF-8, whatever the locale.
  std::string systemPathOf(const std::basic_string<UTL_WChar>& path) override {
    return base::utf8Of(path.data(), path.size());
  }
};

}  // namespace

template <>
Files& Seam<Files>::real() {
  static PosixFiles files;
  return files;
}

}  // namespace platform
