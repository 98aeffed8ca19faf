#include "platform/libraries.h"

#include <dlfcn.h>
#include <limits.h>
#include <strings.h>
#include <unistd.h>

#include <cstring>
#include <string>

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
};

}  // namespace

template <>
Libraries& Seam<Libraries>::real() {
  static PosixLibraries libraries;
  return libraries;
}

}  // namespace platform
