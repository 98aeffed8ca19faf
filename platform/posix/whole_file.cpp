#include "platform/posix/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/interrupted.h"

namespace platform {

int readWholeFile(const char* path, size_t limit, std::string& content) {
  content.clear();
  const int fd = retryOnInterrupt([&] { return open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY); });
  if (fd < 0) return errno;
  struct stat status;
  int result = 0;
  if (fstat(fd, &status) != 0) {
    result = errno;
  } else if (!S_ISREG(status.st_mode)) {
    result = NOT_A_REGULAR_FILE;
  } else if (static_cast<unsigned long long>(status.st_size) > limit) {
    result = EFBIG;
  } else {
    // Read straight into the content, sized for the file as it stands; one that grows meanwhile
    // is read to its end all the same, within the limit.
    content.resize(static_cast<size_t>(status.st_size) + 1);
    size_t length = 0;
    while (true) {
      if (length == content.size()) content.resize(content.size() * 2);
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
