// Root's places: the POSIX half of platform/root_places.h.
#include "platform/root_places.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace platform {
namespace {

std::string ownerName(uid_t uid) {
  if (uid == 0) return "root";
  std::string name = "user " + std::to_string(uid);
  struct passwd entry;
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
    name += " (" + std::string(found->pw_name) + ")";
  return name;
}

std::string parentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

std::string cannotExamine(const std::string& path, int error) {
  return path + " cannot be examined (" + std::strerror(error) + ")";
}

// Who else than root may change the entry `status` tells of; `above` for a folder that holds what
// is judged.
std::string othersOf(const std::string& at, const struct stat& status, bool above, bool ownBitsCount) {
  if (status.st_uid != 0) return at + " belongs to " + ownerName(status.st_uid) + ", not root";
  if (!ownBitsCount) return std::string();
  if ((status.st_mode & (S_IWOTH | S_IWGRP)) == 0) return std::string();
  // In a sticky folder only an entry's owner may remove or rename it.
  if (above && S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX)) return std::string();
  if (status.st_mode & S_IWOTH) return "everyone may write " + at;
  return "group " + std::to_string(status.st_gid) + " may write " + at;
}

// The links on the way to `path`, which another user could point elsewhere at any time.
std::string othersLinks(const std::string& path) {
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string at = path.substr(0, slash);
    struct stat status;
    if (lstat(at.c_str(), &status) != 0) return std::string();
    if (S_ISLNK(status.st_mode) && status.st_uid != 0)
      return at + " is a link of " + ownerName(status.st_uid) + ", not root's";
    if (slash == std::string::npos) return std::string();
  }
}

}  // namespace

bool runsAsRoot() { return getuid() == 0 || geteuid() == 0; }

std::string othersWhoCouldChange(const std::string& path, RootUse use) {
  if (path.empty() || path[0] != '/') return "\"" + path + "\" is not an absolute path";
  std::string why = othersLinks(path);
  if (!why.empty()) return why;
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) {
    if (errno != ENOENT) return cannotExamine(path, errno);
    // Only whoever may write the nearest folder above it that exists could make it.
    return othersWhoCouldChange(parentOf(path), RootUse::Read);
  }
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
  if (resolved == nullptr) return cannotExamine(path, errno);
  bool above = false;
  for (std::string at = resolved.get();; at = parentOf(at)) {
    if (stat(at.c_str(), &status) != 0) return cannotExamine(at, errno);
    // What is neither a file nor a folder (a device, a named pipe) is never read or written as one.
    const bool ownBitsCount = above || S_ISDIR(status.st_mode) || (use == RootUse::Read && S_ISREG(status.st_mode));
    why = othersOf(at, status, above, ownBitsCount);
    if (!why.empty() || at == "/") return why;
    above = true;
  }
}

std::string ownerOfFile(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 ? ownerName(status.st_uid) : std::string();
}

std::string refusalForRoot(const char* name, const std::string& path, const char* what, RootUse use) {
  if (!runsAsRoot()) return std::string();
  const std::string why = othersWhoCouldChange(path, use);
  if (why.empty()) return std::string();
  return std::string(name) + " names " + path + ", " + what + ", but " + why + ": as root it is not used";
}

}  // namespace platform
