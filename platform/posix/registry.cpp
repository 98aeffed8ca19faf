#include "platform/registry.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/code_page.h"
#include "platform/posix/reg_file.h"
#include "utl/ascii_case.h"

namespace platform {
namespace {

const char* const REGISTRY_FOLDER_VARIABLE = "TELVIO_REGISTRY";
const char* const MACHINE_FILE = "/etc/telvio/machine.reg";
const char* const WRITE_LOCK_SUFFIX = ".lock";
const char* const UPDATE_LOCK_SUFFIX = ".update-lock";
const char* const TEMPORARY_SUFFIX = ".new-";
const size_t TEMPORARY_RANDOM_LENGTH = 6;  // mkostemp's XXXXXX

struct Hive {
  std::string file;
  std::string rootName;
  mode_t fileMode;    // for a file made new
  mode_t folderMode;  // for folders made new
};

std::string homeFolder() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  struct passwd entry;
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return std::string();
}

// Where a root's registry file lives. Empty when there is no place for it (no home folder).
Hive hiveOf(RegistryRoot root) {
  bool machine = root == RegistryRoot::LocalMachine;
  Hive hive{std::string(), machine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER", mode_t(machine ? 0644 : 0600),
            mode_t(machine ? 0755 : 0700)};
  const char* folder = std::getenv(REGISTRY_FOLDER_VARIABLE);
  if (folder && *folder) {
    hive.file = std::string(folder) + (machine ? "/machine.reg" : "/user.reg");
  } else if (machine) {
    hive.file = MACHINE_FILE;
  } else {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/') {
      hive.file = std::string(config) + "/telvio/user.reg";
    } else {
      std::string home = homeFolder();
      if (!home.empty()) hive.file = home + "/.config/telvio/user.reg";
    }
  }
  return hive;
}

std::string folderOf(const std::string& file) {
  size_t slash = file.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : file.substr(0, slash);
}

// A conversion the code page refused; reported as a failed registry call.
struct ConversionFailed {};

// The narrow calls convert text as the Windows ones do with the ANSI code page: names, and the data
// of the text types, are in the locale's character set here and UTF-16 in the registry.
std::string wideOfNarrow(const char* text, size_t length) {
  std::string wide;
  if (length == 0) return wide;
  uint32_t error = 0;
  uint32_t units = codePage().narrowToWide(text, static_cast<uint32_t>(length), nullptr, 0, error);
  if (units == 0) throw ConversionFailed();
  std::vector<UTL_WChar> buffer(units);
  units = codePage().narrowToWide(text, static_cast<uint32_t>(length), buffer.data(), units, error);
  wide.reserve(size_t{units} * 2);
  for (uint32_t i = 0; i < units; ++i) {
    wide.push_back(static_cast<char>(buffer[i] & 0xFF));
    wide.push_back(static_cast<char>(buffer[i] >> 8));
  }
  return wide;
}

std::string narrowOfWide(const std::string& wide) {
  std::string narrow;
  std::vector<UTL_WChar> units(wide.size() / 2);
  for (size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<UTL_WChar>(static_cast<unsigned char>(wide[2 * i]) |
                                      static_cast<unsigned char>(wide[2 * i + 1]) << 8);
  if (units.empty()) return narrow;
  uint32_t error = 0;
  uint32_t count = static_cast<uint32_t>(units.size());
  uint32_t bytes = codePage().wideToNarrow(units.data(), count, nullptr, 0, error);
  if (bytes == 0) throw ConversionFailed();
  narrow.resize(bytes);
  narrow.resize(codePage().wideToNarrow(units.data(), count, &narrow[0], bytes, error));
  return narrow;
}

// A name as the files hold it.
std::string utf8OfNarrow(const char* text) {
  if (!text) return std::string();
  size_t length = std::strlen(text);
  bool ascii = true;
  for (size_t i = 0; i < length && ascii; ++i) ascii = static_cast<unsigned char>(text[i]) < 0x80;
  return ascii ? std::string(text, length) : utf8FromWide(wideOfNarrow(text, length));
}

std::string keyPathOf(const Hive& hive, const char* path) {
  std::string normalized = normalizeKeyPath(utf8OfNarrow(path));
  return normalized.empty() ? hive.rootName : hive.rootName + "\\" + normalized;
}

// Both programs open every key in the 32-bit view. On 64-bit Windows that view of
// HKEY_LOCAL_MACHINE\SOFTWARE is its WOW6432Node subkey, so a file exported there holds the
// product's values below it; a file without that key (from 32-bit Windows, or made here) holds
// them where they are named.
std::string in32BitView(const RegDocument& document, const std::string& keyPath) {
  const std::string SOFTWARE = "HKEY_LOCAL_MACHINE\\SOFTWARE";
  const std::string NODE = SOFTWARE + "\\WOW6432Node";
  const bool belowSoftware = keyPath.size() >= SOFTWARE.size() &&
                             utl::equalsIgnoringAsciiCase(keyPath.substr(0, SOFTWARE.size()), SOFTWARE) &&
                             (keyPath.size() == SOFTWARE.size() || keyPath[SOFTWARE.size()] == '\\');
  if (!belowSoftware || !document.keyExists(NODE)) return keyPath;
  const bool inNode = keyPath.size() >= NODE.size() &&
                      utl::equalsIgnoringAsciiCase(keyPath.substr(0, NODE.size()), NODE) &&
                      (keyPath.size() == NODE.size() || keyPath[NODE.size()] == '\\');
  return inNode ? keyPath : NODE + keyPath.substr(SOFTWARE.size());
}

bool holdsLineBreak(const char* text) { return text && std::strpbrk(text, "\r\n") != nullptr; }

int32_t errorFromErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return ERROR_CODE_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
      return ERROR_CODE_ACCESS_DENIED;
    case ENOMEM:
      return ERROR_CODE_NOT_ENOUGH_MEMORY;
    case ENOSPC:
    case EDQUOT:
      return ERROR_CODE_DISK_FULL;
    default:
      return ERROR_CODE_REGISTRY_IO_FAILED;
  }
}

// A file the layer cannot use fails every call on it with the same bare code, which callers log
// as a key that would not open; the user learns the reason here, once for each file.
void reportUnusable(const std::string& file, const std::string& reason) {
  static std::mutex mutex;
  static std::set<std::string> reported;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!reported.insert(file).second) return;
  }
  std::string line = "Registry file " + file + ": " + reason + "; the file is not used and is left as it is.\n";
  ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
}

int32_t readWholeFile(const std::string& file, std::string& text) {
  // Without O_NONBLOCK, opening a named pipe in the file's place would wait for a writer for ever.
  int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errorFromErrno(errno);
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    reportUnusable(file, "not a regular file");
    return ERROR_CODE_BADDB;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  // Read straight into the text, sized for the file as it stands; a file that grows meanwhile
  // is read to its end all the same.
  text.assign(static_cast<size_t>(status.st_size) + 1, '\0');
  size_t length = 0;
  while (true) {
    if (length == text.size()) text.resize(text.size() * 2);
    ssize_t n = read(fd, &text[length], text.size() - length);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      close(fd);
      return errorFromErrno(error);
    }
    length += static_cast<size_t>(n);
  }
  text.resize(length);
  close(fd);
  return 0;
}

int32_t parseDocument(const std::string& file, const std::string& text, RegDocument& document) {
  RegFileError error;
  if (parseRegFile(text, document, &error)) return 0;
  reportUnusable(file, "line " + std::to_string(error.line) + ": " + error.what);
  return ERROR_CODE_BADDB;
}

int32_t loadDocument(const std::string& file, RegDocument& document) {
  std::string text;
  int32_t result = readWholeFile(file, text);
  if (result != 0) return result;
  return parseDocument(file, text, document);
}

// Write permission bits count even for a caller the system would let through anyway (root): a
// registry file or folder marked read-only stays as it is, as a read-only file does on Windows.
bool markedReadOnly(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return false;
  return (status.st_mode & 0222) == 0 || access(path.c_str(), W_OK) != 0;
}

int32_t checkWritable(const std::string& file) {
  return markedReadOnly(folderOf(file)) || markedReadOnly(file) ? ERROR_CODE_ACCESS_DENIED : 0;
}

int32_t makeFolders(const std::string& folder, mode_t mode) {
  struct stat status;
  if (stat(folder.c_str(), &status) == 0) return S_ISDIR(status.st_mode) ? 0 : ERROR_CODE_FILE_NOT_FOUND;
  for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    std::string part = folder.substr(0, slash);
    if (mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return errorFromErrno(errno);
    if (slash == std::string::npos) return 0;
  }
}

// An exclusive advisory lock on a side file, held until destruction. Each holder opens the file
// itself, so threads of one process wait for each other as other processes do.
class FileLock {
 public:
  FileLock() = default;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() {
    if (m_fd >= 0) close(m_fd);
  }

  int32_t acquire(const std::string& path) {
    m_fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (m_fd < 0) return errorFromErrno(errno);
    while (flock(m_fd, LOCK_EX) != 0) {
      if (errno != EINTR) return errorFromErrno(errno);
    }
    return 0;
  }

  // The same, waiting for a holder at most `waitMs` milliseconds. The lock is asked for again and
  // again: a blocking wait could only be cut short by a signal, which belongs to the program.
  int32_t acquire(const std::string& path, uint32_t waitMs) {
    m_fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (m_fd < 0) return errorFromErrno(errno);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    auto pause = std::chrono::milliseconds(1);
    while (flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) return errorFromErrno(errno);
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return ERROR_CODE_TIMEOUT;
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
      pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
    return 0;
  }

 private:
  int m_fd = -1;
};

bool writeAll(int fd, const std::string& text) {
  const char* at = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = write(fd, at, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    at += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

// Only a holder of the write lock makes temporary files, so one that the next holder finds was
// left by a writer that died before its rename. Each would keep a whole copy of the file.
void removeLeftTemporaryFiles(const std::string& file) {
  const std::string prefix = file.substr(file.rfind('/') + 1) + TEMPORARY_SUFFIX;
  DIR* folder = opendir(folderOf(file).c_str());
  if (!folder) return;
  while (const struct dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (name.size() == prefix.size() + TEMPORARY_RANDOM_LENGTH && name.compare(0, prefix.size(), prefix) == 0)
      unlinkat(dirfd(folder), name.c_str(), 0);
  }
  closedir(folder);
}

// The file a path ends at, through any links: a registry file linked from elsewhere, as dotfile
// managers and roaming folders set them up, stays a link, and its target is the file replaced. A
// link to no file yet names the file to make. A link is followed only when the writer or root owns
// it, as the system's own protection of links in shared folders has it: root writing a user's file
// must not be sent to replace a file of the user's choosing anywhere on the machine.
int32_t linkTarget(const std::string& file, std::string& target) {
  const int MOST_LINKS = 40;  // as many as the system follows
  target = file;
  for (int i = 0; i < MOST_LINKS; ++i) {
    struct stat link;
    if (lstat(target.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return 0;
    if (link.st_uid != geteuid() && link.st_uid != 0) return ERROR_CODE_ACCESS_DENIED;
    char next[PATH_MAX];
    ssize_t length = readlink(target.c_str(), next, sizeof next);
    if (length <= 0 || static_cast<size_t>(length) == sizeof next) return 0;
    std::string named(next, static_cast<size_t>(length));
    target = named[0] == '/' ? named : folderOf(target) + "/" + named;
  }
  return 0;
}

// Readers see the old file or the new one, never a part: the new text goes to a temporary file
// beside it, reaches the disk, and is renamed over the old one. The new file keeps the old one's
// owner and permissions, so that a user's file root writes stays the user's; a file made new
// belongs to the writer and gets `mode`.
int32_t replaceFile(const std::string& file, const std::string& text, mode_t mode) {
  struct stat old;
  const bool existed = stat(file.c_str(), &old) == 0;
  if (existed) mode = old.st_mode & 07777;
  removeLeftTemporaryFiles(file);
  std::string pattern = file + TEMPORARY_SUFFIX + std::string(TEMPORARY_RANDOM_LENGTH, 'X');
  std::vector<char> temporary(pattern.begin(), pattern.end());
  temporary.push_back('\0');
  int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return errorFromErrno(errno);
  // Only root may give a file away; anyone else's file stays theirs only as far as the system lets.
  if (existed && (old.st_uid != geteuid() || old.st_gid != getegid())) {
    int ignored = fchown(fd, old.st_uid, old.st_gid);
    (void)ignored;
  }
  bool done = fchmod(fd, mode) == 0 && writeAll(fd, text) && fsync(fd) == 0;
  int error = errno;
  if (close(fd) != 0 && done) {
    done = false;
    error = errno;
  }
  if (done && rename(temporary.data(), file.c_str()) != 0) {
    done = false;
    error = errno;
  }
  if (!done) {
    unlink(temporary.data());
    return errorFromErrno(error);
  }
  // The rename itself lasts only once the folder is on the disk.
  int folder = open(folderOf(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    fsync(folder);
    close(folder);
  }
  return 0;
}

// Reads the file afresh under the write lock, lets `change` work on it and writes it back when
// it changed (or did not exist). A file that does not parse is left alone.
template <class Change>
int32_t updateHive(const Hive& hive, Change change) {
  int32_t result = makeFolders(folderOf(hive.file), hive.folderMode);
  std::string target;
  if (result == 0) result = linkTarget(hive.file, target);
  if (result == 0) result = checkWritable(target);
  if (result != 0) return result;
  FileLock lock;
  result = lock.acquire(hive.file + WRITE_LOCK_SUFFIX);
  if (result != 0) return result;

  RegDocument document;
  std::string text;
  result = readWholeFile(hive.file, text);
  bool existed = result == 0;
  if (existed && parseDocument(hive.file, text, document) != 0) return ERROR_CODE_BADDB;
  if (!existed && result != ERROR_CODE_FILE_NOT_FOUND) return result;

  bool changed = false;
  result = change(document, changed);
  if (result != 0 || (existed && !changed)) return result;

  return replaceFile(target, formatRegFile(document), hive.fileMode);
}

struct OpenedKey {
  Hive hive;
  std::string path;
  bool writable;
};

struct PendingValue {
  std::string keyPath;
  RegValue value;
};

// Values set and not yet written, by file. They wait here until a key of that file is flushed or
// closed, so that a series of changes costs one file replacement rather than one each; every key
// of the process sees them, as every handle sees the one registry on Windows.
class PendingValues {
 public:
  void keep(const std::string& file, const std::string& keyPath, RegValue value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    keepLocked(m_byFile[file], PendingValue{keyPath, std::move(value)});
  }

  // Puts the file's pending values into its document; false when that changes nothing.
  bool applyTo(const std::string& file, RegDocument& document) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_byFile.find(file);
    return found != m_byFile.end() && apply(found->second, document);
  }

  bool any(const std::string& file) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_byFile.find(file);
    return found != m_byFile.end() && !found->second.empty();
  }

  // The file's pending values, no longer kept here.
  std::vector<PendingValue> take(const std::string& file) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<PendingValue> taken;
    auto found = m_byFile.find(file);
    if (found != m_byFile.end()) taken.swap(found->second);
    return taken;
  }

  // Keeps values that could not be written again, unless they were set anew meanwhile.
  void giveBack(const std::string& file, std::vector<PendingValue> values) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<PendingValue> newer = std::move(m_byFile[file]);
    m_byFile[file] = std::move(values);
    for (PendingValue& value : newer) keepLocked(m_byFile[file], std::move(value));
  }

  static bool apply(const std::vector<PendingValue>& values, RegDocument& document) {
    bool changed = false;
    for (const PendingValue& pending : values) {
      RegKey* key = document.findKey(pending.keyPath);
      if (!key) {
        key = &document.addKey(pending.keyPath);
        changed = true;
      }
      changed = key->setValue(pending.value.name, pending.value.type, pending.value.data) || changed;
    }
    return changed;
  }

 private:
  static void keepLocked(std::vector<PendingValue>& values, PendingValue value) {
    for (PendingValue& earlier : values) {
      if (utl::equalsIgnoringAsciiCase(earlier.keyPath, value.keyPath) &&
          utl::equalsIgnoringAsciiCase(earlier.value.name, value.value.name)) {
        // The name keeps the letter case it was first given, as in the file.
        earlier.value.type = value.value.type;
        earlier.value.data = std::move(value.value.data);
        return;
      }
    }
    values.push_back(std::move(value));
  }

  mutable std::mutex m_mutex;
  std::map<std::string, std::vector<PendingValue>> m_byFile;
};

PendingValues& pendingValues() {
  static PendingValues values;
  return values;
}

// The file as the process sees it: with the values set and not yet written.
int32_t loadWithPending(const std::string& file, RegDocument& document) {
  int32_t result = loadDocument(file, document);
  if (result == ERROR_CODE_FILE_NOT_FOUND && pendingValues().any(file)) result = 0;
  if (result == 0) pendingValues().applyTo(file, document);
  return result;
}

// Writes the file's pending values, in one replacement of the file.
int32_t flushPending(const Hive& hive) {
  if (!pendingValues().any(hive.file)) return 0;
  std::vector<PendingValue> taken;
  int32_t result = updateHive(hive, [&](RegDocument& document, bool& changed) -> int32_t {
    // Taken only under the write lock, so that a value set meanwhile goes with this write or the next.
    taken = pendingValues().take(hive.file);
    changed = PendingValues::apply(taken, document);
    return 0;
  });
  if (result != 0) pendingValues().giveBack(hive.file, std::move(taken));
  return result;
}

OpenedKey* opened(Registry::Key key) { return static_cast<OpenedKey*>(key); }

struct UpdateLock {
  FileLock lock;
};

// The layer reports every failure as a code; nothing thrown gets out.
template <class Body>
int32_t guarded(Body body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return ERROR_CODE_NOT_ENOUGH_MEMORY;
  } catch (...) {
    return ERROR_CODE_REGISTRY_IO_FAILED;
  }
}

class PosixRegistry : public Registry {
 public:
  int32_t openKey(RegistryRoot root, const char* path, bool writable, Key& key) override {
    key = nullptr;
    return guarded([&]() -> int32_t {
      Hive hive = hiveOf(root);
      if (hive.file.empty()) return ERROR_CODE_FILE_NOT_FOUND;
      std::string keyPath = keyPathOf(hive, path);
      RegDocument document;
      int32_t result = loadWithPending(hive.file, document);
      if (result != 0) return result;
      keyPath = in32BitView(document, keyPath);
      if (keyPath != hive.rootName && !document.keyExists(keyPath)) return ERROR_CODE_FILE_NOT_FOUND;
      if (writable && checkWritable(hive.file) != 0) return ERROR_CODE_ACCESS_DENIED;
      key = new OpenedKey{hive, keyPath, writable};
      return 0;
    });
  }

  int32_t createKey(RegistryRoot root, const char* path, Key& key, bool& created) override {
    key = nullptr;
    created = false;
    return guarded([&]() -> int32_t {
      Hive hive = hiveOf(root);
      if (hive.file.empty()) return ERROR_CODE_FILE_NOT_FOUND;
      if (holdsLineBreak(path)) return ERROR_CODE_INVALID_DATA;
      std::string keyPath = keyPathOf(hive, path);
      bool made = false;
      int32_t result = updateHive(hive, [&](RegDocument& document, bool& changed) -> int32_t {
        keyPath = in32BitView(document, keyPath);
        if (keyPath != hive.rootName && !document.keyExists(keyPath)) {
          document.addKey(keyPath);
          made = changed = true;
        }
        return 0;
      });
      if (result != 0) return result;
      key = new OpenedKey{hive, keyPath, true};
      created = made;
      return 0;
    });
  }

  int32_t queryValue(Key key, const char* name, uint32_t* type, void* data, uint32_t* size) override {
    if (!key) return ERROR_CODE_INVALID_HANDLE;
    if (data && !size) return ERROR_CODE_NOACCESS;
    return guarded([&]() -> int32_t {
      RegDocument document;
      int32_t result = loadWithPending(opened(key)->hive.file, document);
      if (result != 0) return result;
      RegKey* found = document.findKey(opened(key)->path);
      RegValue* value = found ? found->findValue(utf8OfNarrow(name)) : nullptr;
      if (!value) return ERROR_CODE_FILE_NOT_FOUND;
      if (isTextType(value->type)) value->data = narrowOfWide(value->data);
      if (value->data.size() > UINT32_MAX) return ERROR_CODE_BADDB;
      uint32_t needed = static_cast<uint32_t>(value->data.size());
      if (type) *type = value->type;
      if (!data) {
        if (size) *size = needed;
        return 0;
      }
      bool fits = *size >= needed;
      if (fits) std::memcpy(data, value->data.data(), needed);
      *size = needed;
      return fits ? 0 : ERROR_CODE_MORE_DATA;
    });
  }

  int32_t queryValueCount(Key key, uint32_t& count) override {
    count = 0;
    if (!key) return ERROR_CODE_INVALID_HANDLE;
    return guarded([&]() -> int32_t {
      RegDocument document;
      int32_t result = loadWithPending(opened(key)->hive.file, document);
      if (result != 0) return result;
      RegKey* found = document.findKey(opened(key)->path);
      count = found ? static_cast<uint32_t>(found->values.size()) : 0;
      return 0;
    });
  }

  int32_t setValue(Key key, const char* name, uint32_t type, const void* data, uint32_t size) override {
    if (!key) return ERROR_CODE_INVALID_HANDLE;
    if (!opened(key)->writable) return ERROR_CODE_ACCESS_DENIED;
    if (!data && size != 0) return ERROR_CODE_NOACCESS;
    if (holdsLineBreak(name)) return ERROR_CODE_INVALID_DATA;
    return guarded([&]() -> int32_t {
      const char* text = static_cast<const char*>(data);
      std::string bytes = isTextType(type) ? wideOfNarrow(text, size) : std::string(text, size);
      // What would refuse the write later is told now, while the caller can still act on it.
      const Hive& hive = opened(key)->hive;
      int32_t result = checkWritable(hive.file);
      RegDocument document;
      if (result == 0) result = loadDocument(hive.file, document);
      if (result != 0 && result != ERROR_CODE_FILE_NOT_FOUND) return result;
      pendingValues().keep(hive.file, opened(key)->path, RegValue{utf8OfNarrow(name), type, std::move(bytes)});
      return 0;
    });
  }

  int32_t flushKey(Key key) override {
    if (!key) return ERROR_CODE_INVALID_HANDLE;
    return guarded([&]() -> int32_t { return flushPending(opened(key)->hive); });
  }

  void closeKey(Key key) override {
    if (!key) return;
    flushKey(key);
    delete opened(key);
  }

  // One lock per registry file rather than per key: only the recent list takes it.
  int32_t acquireUpdateLock(RegistryRoot root, const char*, uint32_t waitMs, Lock& lock) override {
    lock = nullptr;
    return guarded([&]() -> int32_t {
      Hive hive = hiveOf(root);
      if (hive.file.empty()) return ERROR_CODE_FILE_NOT_FOUND;
      int32_t result = makeFolders(folderOf(hive.file), hive.folderMode);
      if (result != 0) return result;
      UpdateLock* held = new UpdateLock;
      result = held->lock.acquire(hive.file + UPDATE_LOCK_SUFFIX, waitMs);
      if (result != 0) {
        delete held;
        return result;
      }
      lock = held;
      return 0;
    });
  }

  void releaseUpdateLock(Lock lock) override { delete static_cast<UpdateLock*>(lock); }
};

}  // namespace

template <>
Registry& Seam<Registry>::real() {
  static PosixRegistry registry;
  return registry;
}

}  // namespace platform
