// The registry's hives: which file holds each root, and whose it is.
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
// ~/.config for a missing or relative XDG_CONFIG_HOME. A process of root takes no machine-wide
// values that another user could have written: for it TELVIO_REGISTRY counts only when its folder
// and its machine.reg are root's alone (see root_places.h), and is passed over otherwise, with a
// line on standard error that says why (once for each folder).
Hive hiveOf(RegistryRoot root);

// Why TELVIO_REGISTRY is passed over for this process, as that line says it; empty when it is not.
std::string registryFolderRefusal();

std::string folderOf(const std::string& file);

}  // namespace platform
