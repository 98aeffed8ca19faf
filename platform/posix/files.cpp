#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "platform/code_page.h"
#include "platform/posix/small_file.h"

namespace platform {
namespace {

// A wide path in the locale's character set, the form it had on the command line.
bool narrowPath(const UTL_WChar* path, std::string& narrow) {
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

class FileDescriptor {
 public:
  explicit FileDescriptor(int descriptor) : m_descriptor(descriptor) {}
  ~FileDescriptor() {
    if (m_descriptor >= 0) close(m_descriptor);
  }
  int get() const { return m_descriptor; }

 private:
  int m_descriptor;
};

class PosixFiles : public Files {
 public:
  bool readSmallFile(const UTL_WChar* path, uint32_t limit, std::string& content) override {
    try {
      std::string narrow;
      return narrowPath(path, narrow) && readSmallFileAt(narrow.c_str(), limit, content);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
};

}  // namespace

bool readSmallFileAt(const char* path, uint32_t limit, std::string& content) {
  try {
    // Not blocking on the open of a pipe nobody writes to; a regular file reads the same.
    FileDescriptor file(open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat status;
    if (file.get() < 0 || fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    if (static_cast<uint64_t>(status.st_size) > limit) return false;
    content.assign(static_cast<size_t>(status.st_size), '\0');
    size_t done = 0;
    while (done < content.size()) {
      ssize_t n = read(file.get(), &content[done], content.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;  // shorter than it was a moment ago: not the file it was
      done += static_cast<size_t>(n);
    }
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

template <>
Files& Seam<Files>::real() {
  static PosixFiles files;
  return files;
}

}  // namespace platform
