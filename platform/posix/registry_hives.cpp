#include "platform/posix/registry_hives.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace platform {
namespace {

const char* const REGISTRY_FOLDER_VARIABLE = "TELVIO_REGISTRY";
const char* const MACHINE_FOLDER = "/etc/telvio";

std::string homeFolder() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  struct passwd entry;
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return std::string();
}

}  // namespace

Hive hiveOf(RegistryRoot root) {
  const bool machine = root == RegistryRoot::LocalMachine;
  Hive hive{std::string(), machine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER", std::string(),
            mode_t(machine ? 0644 : 0600), mode_t(machine ? 0755 : 0700)};
  const std::string name = machine ? "machine.reg" : "user.reg";
  const char* folder = std::getenv(REGISTRY_FOLDER_VARIABLE);
  if (folder && *folder) {
    hive.ownerFolder = folder;
    hive.file = hive.ownerFolder + "/" + name;
  } else if (machine) {
    hive.ownerFolder = MACHINE_FOLDER;
    hive.file = hive.ownerFolder + "/" + name;
  } else {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/') {
      hive.ownerFolder = config;
      hive.file = hive.ownerFolder + "/telvio/" + name;
    } else {
      hive.ownerFolder = homeFolder();
      if (!hive.ownerFolder.empty()) hive.file = hive.ownerFolder + "/.config/telvio/" + name;
    }
  }
  return hive;
}

std::string folderOf(const std::string& file) {
  const size_t slash = file.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : file.substr(0, slash);
}

}  // namespace platform
