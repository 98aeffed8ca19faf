// The registry's hives, from TELVIO_REGISTRY, /etc/telvio and the user's configuration folder.
#include "platform/posix/registry/hives.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <set>
#include <vector>

#include "platform/root_places.h"

namespace platform {
namespace {

// Works out, from the environment as it stands at each call, where a registry root is stored and
// which modes its new files and folders get. hiveOf asks registryFolderRefusal before it takes the
// folder the variable names; a refusal is reported and the choice falls through to the machine
// folder or the user's own. The registry files are neither opened nor made here, and the only
// state kept between calls is the set of folders already reported.
const char* const REGISTRY_FOLDER_VARIABLE = "TELVIO_REGISTRY";
const char* const MACHINE_FOLDER = "/etc/telvio";

std::string homeFolder() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  struct passwd entry;
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  // getpwuid_r returns 0 with `found` null for a user without an entry, so both are tested. pw_dir
  // points into `buffer`, and the returned string copies it before the buffer goes.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return std::string();
}

void reportRefusal(const std::string& folder, const std::string& refusal) {
  static std::mutex mutex;
  static std::set<std::string> reported;
  {
    // The lock covers the set alone and is released before the write, so a blocked standard error
    // does not hold up other threads here.
    std::lock_guard<std::mutex> lock(mutex);
    if (!reported.insert(folder).second) return;
  }
  const std::string line = refusal + "\n";
  ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
}

}  // namespace

std::string registryFolderRefusal() {
  const char* folder = std::getenv(REGISTRY_FOLDER_VARIABLE);
  if (!folder || !*folder || !runsAsRoot()) return std::string();
  const std::string what = "the folder of the registry files";
  std::string refusal = refusalForRoot(REGISTRY_FOLDER_VARIABLE, folder, what.c_str(), RootUse::Read);
  if (refusal.empty()) {
    const std::string file = std::string(folder) + "/machine.reg";
    const std::string why = othersWhoCouldChange(file, RootUse::Read);
    if (!why.empty())
      refusal = std::string(REGISTRY_FOLDER_VARIABLE) + " names " + folder + ", " + what + ", but " + why +
                ": as root it is not used";
  }
  if (refusal.empty()) return refusal;
  return refusal + "; the machine-wide values are read from " + MACHINE_FOLDER +
         " and the user's from the home folder instead.";
}

Hive hiveOf(RegistryRoot root) {
  const bool machine = root == RegistryRoot::LocalMachine;
  Hive hive{std::string(), machine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER", std::string(),
            mode_t(machine ? 0644 : 0600), mode_t(machine ? 0755 : 0700)};
  const std::string name = machine ? "machine.reg" : "user.reg";
  const char* folder = std::getenv(REGISTRY_FOLDER_VARIABLE);
  if (folder && *folder) {
    const std::string refusal = registryFolderRefusal();
    if (!refusal.empty()) {
      reportRefusal(folder, refusal);
      // From here on the variable counts as unset, for either root.
      folder = nullptr;
    }
  }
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
      // Without this test a missing home would give /.config/telvio/user.reg, at the top of the
      // file system.
      if (!hive.ownerFolder.empty()) hive.file = hive.ownerFolder + "/.config/telvio/" + name;
    }
  }
  return hive;
}

// "/etc/telvio/machine.reg" gives "/etc/telvio", "/machine.reg" gives "/" and "machine.reg" gives
// ".". Repeated calls thus end at "/" or ".", where OwnerRights stops its climb.
std::string folderOf(const std::string& file) {
  const size_t slash = file.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : file.substr(0, slash);
}

}  // namespace platform
