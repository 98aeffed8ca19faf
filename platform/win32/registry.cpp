// Registry: the Windows half of platform/registry.h.
#include "platform/registry.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/ascii_case.h"
#include "platform/win32/wide_text.h"

namespace platform {
namespace {

HKEY rootKey(RegistryRoot root) { return root == RegistryRoot::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

HKEY handle(Registry::Key key) { return static_cast<HKEY>(key); }

// The product and its installer are 32-bit, so its keys live in the 32-bit view of the registry;
// a 64-bit build asks for that view too and sees the same values.
const REGSAM VIEW = KEY_WOW64_32KEY;

bool isTextType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// A key path or value name for the wide calls; a null name stays null (the key's default value).
struct WideName {
  explicit WideName(const char* narrow) : given(narrow != nullptr), ok(wideOf(narrow, text)) {}
  const wchar_t* get() const { return given ? text.c_str() : nullptr; }
  bool given;
  std::wstring text;
  bool ok;
};

// Mutex names are limited in length and may not hold further backslashes, so the key is known by a
// hash of its case-folded path.
void updateLockName(RegistryRoot root, const char* path, char (&name)[64]) {
  uint64_t hash = 14695981039346656037ull;
  auto mix = [&hash](unsigned char byte) {
    hash ^= byte;
    hash *= 1099511628211ull;
  };
  mix(root == RegistryRoot::LocalMachine ? 'M' : 'U');
  for (const char* p = path ? path : ""; *p; ++p) mix(static_cast<unsigned char>(base::asciiLower(*p)));
  std::snprintf(name, sizeof name, "Local\\TelvioRegistryUpdate-%016llx", static_cast<unsigned long long>(hash));
}

class Win32Registry : public Registry {
 public:
  int32_t openKey(RegistryRoot root, const char* path, bool writable, Key& key) override {
    HKEY opened = nullptr;
    key = nullptr;
    WideName widePath(path);
    if (!widePath.ok) return ERROR_NO_UNICODE_TRANSLATION;
    LONG result =
        RegOpenKeyExW(rootKey(root), widePath.get(), 0, (writable ? KEY_ALL_ACCESS : KEY_READ) | VIEW, &opened);
    key = result == ERROR_SUCCESS ? opened : nullptr;
    return result;
  }

  // The browsers' keys may lie in either view.
  int32_t getValueInView(RegistryView view, RegistryRoot root, const char* path, const char* name, uint32_t* type,
                         void* data, uint32_t* size, bool& keyOpened) override {
    HKEY opened = nullptr;
    keyOpened = false;
    WideName widePath(path);
    if (!widePath.ok) return ERROR_NO_UNICODE_TRANSLATION;
    LONG result = RegOpenKeyExW(rootKey(root), widePath.get(), 0,
                                KEY_READ | (view == RegistryView::Bits32 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY), &opened);
    keyOpened = result == ERROR_SUCCESS;
    if (!keyOpened) return result;
    result = queryValue(opened, name, type, data, size);
    RegCloseKey(opened);
    return result;
  }

  int32_t createKey(RegistryRoot root, const char* path, Key& key, bool& created) override {
    HKEY opened = nullptr;
    DWORD disposition = 0;
    key = nullptr;
    created = false;
    WideName widePath(path);
    if (!widePath.ok) return ERROR_NO_UNICODE_TRANSLATION;
    LONG result = RegCreateKeyExW(rootKey(root), widePath.get(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_ALL_ACCESS | VIEW, nullptr, &opened, &disposition);
    key = result == ERROR_SUCCESS ? opened : nullptr;
    created = result == ERROR_SUCCESS && disposition == REG_CREATED_NEW_KEY;
    return result;
  }

  // As the ANSI call answers, with the text types' data as narrow text: read wide, then converted.
  int32_t queryValue(Key key, const char* name, uint32_t* type, void* data, uint32_t* size) override {
    WideName wideName(name);
    if (!wideName.ok) return ERROR_NO_UNICODE_TRANSLATION;
    DWORD valueType = 0;
    DWORD wideSize = 0;
    LONG result = RegQueryValueExW(handle(key), wideName.get(), nullptr, &valueType, nullptr, &wideSize);
    std::vector<BYTE> raw;
    // The value may grow between the calls; then it is read again at its new size, a few times.
    for (int attempt = 0; attempt < 4 && (result == ERROR_SUCCESS || result == ERROR_MORE_DATA); ++attempt) {
      raw.assign(wideSize + 1, 0);
      DWORD got = wideSize;
      result = RegQueryValueExW(handle(key), wideName.get(), nullptr, &valueType, raw.data(), &got);
      if (result == ERROR_SUCCESS) {
        raw.resize(got);
        break;
      }
      if (result == ERROR_MORE_DATA) wideSize = got;
    }
    if (result != ERROR_SUCCESS) return result;
    std::string narrow;
    if (isTextType(valueType)) {
      std::wstring units(raw.size() / sizeof(wchar_t), L'\0');
      if (!units.empty()) std::memcpy(&units[0], raw.data(), units.size() * sizeof(wchar_t));
      if (!narrowOf(units.data(), units.size(), narrow)) return ERROR_NO_UNICODE_TRANSLATION;
    } else {
      narrow.assign(raw.begin(), raw.end());
    }
    if (type) *type = valueType;
    if (!size) return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    const uint32_t room = *size;
    *size = static_cast<uint32_t>(narrow.size());
    if (data == nullptr) return ERROR_SUCCESS;
    if (narrow.size() > room) return ERROR_MORE_DATA;
    if (!narrow.empty()) std::memcpy(data, narrow.data(), narrow.size());
    return ERROR_SUCCESS;
  }

  int32_t queryValueCount(Key key, uint32_t& count) override {
    DWORD values = 0;
    LONG result = RegQueryInfoKeyW(handle(key), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                                   nullptr, nullptr, nullptr);
    count = result == ERROR_SUCCESS ? values : 0;
    return result;
  }

  int32_t setValue(Key key, const char* name, uint32_t type, const void* data, uint32_t size) override {
    WideName wideName(name);
    if (!wideName.ok) return ERROR_NO_UNICODE_TRANSLATION;
    if (!isTextType(type))
      return RegSetValueExW(handle(key), wideName.get(), 0, type, static_cast<const BYTE*>(data), size);
    std::wstring text;
    if (!wideOf(static_cast<const char*>(data), size, text)) return ERROR_NO_UNICODE_TRANSLATION;
    // The call counts a NUL that follows the data as the text's own; the registry is to hold what
    // the caller gave, so no NUL follows it.
    const DWORD bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    text.push_back(L'!');
    return RegSetValueExW(handle(key), wideName.get(), 0, type, reinterpret_cast<const BYTE*>(text.data()), bytes);
  }

  int32_t flushKey(Key key) override { return RegFlushKey(handle(key)); }

  void closeKey(Key key) override {
    if (key) RegCloseKey(handle(key));
  }

  int32_t acquireUpdateLock(RegistryRoot root, const char* path, uint32_t waitMs, Lock& lock) override {
    lock = nullptr;
    char name[64];
    updateLockName(root, path, name);
    HANDLE mutex = CreateMutexA(nullptr, FALSE, name);
    if (!mutex) return static_cast<int32_t>(GetLastError());
    // An owner that died while holding it leaves the mutex abandoned; whatever it wrote is whole
    // value by value, so the next owner carries on.
    DWORD waited = WaitForSingleObject(mutex, waitMs);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
      DWORD error = waited == WAIT_TIMEOUT ? static_cast<DWORD>(ERROR_CODE_TIMEOUT) : GetLastError();
      CloseHandle(mutex);
      return static_cast<int32_t>(error ? error : ERROR_CODE_ACCESS_DENIED);
    }
    lock = mutex;
    return 0;
  }

  void releaseUpdateLock(Lock lock) override {
    if (!lock) return;
    ReleaseMutex(static_cast<HANDLE>(lock));
    CloseHandle(static_cast<HANDLE>(lock));
  }
};

}  // namespace

template <>
Registry& Seam<Registry>::real() {
  static Win32Registry registry;
  return registry;
}

}  // namespace platform
