#pragma once
#include <cstdint>
#include <string>

#include "platform/seam.h"

namespace platform {

enum class RegistryRoot { LocalMachine, CurrentUser };

// The two views of the registry a 64-bit Windows keeps. The programs use the 32-bit one, where the
// product's installer writes; where the registry is a file there is only one.
enum class RegistryView { Bits32, Bits64 };

// Value types, with the numbers Windows gives them.
const uint32_t REGISTRY_SZ = 1;
const uint32_t REGISTRY_EXPAND_SZ = 2;
const uint32_t REGISTRY_BINARY = 3;
const uint32_t REGISTRY_DWORD = 4;
const uint32_t REGISTRY_MULTI_SZ = 7;

// The types whose data is text: UTF-16 in the registry, converted by the narrow calls.
inline bool isTextType(uint32_t type) {
  return type == REGISTRY_SZ || type == REGISTRY_EXPAND_SZ || type == REGISTRY_MULTI_SZ;
}

// Where a root's values are kept when the layer keeps them in a file, in words for a reader.
struct RegistryStore {
  std::string file;   // empty where the system keeps the registry itself
  std::string fault;  // why the file cannot be used ("line 7: ..."), empty when it can
  std::string owner;  // whose the file is ("root", "user 1000 (bob)"), empty when it is missing
  std::string passedOver;  // why a place the environment named was not used, empty when none was
};

// What a registry call returns when it fails, with the numbers Windows gives them.
const int32_t ERROR_CODE_FILE_NOT_FOUND = 2;
const int32_t ERROR_CODE_ACCESS_DENIED = 5;
const int32_t ERROR_CODE_INVALID_HANDLE = 6;
const int32_t ERROR_CODE_NOT_ENOUGH_MEMORY = 8;
const int32_t ERROR_CODE_INVALID_DATA = 13;  // a name the registry files cannot hold
const int32_t ERROR_CODE_DISK_FULL = 112;
const int32_t ERROR_CODE_MORE_DATA = 234;
const int32_t ERROR_CODE_NOACCESS = 998;  // no buffer where bytes were promised
const int32_t ERROR_CODE_BADDB = 1009;    // the registry file does not parse
const int32_t ERROR_CODE_REGISTRY_IO_FAILED = 1016;
const int32_t ERROR_CODE_TIMEOUT = 1460;  // waited as long as allowed

// Keys and values, as the programs use them. Every call returns 0 or a Windows error code, as the
// matching RegXxxA call does; names are narrow text and ignore the case of ASCII letters. A null or
// empty value name stands for the key's default value. A key path may name keys that do not exist
// yet only in createKey, which makes them all.
class Registry {
 public:
  using Key = void*;
  using Lock = void*;

  virtual ~Registry() = default;

  // Opens an existing key for reading, or with all access rights when `writable`.
  virtual int32_t openKey(RegistryRoot root, const char* path, bool writable, Key& key) = 0;

  // Opens the key with all access rights, making it (non-volatile, default security) when missing;
  // `created` tells which happened.
  virtual int32_t createKey(RegistryRoot root, const char* path, Key& key, bool& created) = 0;

  // With null `data`, only the type and the size are given. When `*size` is too small for the data,
  // the result is ERROR_CODE_MORE_DATA with the size needed in `*size`. The data comes back exactly
  // as it was stored: a text without its terminating NUL gets none added here.
  virtual int32_t queryValue(Key key, const char* name, uint32_t* type, void* data, uint32_t* size) = 0;

  virtual int32_t queryValueCount(Key key, uint32_t& count) = 0;

  // One value of a key opened for nothing else: what opening the key for reading, querying the
  // value and closing the key give, in one call (where the registry is a file, one read of it).
  // `keyOpened` tells a key that did not open from a value that could not be read.
  virtual int32_t getValue(RegistryRoot root, const char* path, const char* name, uint32_t* type, void* data,
                           uint32_t* size, bool& keyOpened);

  // getValue in either view, for the installation check, which reads what the browsers read.
  virtual int32_t getValueInView(RegistryView view, RegistryRoot root, const char* path, const char* name,
                                 uint32_t* type, void* data, uint32_t* size, bool& keyOpened);

  // The change is seen through the key at once; it may reach the disk only when the key is flushed
  // or closed, as Windows writes its registry back lazily. Where the registry is a file, a text
  // type's data without its terminating NUL gets one, as Windows' importer would give it one.
  virtual int32_t setValue(Key key, const char* name, uint32_t type, const void* data, uint32_t size) = 0;

  // Makes the key's changes lasting, as RegFlushKey does.
  virtual int32_t flushKey(Key key) = 0;

  // Writes back what is not written yet, as flushKey does, and lets the key go.
  virtual void closeKey(Key key) = 0;

  // Values are read and written one at a time, so a read, change and rewrite of several values is
  // only whole while no one else does the same. This lock, shared by every process of the user,
  // keeps such sequences on one key apart; the key itself need not exist yet. It is advisory: plain
  // calls do not wait for it. A holder is waited for at most `waitMs` milliseconds, then the result
  // is ERROR_CODE_TIMEOUT.
  virtual int32_t acquireUpdateLock(RegistryRoot root, const char* path, uint32_t waitMs, Lock& lock) = 0;
  virtual void releaseUpdateLock(Lock lock) = 0;

  // Where the root's values are kept, for the installation check.
  virtual RegistryStore store(RegistryRoot) { return RegistryStore(); }
};

template <>
Registry& Seam<Registry>::real();

inline Registry& registry() { return Seam<Registry>::get(); }

// The text value `name` (null: the default value) of a key in `view`, up to its first NUL: 0, or
// the registry's error code. A text longer than `limit` bytes reads as ERROR_CODE_MORE_DATA.
int32_t readRegistryText(RegistryView view, RegistryRoot root, const char* path, const char* name, uint32_t limit,
                         std::string& text);

}  // namespace platform
