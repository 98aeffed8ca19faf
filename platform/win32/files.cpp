#include "platform/files.h"

#include <windows.h>

#include <new>
#include <string>

#include "platform/code_page.h"

namespace platform {
namespace {

class Handle {
 public:
  explicit Handle(HANDLE handle) : m_handle(handle) {}
  ~Handle() {
    if (m_handle != INVALID_HANDLE_VALUE) CloseHandle(m_handle);
  }
  HANDLE get() const { return m_handle; }

 private:
  HANDLE m_handle;
};

// Narrow text in the ANSI code page as wide text, the conversion the ANSI calls make; false when
// it does not convert.
bool wideOf(const std::string& narrow, std::basic_string<UTL_WChar>& wide) {
  wide.clear();
  if (narrow.empty()) return true;
  uint32_t error = 0;
  const uint32_t length = static_cast<uint32_t>(narrow.size());
  uint32_t units = codePage().narrowToWide(narrow.data(), length, nullptr, 0, error);
  if (units == 0) return false;
  wide.assign(units, 0);
  return codePage().narrowToWide(narrow.data(), length, &wide[0], units, error) == units;
}

class Win32Files : public Files {
 public:
  bool readSmallFile(const UTL_WChar* path, uint32_t limit, std::string& content) override {
    try {
      // A folder does not open without FILE_FLAG_BACKUP_SEMANTICS; pipes and devices do, so the
      // type is checked once it is open.
      Handle file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
      LARGE_INTEGER size;
      if (file.get() == INVALID_HANDLE_VALUE || GetFileType(file.get()) != FILE_TYPE_DISK ||
          !GetFileSizeEx(file.get(), &size) || size.QuadPart < 0 || static_cast<uint64_t>(size.QuadPart) > limit) {
        return false;
      }
      content.assign(static_cast<size_t>(size.QuadPart), '\0');
      size_t done = 0;
      while (done < content.size()) {
        DWORD read = 0;
        if (!ReadFile(file.get(), &content[done], static_cast<DWORD>(content.size() - done), &read, nullptr) ||
            read == 0) {
          return false;
        }
        done += read;
      }
      return true;
    } catch (const std::bad_alloc&) {
      return false;
    }
  }

  bool readSmallFileNarrow(const char* path, uint32_t limit, std::string& content) override {
    try {
      std::basic_string<UTL_WChar> wide;
      return wideOf(path, wide) && readSmallFile(wide.c_str(), limit, content);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }

  PathKind pathKind(const char* path) override {
    DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::Missing;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return PathKind::Folder;
    return attributes & FILE_ATTRIBUTE_DEVICE ? PathKind::Other : PathKind::File;
  }

  // Up to the first NUL, as the ANSI calls take a path.
  std::string systemPathOf(const std::basic_string<UTL_WChar>& path) override {
    std::basic_string<UTL_WChar> upToNul(path.c_str());
    if (upToNul.empty()) return std::string();
    uint32_t error = 0;
    const uint32_t length = static_cast<uint32_t>(upToNul.size());
    uint32_t bytes = codePage().wideToNarrow(upToNul.data(), length, nullptr, 0, error);
    std::string narrow(bytes, '\0');
    if (bytes == 0 || codePage().wideToNarrow(upToNul.data(), length, &narrow[0], bytes, error) != bytes) {
      return std::string();
    }
    return narrow;
  }
};

}  // namespace

template <>
Files& Seam<Files>::real() {
  static Win32Files files;
  return files;
}

}  // namespace platform
