#include "platform/files.h"

#include <windows.h>

#include <new>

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
};

}  // namespace

template <>
Files& Seam<Files>::real() {
  static Win32Files files;
  return files;
}

}  // namespace platform
