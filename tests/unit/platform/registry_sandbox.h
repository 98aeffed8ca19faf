#pragma once
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace telvio_test {

#ifndef _WIN32
// Sets environment variables for one test and puts back what was there.
class ScopedVariables {
 public:
  ScopedVariables() = default;
  ~ScopedVariables() {
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
      if (it->second) {
        setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        unsetenv(it->first.c_str());
      }
    }
  }
  ScopedVariables(const ScopedVariables&) = delete;
  ScopedVariables& operator=(const ScopedVariables&) = delete;

  // A null `value` unsets the variable.
  void set(const char* name, const char* value) {
    const char* previous = std::getenv(name);
    m_saved.emplace_back(name, previous ? std::optional<std::string>(previous) : std::nullopt);
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  void set(const char* name, const std::string& value) { set(name, value.c_str()); }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};
#endif

// A registry of a test's own. On Linux: an empty registry folder, named by TELVIO_REGISTRY while
// the sandbox lives. Under Wine the build's prefix has one registry shared by every test running
// at once, so the test gets a key of its own below HKEY_CURRENT_USER instead, deleted afterwards.
// Either way keyPath() is a free key path under HKEY_CURRENT_USER.
class RegistrySandbox {
 public:
  RegistrySandbox() {
    static std::atomic<int> counter{0};
#ifdef _WIN32
    m_keyPath = "SOFTWARE\\TelvioTest\\" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
    RegDeleteTreeA(HKEY_CURRENT_USER, m_keyPath.c_str());
#else
    ++counter;
    std::string pattern = (std::filesystem::temp_directory_path() / "telvio-registry-XXXXXX").string();
    // Without a folder of its own the test would work on the user's real registry.
    if (!mkdtemp(pattern.data())) std::abort();
    m_folder = pattern;
    m_variables.set("TELVIO_REGISTRY", m_folder);
    m_keyPath = "SOFTWARE\\TelvioTest";
#endif
  }

  ~RegistrySandbox() {
#ifdef _WIN32
    // Its parent stays: deleted while another test's key is being made below it, that test's
    // call would fail with ERROR_KEY_DELETED.
    RegDeleteTreeA(HKEY_CURRENT_USER, m_keyPath.c_str());
#else
    std::error_code ignored;
    // A test may have left a folder read-only.
    std::filesystem::permissions(m_folder, std::filesystem::perms::owner_all, ignored);
    for (auto& entry : std::filesystem::recursive_directory_iterator(m_folder, ignored))
      if (entry.is_directory(ignored))
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(m_folder, ignored);
#endif
  }

  RegistrySandbox(const RegistrySandbox&) = delete;
  RegistrySandbox& operator=(const RegistrySandbox&) = delete;

  const std::string& keyPath() const { return m_keyPath; }

#ifndef _WIN32
  const std::string& folder() const { return m_folder; }
  std::string userFile() const { return m_folder + "/user.reg"; }
  std::string machineFile() const { return m_folder + "/machine.reg"; }
#endif

 private:
  std::string m_keyPath;
#ifndef _WIN32
  std::string m_folder;
  ScopedVariables m_variables;  // put back after the folder has gone
#endif
};

}  // namespace telvio_test
