// Files: the Windows half of platform/files.h.
#include "platform/files.h"

#include <windows.h>

#include <new>
#include <string>

#include "platform/code_page.h"
#include "platform/win32/wide_text.h"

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
      std::wstring wide;
      return wideOf(path, wide) && readSmallFile(wide.c_str(), limit, content);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }

  PathKind pathKind(const char* path) override {
    std::wstring wide;
    if (!wideOf(path, wide)) return PathKind::Missing;
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::Missing;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return PathKind::Folder;
    return attributes & FILE_ATTRIBUTE_DEVICE ? PathKind::Other : PathKind::File;
  }

  // Up to the first NUL, as the system takes a path; empty when it holds a lone surrogate.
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
