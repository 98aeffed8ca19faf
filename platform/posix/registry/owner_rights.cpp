// Owner rights, by the thread's file-system identity (setfsuid, setfsgid).
#include "platform/posix/registry/owner_rights.h"

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/registry/hives.h"

namespace platform {

OwnerRights::OwnerRights(const std::string& folder) : m_user(geteuid()) {
  if (m_user != 0 || folder.empty()) return;
  std::string at = folder;
  struct stat status;
  while (stat(at.c_str(), &status) != 0) {
    if (at == "/" || at == ".") return;
    at = folderOf(at);
  }
  if (status.st_uid == 0) return;
  // Each call answers with the identity before it, so a call with -1, which changes nothing, tells
  // whether the change took.
  setfsgid(status.st_gid);
  setfsuid(status.st_uid);
  m_changed = true;
  m_user = status.st_uid;
  m_taken = static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))) == status.st_uid &&
            static_cast<gid_t>(setfsgid(static_cast<gid_t>(-1))) == status.st_gid;
}

OwnerRights::~OwnerRights() {
  if (!m_changed) return;
  setfsuid(0);
  setfsgid(getegid());
}

}  // namespace platform
