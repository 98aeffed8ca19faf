#include "platform/inspection.h"

#include <dlfcn.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "platform/posix/whole_file.h"
#include "base/unicode.h"

namespace platform {
namespace {

std::string withSlashes(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// "hollin.dll" is "libhollin.so" here.
std::string localName(const std::string& name) {
  std::string base = name;
  if (base.size() > 4 && strcasecmp(base.c_str() + base.size() - 4, ".dll") == 0) base.resize(base.size() - 4);
  return "lib" + base + ".so";
}

// Who else than root may change the file at `path` (its links resolved) or a folder above it, so
// replace what runs when it loads; empty when no one.
std::string othersWhoCanChange(const std::string& path) {
  for (std::string at = path;; at.resize(std::max<size_t>(at.rfind('/'), 1))) {
    struct stat status;
    if (stat(at.c_str(), &status) != 0) return at + " cannot be examined";
    if (status.st_uid != 0) return at + " belongs to user " + std::to_string(status.st_uid) + ", not root";
    if (status.st_mode & S_IWOTH) return "everyone may write " + at;
    if (status.st_mode & S_IWGRP) return "group " + std::to_string(status.st_gid) + " may write " + at;
    if (at == "/") return std::string();
  }
}

class PosixInspection : public Inspection {
 public:
  HostSystem hostSystem() override { return HostSystem::Linux; }

  PathKind pathKind(const char* path) override {
    struct stat status;
    if (stat(withSlashes(path).c_str(), &status) != 0) return PathKind::Missing;
    if (S_ISREG(status.st_mode)) return PathKind::File;
    return S_ISDIR(status.st_mode) ? PathKind::Folder : PathKind::Other;
  }

  bool readFile(const char* path, uint32_t limit, std::string& content) override {
    try {
      return readWholeFile(withSlashes(path).c_str(), limit, content) == 0;
    } catch (const std::bad_alloc&) {
      return false;
    }
  }

  // Browsers here hand the system a manifest's path as UTF-8, whatever the locale.
  std::string pathFromUnicode(const std::basic_string<UTL_WChar>& path) override {
    return base::utf8Of(path.data(), path.size());
  }

  // The registry files hold one view.
  int32_t readRegistryText(RegistryRoot root, RegistryView, const char* path, const char* name, uint32_t limit,
                           std::string& text) override {
    Registry::Key key = nullptr;
    int32_t result = registry().openKey(root, path, false, key);
    if (result != 0) return result;
    std::vector<char> buffer(size_t{limit} + 1, '\0');
    uint32_t size = limit;
    result = registry().queryValue(key, name, nullptr, buffer.data(), &size);
    registry().closeKey(key);
    if (result == 0) text.assign(buffer.data());
    return result;
  }

  LibraryProbe probeLibrary(const char* folder, const char* name, const char* marker) override {
    LibraryProbe probe;
    probe.path = withSlashes(folder) + localName(name);
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(probe.path.c_str(), nullptr), &std::free);
    if (resolved == nullptr) {
      probe.error = "it cannot be found";
      return probe;
    }
    // What is loaded is the file examined, not whatever the path leads to a moment later.
    probe.unsafe = othersWhoCanChange(resolved.get());
    if (!probe.unsafe.empty()) return probe;
    void* library = dlopen(resolved.get(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      const char* reason = dlerror();
      probe.error = reason ? reason : "unknown reason";
      return probe;
    }
    probe.loaded = true;
    probe.hasMarker = dlsym(library, marker) != nullptr;
    dlclose(library);
    return probe;
  }
};

}  // namespace

template <>
Inspection& Seam<Inspection>::real() {
  static PosixInspection inspection;
  return inspection;
}

}  // namespace platform
