#include "platform/registry.h"

#include <vector>

namespace platform {

int32_t Registry::getValue(RegistryRoot root, const char* path, const char* name, uint32_t* type, void* data,
                           uint32_t* size, bool& keyOpened) {
  Key key = nullptr;
  int32_t result = openKey(root, path, false, key);
  keyOpened = result == 0;
  if (!keyOpened) return result;
  result = queryValue(key, name, type, data, size);
  closeKey(key);
  return result;
}

// Where the registry keeps one view, it is both.
int32_t Registry::getValueInView(RegistryView, RegistryRoot root, const char* path, const char* name, uint32_t* type,
                                 void* data, uint32_t* size, bool& keyOpened) {
  return getValue(root, path, name, type, data, size, keyOpened);
}

int32_t readRegistryText(RegistryView view, RegistryRoot root, const char* path, const char* name, uint32_t limit,
                         std::string& text) {
  std::vector<char> buffer(size_t{limit} + 1, '\0');
  uint32_t size = limit;
  bool keyOpened = false;
  int32_t result = registry().getValueInView(view, root, path, name, nullptr, buffer.data(), &size, keyOpened);
  if (result == 0) text.assign(buffer.data());
  return result;
}

}  // namespace platform
