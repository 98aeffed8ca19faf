#include "platform/inspection.h"

#include <dlfcn.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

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

class PosixInspection : public Inspection {
 public:
  HostSystem hostSystem() override { return HostSystem::Linux; }

  PathKind pathKind(const char* path) override {
    struct stat status;
    if (stat(withSlashes(path).c_str(), &status) != 0) return PathKind::Missing;
    if (S_ISREG(status.st_mode)) return PathKind::File;
    return S_ISDIR(status.st_mode) ? PathKind::Folder : PathKind::Other;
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
    void* library = dlopen(probe.path.c_str(), RTLD_NOW | RTLD_LOCAL);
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
