#pragma once
#include <sys/types.h>

#include <string>

#include "platform/registry.h"

namespace platform {

// Where a root's registry file is kept: the one place that knows it.
struct Hive {
  std::string file;      // empty when there is no place for it (no home folder)
  std::string rootName;  // "HKEY_LOCAL_MACHINE" or "HKEY_CURRENT_USER"
  // The folder whose owner the files belong to: root writes them with that owner's rights.
  std::string ownerFolder;
  mode_t fileMode;    // for files made new, the lock files among them
  mode_t folderMode;  // for folders made new
};

// HKEY_LOCAL_MACHINE in machine.reg, HKEY_CURRENT_USER in user.reg, both in the folder that
// TELVIO_REGISTRY names; else /etc/telvio/machine.reg and $XDG_CONFIG_HOME/telvio/user.reg, with
// ~/.config for a missing or relative XDG_CONFIG_HOME.
Hive hiveOf(RegistryRoot root);

std::string folderOf(const std::string& file);

}  // namespace platform
