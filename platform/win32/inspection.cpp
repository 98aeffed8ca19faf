#include "platform/inspection.h"

#include <windows.h>

#include <vector>

namespace platform {
namespace {

// The system's text for an error code, without its closing line end.
std::string errorText(DWORD code) {
  char buffer[512] = {};
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buffer,
                                sizeof buffer, nullptr);
  std::string text(buffer, length);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return "error " + std::to_string(code) + (text.empty() ? "" : ": " + text);
}

class Win32Inspection : public Inspection {
 public:
  HostSystem hostSystem() override { return HostSystem::Windows; }

  PathKind pathKind(const char* path) override {
    DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::Missing;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return PathKind::Folder;
    return attributes & FILE_ATTRIBUTE_DEVICE ? PathKind::Other : PathKind::File;
  }

  int32_t readRegistryText(RegistryRoot root, RegistryView view, const char* path, const char* name, uint32_t limit,
                           std::string& text) override {
    HKEY key = nullptr;
    REGSAM viewFlag = view == RegistryView::Bits32 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
    LONG result = RegOpenKeyExA(root == RegistryRoot::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, path, 0,
                                KEY_READ | viewFlag, &key);
    if (result != ERROR_SUCCESS) return result;
    std::vector<char> buffer(size_t{limit} + 1, '\0');
    DWORD size = limit;
    result = RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer.data()), &size);
    RegCloseKey(key);
    if (result == ERROR_SUCCESS) text.assign(buffer.data());
    return result;
  }

  LibraryProbe probeLibrary(const char* folder, const char* name, const char* marker) override {
    LibraryProbe probe;
    probe.path = std::string(folder) + name;
    // Its own dependencies are looked for beside it, as when the program beside it loads it.
    HMODULE library = LoadLibraryExA(probe.path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (library == nullptr) {
      probe.error = errorText(GetLastError());
      return probe;
    }
    probe.loaded = true;
    probe.hasMarker = GetProcAddress(library, marker) != nullptr;
    FreeLibrary(library);
    return probe;
  }
};

}  // namespace

template <>
Inspection& Seam<Inspection>::real() {
  static Win32Inspection inspection;
  return inspection;
}

}  // namespace platform
