#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "platform/host_system.h"
#include "platform/libraries.h"
#include "tests/unit/connection/fake_files.h"
#include "tests/unit/launcher/launcher_fakes.h"

class FakeSystem : public platform::System {
 public:
  explicit FakeSystem(platform::HostSystem system) : system(system) {}
  platform::HostSystem host() override { return system; }
  platform::HostSystem system;
};

// The product's values as the launcher's fake keeps them, and the keys the browsers read on
// Windows, by "HKCU32:" or "HKLM64:" and path, each with its default value.
class FakeBrowserKeys : public launcher_test::FakeRegistry {
 public:
  int32_t getValueInView(platform::RegistryView view, platform::RegistryRoot root, const char* path, const char*,
                         uint32_t*, void* data, uint32_t* size, bool& keyOpened) override {
    std::string place = std::string(root == platform::RegistryRoot::LocalMachine ? "HKLM" : "HKCU") +
                        (view == platform::RegistryView::Bits32 ? "32:" : "64:") + path;
    auto failure = browserKeyErrors.find(place);
    if (failure != browserKeyErrors.end()) {
      keyOpened = true;
      return failure->second;
    }
    auto key = browserKeys.find(place);
    keyOpened = key != browserKeys.end();
    if (!keyOpened) return platform::ERROR_CODE_FILE_NOT_FOUND;
    const uint32_t needed = static_cast<uint32_t>(key->second.size() + 1);
    const bool fits = *size >= needed;
    if (fits) std::memcpy(data, key->second.c_str(), needed);
    *size = needed;
    return fits ? 0 : platform::ERROR_CODE_MORE_DATA;
  }
  std::map<std::string, std::string> browserKeys;
  std::map<std::string, int32_t> browserKeyErrors;  // keys whose default value reads as this error
};

// The library found beside the connection program; the check never loads one to keep.
class FakeLibraries : public platform::Libraries {
 public:
  bool loadAndKeep(const char* name) override {
    ADD_FAILURE() << "the check loaded " << name;
    return false;
  }
  platform::LibraryProbe probe(const char*, const char*, const char*) override { return library; }
  platform::LibraryProbe library;
};

// A machine as the check sees it, in place of the real one while this object lives.
class FakeMachine {
 public:
  explicit FakeMachine(platform::HostSystem system)
      : system(system), m_system(this->system), m_registry(registry), m_files(files), m_libraries(libraries) {}

  FakeSystem system;
  FakeBrowserKeys registry;
  FakeFiles files;
  FakeLibraries libraries;

 private:
  platform::ScopedFake<platform::System> m_system;
  platform::ScopedFake<platform::Registry> m_registry;
  platform::ScopedFake<platform::Files> m_files;
  platform::ScopedFake<platform::Libraries> m_libraries;
};
