// A file read whole, and the version of its content.
#include "platform/posix/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/posix/interrupted.h"

namespace platform {

namespace {

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

FileVersion versionOf(const struct stat& status) {
  FileVersion version;
  version.device = status.st_dev;
  version.inode = status.st_ino;
  version.size = status.st_size;
  version.modified = status.st_mtim;
  version.changed = status.st_ctim;
  return version;
}

}  // namespace

bool FileVersion::operator==(const FileVersion& other) const {
  return device == other.device && inode == other.inode && size == other.size && sameTime(modified, other.modified) &&
         sameTime(changed, other.changed);
}

int readWholeFile(const char* path, size_t limit, std::string& content) {
  FileVersion version;
  bool unchanged = false;
  return readWholeFile(path, limit, content, version, nullptr, unchanged);
}

int readWholeFile(const char* path, size_t limit, std::string& content, FileVersion& version,
                  const FileVersion* known, bool& unchanged) {
  content.clear();
  unchanged = false;
  // A file still of the known version is not even opened: its status alone tells (the same file
  // and times, so a regular file still).
  struct stat status;
  if (known != nullptr && stat(path, &status) == 0 && versionOf(status) == *known &&
      static_cast<unsigned long long>(status.st_size) <= limit) {
    version = *known;
    unchanged = true;
    return 0;
  }
  const int fd = retryOnInterrupt([&] { return open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY); });
  if (fd < 0) return errno;
  int result = 0;
  if (fstat(fd, &status) != 0) {
    result = errno;
  } else if (!S_ISREG(status.st_mode)) {
    result = NOT_A_REGULAR_FILE;
  } else if (static_cast<unsigned long long>(status.st_size) > limit) {
    result = EFBIG;
  } else {
    version = versionOf(status);
    unchanged = known != nullptr && *known == version;
  }
  if (result == 0 && !unchanged) {
    // Read straight into the content, sized for the file as it stands; one that grows meanwhile
    // is read to its end all the same, within the limit: never more than one byte beyond it.
    const size_t most = limit == std::string::npos ? limit : limit + 1;
    content.resize(std::min(static_cast<size_t>(status.st_size) + 1, most));
    size_t length = 0;
    while (true) {
      if (length == content.size()) content.resize(std::min(content.size() * 2, most));
      const ssize_t n = retryOnInterrupt([&] { return read(fd, &content[length], content.size() - length); });
      if (n < 0) result = errno;
      if (n <= 0) break;
      length += static_cast<size_t>(n);
      if (length > limit) {
        result = EFBIG;
        break;
      }
    }
    content.resize(result == 0 ? length : 0);
  }
  close(fd);
  return result;
}

}  // namespace platform
