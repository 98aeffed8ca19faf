// Atomic replacement of the registry's files, through the states atomic_file.h names.
#include "platform/posix/registry/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/posix/errors.h"
#include "platform/posix/interrupted.h"
#include "platform/posix/registry/hives.h"
#include "platform/registry.h"

namespace platform {
namespace {

// The sweep for left files and the making of new ones both build on this form, so the two must
// change together: "user.reg" gets a temporary such as "user.reg.new-a1B2c3".
const char* const TEMPORARY_SUFFIX = ".new-";
const size_t TEMPORARY_RANDOM_LENGTH = 6;  // mkostemp's XXXXXX

int32_t errorFromErrno(int error) {
  return static_cast<int32_t>(windowsErrorFromErrno(error, ERROR_CODE_REGISTRY_IO_FAILED));
}

// On failure errno is still that of the write, which replaceFile reports. An empty text succeeds
// without a write.
bool writeAll(int fd, const std::string& text) {
  const char* at = text.data();
  size_t left = text.size();
  while (left > 0) {
    // write may take less than it is given: if 4 of 10 bytes go, the next round starts at the
    // fifth with 6 left.
    const ssize_t n = retryOnInterrupt([&] { return write(fd, at, left); });
    if (n < 0) return false;
    at += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

// A missing path counts as writable, so that a new file can be made. Mode 0444 is read-only even
// for root, whom access would let through; with 0644 on another user's file, access decides.
bool markedReadOnly(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return false;
  return (status.st_mode & 0222) == 0 || access(path.c_str(), W_OK) != 0;
}

void removeLeftTemporaryFiles(const std::string& file) {
  const std::string prefix = file.substr(file.rfind('/') + 1) + TEMPORARY_SUFFIX;
  DIR* folder = opendir(folderOf(file).c_str());
  if (!folder) return;
  while (const struct dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    // The length must match as well as the prefix, so "user.reg.new-backup1" stays: it has eight
    // characters after the prefix, not six.
    if (name.size() == prefix.size() + TEMPORARY_RANDOM_LENGTH && name.compare(0, prefix.size(), prefix) == 0)
      unlinkat(dirfd(folder), name.c_str(), 0);
  }
  closedir(folder);
}

}  // namespace

FileLock::~FileLock() {
  // Closing the descriptor drops the lock. The lock file stays on disk: were it unlinked, two
  // writers could each lock a different file of the same name.
  if (m_fd >= 0) close(m_fd);
}

// The lock is asked for again and again rather than waited for: a blocking wait could only be cut
// short by a signal, which belongs to the program.
int32_t FileLock::acquire(const std::string& path, mode_t mode, uint32_t waitMs) {
  // Not through a link, which could make root create or lock a file anywhere; not blocking on a
  // named pipe or a device in the lock file's place.
  m_fd = retryOnInterrupt([&] {
    return open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode & 0666);
  });
  // ELOOP is how O_NOFOLLOW refuses a link in the last part of the path.
  if (m_fd < 0) return errno == ELOOP ? ERROR_CODE_ACCESS_DENIED : errorFromErrno(errno);
  struct stat status;
  if (fstat(m_fd, &status) != 0 || !S_ISREG(status.st_mode)) return ERROR_CODE_ACCESS_DENIED;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  auto pause = std::chrono::milliseconds(1);
  // The lock is tried before the clock is read, so a wait of 0 still gets one attempt.
  while (retryOnInterrupt([&] { return flock(m_fd, LOCK_EX | LOCK_NB); }) != 0) {
    if (errno != EWOULDBLOCK) return errorFromErrno(errno);
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return ERROR_CODE_TIMEOUT;
    // Pauses run 1, 2, 4, 8, 16, then 20 ms, and the last is cut to end at the deadline, after
    // which the lock is tried once more.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
  return 0;
}

int32_t makeFolders(const std::string& folder, mode_t mode) {
  struct stat status;
  if (stat(folder.c_str(), &status) == 0) return S_ISDIR(status.st_mode) ? 0 : ERROR_CODE_FILE_NOT_FOUND;
  // The search starts behind the leading slash, so "/a/b" gives "/a", then "/a/b". EEXIST passes,
  // both for parents already there and for a folder another process makes meanwhile.
  for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string part = folder.substr(0, slash);
    if (mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return errorFromErrno(errno);
    if (slash == std::string::npos) return 0;
  }
}

int32_t linkTarget(const std::string& file, uid_t writer, std::string& target) {
  const int MOST_LINKS = 40;  // as many as the system follows
  target = file;
  for (int i = 0; i < MOST_LINKS; ++i) {
    struct stat link;
    // A missing file ends the walk without an error: a link to a file not yet made gives the path
    // at which to make it.
    if (lstat(target.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return 0;
    if (link.st_uid != writer && link.st_uid != 0) return ERROR_CODE_ACCESS_DENIED;
    char next[PATH_MAX];
    const ssize_t length = readlink(target.c_str(), next, sizeof next);
    if (length <= 0 || static_cast<size_t>(length) == sizeof next) return 0;
    const std::string named(next, static_cast<size_t>(length));
    // A relative link counts from the folder of the link itself: "../b" in "/etc/reg/a" becomes
    // "/etc/reg/../b".
    target = named[0] == '/' ? named : folderOf(target) + "/" + named;
  }
  return 0;
}

int32_t checkWritable(const std::string& file) {
  // The folder counts too, and the file must be asked about here, because rename needs write
  // permission on the folder only and would replace a read-only file.
  return markedReadOnly(folderOf(file)) || markedReadOnly(file) ? ERROR_CODE_ACCESS_DENIED : 0;
}

int32_t replaceFile(const std::string& target, const std::string& content, mode_t mode) {
  struct stat old;
  const bool existed = stat(target.c_str(), &old) == 0;
  if (existed) mode = old.st_mode & 07777;
  // Safe only under the lock: without it, this could delete the temporary of a writer still at
  // work.
  removeLeftTemporaryFiles(target);
  const std::string pattern = target + TEMPORARY_SUFFIX + std::string(TEMPORARY_RANDOM_LENGTH, 'X');
  // mkostemp writes the name it chose over the X's, so it needs a writable, terminated buffer.
  std::vector<char> temporary(pattern.begin(), pattern.end());
  temporary.push_back('\0');
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return errorFromErrno(errno);
  // Only root may give a file away; anyone else's file stays theirs only as far as the system lets.
  if (existed && (old.st_uid != geteuid() || old.st_gid != getegid())) {
    const int ignored = fchown(fd, old.st_uid, old.st_gid);
    (void)ignored;
  }
  // The mode is set after the owner, since a change of owner can clear the set-id bits. The fsync
  // comes before the rename, or a crash could leave the new name on a file whose content never
  // reached the disk.
  bool done = fchmod(fd, mode) == 0 && writeAll(fd, content) && retryOnInterrupt([&] { return fsync(fd); }) == 0;
  int error = errno;
  // A failed close counts only when all before it went well, so that the first error is the one
  // reported.
  if (close(fd) != 0 && done) {
    done = false;
    error = errno;
  }
  if (done && rename(temporary.data(), target.c_str()) != 0) {
    done = false;
    error = errno;
  }
  if (!done) {
    unlink(temporary.data());
    return errorFromErrno(error);
  }
  // From here the target is already replaced, so a failure to open or sync the folder does not
  // change the result.
  const int folder = open(folderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    fsync(folder);
    close(folder);
  }
  return 0;
}

}  // namespace platform
