#include "platform/libraries.h"

#include <windows.h>

namespace platform {
namespace {

class Win32Libraries : public Libraries {
 public:
  bool loadAndKeep(const char* name) override {
    // The default search order takes the current folder too, where anyone could plant a library
    // of the same name. The handle is dropped: the library is never freed.
    return LoadLibraryExA(name, nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32) !=
           nullptr;
  }
};

}  // namespace

template <>
Libraries& Seam<Libraries>::real() {
  static Win32Libraries libraries;
  return libraries;
}

}  // namespace platform
