// Registry: the POSIX half of platform/registry.h, over one file in the .reg text format per root.
//
// Its pieces, in platform/posix/registry/:
//   hives           which file holds a root (machine.reg, user.reg), the folder whose owner the file
//                   belongs to, the modes of what is made new, and when root passes TELVIO_REGISTRY over
//   file_format     the document a file is read into and written from: its keys, values and form
//                   (encoding, header, line ends), and the comments and lines it writes back unchanged
//   file_encoding   a file's bytes as UTF-8 text and back: UTF-8, UTF-16LE, the locale's character set
//   file_read       the text parsed into a document, refused whole on the first line the importer
//                   would pass over
//   file_write      a document as the file's text, in its form
//   document_cache  the documents of files this process read before, by the version they were read at
//   pending_values  the values set and not yet written, by file
//   owner_rights    the thread's file calls made with the rights of the user who owns the file's folder
//   atomic_file     the lock files, folders made, the target a link leads to (through links the
//                   writer or root owns), write permission, and the file replaced whole
// Beside them in posix/: whole_file (a file read whole, and its version) and errors.h.
//
// A read (openKey, then queryValue; getValue for both): hiveOf names the root's file. With its
// owner's rights, readWholeFile reads it unless document_cache holds the version it still is, and
// parseRegFile makes the document. The file's pending values go over the document, a path below
// HKEY_LOCAL_MACHINE\SOFTWARE moves into WOW6432Node where the file holds that key, and the value
// is copied out, a text type through the code page. A file that is no regular file, is over 16 MiB
// or does not parse fails every call with ERROR_CODE_BADDB, and is named once on standard error
// with the reason.
//
// A write (setValue): the data of a text type becomes UTF-16, the file must be writable and parse,
// and the value waits among the pending ones. flushKey and closeKey write them, and createKey its
// key at once, in updateHive: with the owner's rights the folders are made, the link's target found
// and checked, and the file's ".lock" taken (waited for WRITE_LOCK_WAIT_MS at most); the file is
// read afresh, the pending values taken and applied, and formatRegFile's text replaces the target
// through a temporary file beside it, flushed, renamed over it, the folder flushed. A write that
// fails gives its values back to the pending ones. The ".update-lock" is the recent list's, held
// around its read, change and write; store() tells the installation check a file's place and state.
#include "platform/registry.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/ascii_case.h"
#include "platform/code_page.h"
#include "platform/posix/errors.h"
#include "platform/posix/registry/atomic_file.h"
#include "platform/posix/registry/document_cache.h"
#include "platform/posix/registry/file_encoding.h"
#include "platform/posix/registry/file_format.h"
#include "platform/posix/registry/file_read.h"
#include "platform/posix/registry/file_write.h"
#include "platform/posix/registry/hives.h"
#include "platform/posix/registry/owner_rights.h"
#include "platform/posix/registry/pending_values.h"
#include "platform/posix/whole_file.h"
#include "platform/root_places.h"

namespace platform {
namespace {

// The most a registry file may hold: a file beyond it is refused before it is read, so that a huge
// file costs neither time nor memory. A registry of thousands of keys takes a few MiB.
const size_t REGISTRY_FILE_LIMIT = size_t{16} << 20;

const char* const WRITE_LOCK_SUFFIX = ".lock";
const char* const UPDATE_LOCK_SUFFIX = ".update-lock";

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
                             base::equalsIgnoringAsciiCase(keyPath.substr(0, SOFTWARE.size()), SOFTWARE) &&
                             (keyPath.size() == SOFTWARE.size() || keyPath[SOFTWARE.size()] == '\\');
  if (!belowSoftware || !document.keyExists(NODE)) return keyPath;
  const bool inNode = keyPath.size() >= NODE.size() &&
                      base::equalsIgnoringAsciiCase(keyPath.substr(0, NODE.size()), NODE) &&
                      (keyPath.size() == NODE.size() || keyPath[NODE.size()] == '\\');
  return inNode ? keyPath : NODE + keyPath.substr(SOFTWARE.size());
}

bool holdsLineBreak(const char* text) { return text && std::strpbrk(text, "\r\n") != nullptr; }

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

std::string faultText(const RegFault& fault) { return "line " + std::to_string(fault.line) + ": " + fault.what; }

// The file's document, or why there is none: a missing file is a missing key; one that is no
// regular file or does not parse is reported, and counts as damaged. A file this process read
// before and that is still of the version it read is not read again (RegDocumentCache).
int32_t loadDocument(const std::string& file, RegDocument& document, std::string* fault = nullptr) {
  std::string text;
  FileVersion version;
  const std::optional<FileVersion> known = regDocumentCache().versionOf(file);
  bool unchanged = false;
  int error = readWholeFile(file.c_str(), REGISTRY_FILE_LIMIT, text, version, known ? &*known : nullptr, unchanged);
  if (error == 0 && unchanged) {
    if (regDocumentCache().copy(file, version, document)) return 0;
    // The kept document changed meanwhile (another thread read the file): this one reads it itself.
    error = readWholeFile(file.c_str(), REGISTRY_FILE_LIMIT, text, version, nullptr, unchanged);
  }
  if (error == EFBIG) {
    const std::string reason =
        "larger than " + std::to_string(REGISTRY_FILE_LIMIT) + " bytes (16 MiB), the most a registry file may hold";
    if (fault) *fault = reason;
    reportUnusable(file, reason);
    return ERROR_CODE_BADDB;
  }
  if (error == NOT_A_REGULAR_FILE) {
    if (fault) *fault = "not a regular file";
    reportUnusable(file, "not a regular file");
    return ERROR_CODE_BADDB;
  }
  if (error != 0) {
    const auto result = static_cast<int32_t>(windowsErrorFromErrno(error, ERROR_CODE_REGISTRY_IO_FAILED));
    // A file whose folder is missing, or is no folder, is a key that does not exist all the same.
    return result == static_cast<int32_t>(ERROR_CODE_PATH_NOT_FOUND) ? ERROR_CODE_FILE_NOT_FOUND : result;
  }
  RegFault parseFault;
  if (parseRegFile(text, document, &parseFault)) {
    regDocumentCache().keep(file, version, document);
    return 0;
  }
  if (fault) *fault = faultText(parseFault);
  reportUnusable(file, faultText(parseFault));
  return ERROR_CODE_BADDB;
}

// Reads the file afresh under the write lock, lets `change` work on it and writes it back when
// it changed (or did not exist), all with the rights of the hive's owner. A file that does not
// parse is left alone; a file made new has the form regedit writes.
template <class Change>
int32_t updateHive(const Hive& hive, Change change) {
  OwnerRights rights(hive.ownerFolder);
  if (!rights.taken()) return ERROR_CODE_ACCESS_DENIED;
  int32_t result = makeFolders(folderOf(hive.file), hive.folderMode);
  std::string target;
  if (result == 0) result = linkTarget(hive.file, rights.user(), target);
  if (result == 0) result = checkWritable(target);
  if (result != 0) return result;
  FileLock lock;
  result = lock.acquire(hive.file + WRITE_LOCK_SUFFIX, hive.fileMode, WRITE_LOCK_WAIT_MS);
  if (result != 0) return result;

  RegDocument document;
  result = loadDocument(hive.file, document);
  const bool existed = result == 0;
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

// The file as the process sees it, read with its owner's rights: with the values set and not yet
// written.
int32_t loadWithPending(const Hive& hive, RegDocument& document) {
  const std::string& file = hive.file;
  OwnerRights rights(hive.ownerFolder);
  if (!rights.taken()) return ERROR_CODE_ACCESS_DENIED;
  const bool pending = pendingValues().any(file);
  int32_t result = loadDocument(file, document);
  if (result == ERROR_CODE_FILE_NOT_FOUND && pending) result = 0;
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
int32_t exceptionsAsErrorCodes(Body body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return ERROR_CODE_NOT_ENOUGH_MEMORY;
  } catch (const ConversionFailed&) {
    // A name or a text that is no text (a lone surrogate, bytes that are not UTF-8), as Windows says.
    return static_cast<int32_t>(ERROR_CODE_NO_UNICODE_TRANSLATION);
  } catch (...) {
    return ERROR_CODE_REGISTRY_IO_FAILED;
  }
}

// The hive's document, read for a key that must exist, and the key's path in it.
int32_t loadExistingKey(const Hive& hive, const char* path, RegDocument& document, std::string& keyPath) {
  if (hive.file.empty()) return ERROR_CODE_FILE_NOT_FOUND;
  int32_t result = loadWithPending(hive, document);
  if (result != 0) return result;
  keyPath = in32BitView(document, keyPathOf(hive, path));
  return keyPath == hive.rootName || document.keyExists(keyPath) ? 0 : ERROR_CODE_FILE_NOT_FOUND;
}

// A value of the document's key as the narrow calls give it: text types in the code page.
int32_t copyValue(RegDocument& document, const std::string& keyPath, const char* name, uint32_t* type, void* data,
                  uint32_t* size) {
  RegKey* found = document.findKey(keyPath);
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
}

class PosixRegistry : public Registry {
 public:
  int32_t openKey(RegistryRoot root, const char* path, bool writable, Key& key) override {
    key = nullptr;
    return exceptionsAsErrorCodes([&]() -> int32_t {
      Hive hive = hiveOf(root);
      RegDocument document;
      std::string keyPath;
      // The key's values are read when asked for; opening it only needs to know that it is there.
      int32_t result = loadExistingKey(hive, path, document, keyPath);
      if (result != 0) return result;
      if (writable && checkWritable(hive.file) != 0) return ERROR_CODE_ACCESS_DENIED;
      key = new OpenedKey{hive, keyPath, writable};
      return 0;
    });
  }

  int32_t createKey(RegistryRoot root, const char* path, Key& key, bool& created) override {
    key = nullptr;
    created = false;
    return exceptionsAsErrorCodes([&]() -> int32_t {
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
    return exceptionsAsErrorCodes([&]() -> int32_t {
      RegDocument document;
      int32_t result = loadWithPending(opened(key)->hive, document);
      if (result != 0) return result;
      return copyValue(document, opened(key)->path, name, type, data, size);
    });
  }

  int32_t getValue(RegistryRoot root, const char* path, const char* name, uint32_t* type, void* data,
                   uint32_t* size, bool& keyOpened) override {
    keyOpened = false;
    return exceptionsAsErrorCodes([&]() -> int32_t {
      RegDocument document;
      std::string keyPath;
      int32_t result = loadExistingKey(hiveOf(root), path, document, keyPath);
      if (result != 0) return result;
      keyOpened = true;
      if (data && !size) return ERROR_CODE_NOACCESS;
      return copyValue(document, keyPath, name, type, data, size);
    });
  }

  int32_t queryValueCount(Key key, uint32_t& count) override {
    count = 0;
    if (!key) return ERROR_CODE_INVALID_HANDLE;
    return exceptionsAsErrorCodes([&]() -> int32_t {
      RegDocument document;
      int32_t result = loadWithPending(opened(key)->hive, document);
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
    return exceptionsAsErrorCodes([&]() -> int32_t {
      const char* text = static_cast<const char*>(data);
      std::string bytes = isTextType(type) ? wideOfNarrow(text, size) : std::string(text, size);
      closeText(type, bytes);
      // What would refuse the write later is told now, while the caller can still act on it.
      const Hive& hive = opened(key)->hive;
      int32_t result = checkWritable(hive.file);
      RegDocument document;
      if (result == 0) {
        OwnerRights rights(hive.ownerFolder);
        result = rights.taken() ? loadDocument(hive.file, document) : ERROR_CODE_ACCESS_DENIED;
      }
      if (result != 0 && result != ERROR_CODE_FILE_NOT_FOUND) return result;
      pendingValues().keep(hive.file, opened(key)->path, RegValue{utf8OfNarrow(name), type, std::move(bytes)});
      return 0;
    });
  }

  int32_t flushKey(Key key) override {
    if (!key) return ERROR_CODE_INVALID_HANDLE;
    return exceptionsAsErrorCodes([&]() -> int32_t { return flushPending(opened(key)->hive); });
  }

  void closeKey(Key key) override {
    if (!key) return;
    flushKey(key);
    delete opened(key);
  }

  // One lock per registry file rather than per key: only the recent list takes it.
  int32_t acquireUpdateLock(RegistryRoot root, const char*, uint32_t waitMs, Lock& lock) override {
    lock = nullptr;
    return exceptionsAsErrorCodes([&]() -> int32_t {
      Hive hive = hiveOf(root);
      if (hive.file.empty()) return ERROR_CODE_FILE_NOT_FOUND;
      OwnerRights rights(hive.ownerFolder);
      if (!rights.taken()) return ERROR_CODE_ACCESS_DENIED;
      int32_t result = makeFolders(folderOf(hive.file), hive.folderMode);
      if (result != 0) return result;
      UpdateLock* held = new UpdateLock;
      result = held->lock.acquire(hive.file + UPDATE_LOCK_SUFFIX, hive.fileMode, waitMs);
      if (result != 0) {
        delete held;
        return result;
      }
      lock = held;
      return 0;
    });
  }

  void releaseUpdateLock(Lock lock) override { delete static_cast<UpdateLock*>(lock); }

  RegistryStore store(RegistryRoot root) override {
    RegistryStore store;
    exceptionsAsErrorCodes([&]() -> int32_t {
      const Hive hive = hiveOf(root);
      store.file = hive.file;
      store.passedOver = registryFolderRefusal();
      RegDocument document;
      OwnerRights rights(hive.ownerFolder);
      if (hive.file.empty() || !rights.taken()) return 0;
      loadDocument(hive.file, document, &store.fault);
      store.owner = ownerOfFile(hive.file);
      return 0;
    });
    return store;
  }
};

}  // namespace

template <>
Registry& Seam<Registry>::real() {
  static PosixRegistry registry;
  return registry;
}

}  // namespace platform
