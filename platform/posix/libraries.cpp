// Libraries: the POSIX half of platform/libraries.h.
#include "platform/libraries.h"

#include <dlfcn.h>
#include <limits.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/posix/folder_separator.h"

namespace platform {
namespace {

// The folder of the running program, with its final separator; empty when it cannot be told.
std::string programFolder() {
  char path[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return std::string();
  std::string program(path, static_cast<size_t>(length));
  size_t slash = program.rfind('/');
  return slash == std::string::npos ? std::string() : program.substr(0, slash + 1);
}

// "skin.dll" is "libskin.so" here.
std::string localName(const char* name) {
  std::string base = name;
  const char* suffix = ".dll";
  if (base.size() > 4 && strcasecmp(base.c_str() + base.size() - 4, suffix) == 0) base.resize(base.size() - 4);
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

class PosixLibraries : public Libraries {
 public:
  bool loadAndKeep(const char* name) override {
    std::string folder = programFolder();
    // A name without a slash would let dlopen search the library path, the current folder among
    // whatever it names; only the program's own folder is meant.
    if (folder.empty() || std::strchr(name, '/') != nullptr) return false;
    // Never closed: the library stays for the life of the process.
    return dlopen((folder + localName(name)).c_str(), RTLD_NOW | RTLD_LOCAL) != nullptr;
  }

  LibraryProbe probe(const char* folder, const char* name, const char* marker) override {
    LibraryProbe found;
    found.path = withSlashes(folder) + localName(name);
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(found.path.c_str(), nullptr), &std::free);
    if (resolved == nullptr) {
      found.error = "it cannot be found";
      return found;
    }
    // What is loaded is the file examined, not whatever the path leads to a moment later.
    found.unsafe = othersWhoCanChange(resolved.get());
    if (!found.unsafe.empty()) return found;
    void* library = dlopen(resolved.get(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      const char* reason = dlerror();
      found.error = reason ? reason : "unknown reason";
      return found;
    }
    found.loaded = true;
    found.hasMarker = dlsym(library, marker) != nullptr;
    dlclose(library);
    return found;
  }
};

}  // namespace

template <>
Libraries& Seam<Libraries>::real() {
  static PosixLibraries libraries;
  return libraries;
}

}  // namespace platform
