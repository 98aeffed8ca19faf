#pragma once
#include <map>
#include <string>

#include "platform/inspection.h"
#include "product/json_reader.h"

// A machine's registry keys as the browsers read them, by "HKCU32:" or "HKLM64:" and path, its
// files, and the library found beside the connection program.
class FakeInspection : public platform::Inspection {
 public:
  explicit FakeInspection(platform::HostSystem system) : system(system) {}
  platform::HostSystem hostSystem() override { return system; }
  platform::PathKind pathKind(const char* path) override {
    auto kind = kinds.find(path);
    return kind == kinds.end() ? platform::PathKind::Missing : kind->second;
  }
  int32_t readRegistryText(platform::RegistryRoot root, platform::RegistryView view, const char* path, const char*,
                           uint32_t, std::string& text) override {
    std::string place = std::string(root == platform::RegistryRoot::LocalMachine ? "HKLM" : "HKCU") +
                        (view == platform::RegistryView::Bits32 ? "32:" : "64:") + path;
    auto key = keys.find(place);
    if (key == keys.end()) return platform::ERROR_CODE_FILE_NOT_FOUND;
    text = key->second;
    return 0;
  }
  bool readFile(const char* path, uint32_t, std::string& content) override {
    auto file = files.find(path);
    if (file == files.end()) return false;
    content = file->second;
    return true;
  }
  std::string pathFromUnicode(const std::basic_string<UTL_WChar>& path) override { return json::utf8(path); }
  platform::LibraryProbe probeLibrary(const char*, const char*, const char*) override { return library; }

  std::map<std::string, platform::PathKind> kinds;
  std::map<std::string, std::string> files;
  std::map<std::string, std::string> keys;
  platform::LibraryProbe library;
  platform::HostSystem system;
};
