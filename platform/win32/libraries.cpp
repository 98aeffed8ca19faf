// Libraries: the Windows half of platform/libraries.h.
#include "platform/libraries.h"

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/wide_text.h"

namespace platform {
namespace {

// The system's text for an error code, without its closing line end.
std::string errorText(DWORD code) {
  wchar_t buffer[512] = {};
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buffer,
                                sizeof buffer / sizeof buffer[0], nullptr);
  std::string text;
  if (!narrowOf(buffer, length, text)) text.clear();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return "error " + std::to_string(code) + (text.empty() ? "" : ": " + text);
}

// This build's processor, as an image's header names it.
const WORD OWN_MACHINE = sizeof(void*) == 8 ? IMAGE_FILE_MACHINE_AMD64 : IMAGE_FILE_MACHINE_I386;

// The names an image mapped by the system at `base` exports, read from its headers. False when
// they do not hold together.
template <class NtHeaders>
bool exportedNames(const BYTE* base, const NtHeaders* headers, std::vector<std::string>& names) {
  if (headers->OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_EXPORT) return true;
  const IMAGE_DATA_DIRECTORY& directory = headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  if (directory.VirtualAddress == 0 || directory.Size < sizeof(IMAGE_EXPORT_DIRECTORY)) return true;
  const DWORD imageSize = headers->OptionalHeader.SizeOfImage;
  if (directory.VirtualAddress > imageSize - sizeof(IMAGE_EXPORT_DIRECTORY)) return false;
  const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + directory.VirtualAddress);
  if (exports->AddressOfNames > imageSize || exports->NumberOfNames > (imageSize - exports->AddressOfNames) / 4) {
    return false;
  }
  const auto* nameAddresses = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
  for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
    if (nameAddresses[i] >= imageSize) return false;
    const char* name = reinterpret_cast<const char*>(base + nameAddresses[i]);
    names.emplace_back(name, strnlen(name, imageSize - nameAddresses[i]));
  }
  return true;
}

class Win32Libraries : public Libraries {
 public:
  bool loadAndKeep(const char* name) override {
    // The default search order takes the current folder too, where anyone could plant a library
    // of the same name. The handle is dropped: the library is never freed.
    std::wstring wideName;
    return wideOf(name, wideName) &&
           LoadLibraryExW(wideName.c_str(), nullptr,
                          LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32) != nullptr;
  }

  // Mapped as data, an image runs nothing: no initialisation, not even its dependencies'.
  LibraryProbe probe(const char* folder, const char* name, const char* marker) override {
    LibraryProbe found;
    found.path = std::string(folder) + name;
    std::wstring widePath;
    HMODULE mapped =
        wideOf(found.path.c_str(), widePath)
            ? LoadLibraryExW(widePath.c_str(), nullptr, LOAD_LIBRARY_AS_IMAGE_RESOURCE | LOAD_LIBRARY_AS_DATAFILE)
            : nullptr;
    if (mapped == nullptr && widePath.empty()) SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    if (mapped == nullptr) {
      found.error = errorText(GetLastError());
      return found;
    }
    // The low bits of a module mapped as data mark it so; the image starts at the rest.
    const BYTE* base = reinterpret_cast<const BYTE*>(reinterpret_cast<ULONG_PTR>(mapped) & ~ULONG_PTR{3});
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    std::vector<std::string> names;
    bool image = dos->e_magic == IMAGE_DOS_SIGNATURE && headers->Signature == IMAGE_NT_SIGNATURE &&
                 (headers->FileHeader.Characteristics & IMAGE_FILE_DLL) != 0;
    if (image && headers->OptionalHeader.Magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
      image = exportedNames(base, reinterpret_cast<const IMAGE_NT_HEADERS64*>(headers), names);
    } else if (image) {
      image = exportedNames(base, headers, names);
    }
    if (!image) {
      found.error = "it is not a library";
    } else if (headers->FileHeader.Machine != OWN_MACHINE) {
      found.error = "it is built for another processor than this program";
    } else {
      found.loaded = true;
      for (const std::string& exported : names) found.hasMarker = found.hasMarker || exported == marker;
    }
    FreeLibrary(mapped);
    return found;
  }
};

}  // namespace

template <>
Libraries& Seam<Libraries>::real() {
  static Win32Libraries libraries;
  return libraries;
}

}  // namespace platform
