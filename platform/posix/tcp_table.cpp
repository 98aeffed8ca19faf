#include "platform/posix/tcp_table.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace platform {

namespace {

// The owner of the TCP connection from `local` to `remote` (addresses in hexadecimal, in the
// kernel's byte order).
bool connectionOwner(std::FILE* table, const sockaddr_in& local, const sockaddr_in& remote, uid_t& owner,
                     unsigned long& inode) {
  char line[512];
  bool found = false;
  std::fgets(line, sizeof line, table);  // the heading
  while (!found && std::fgets(line, sizeof line, table) != nullptr) {
    unsigned localAddress, localPort, remoteAddress, remotePort, state, uid;
    unsigned long queues[2], timer[2];
    unsigned retransmits;
    unsigned long node = 0;
    if (std::sscanf(line, " %*d: %8X:%4X %8X:%4X %2X %lX:%lX %lX:%lX %X %u %*d %lu", &localAddress, &localPort,
                    &remoteAddress, &remotePort, &state, &queues[0], &queues[1], &timer[0], &timer[1],
                    &retransmits, &uid, &node) < 11) {
      continue;
    }
    if (localAddress == local.sin_addr.s_addr && localPort == ntohs(local.sin_port) &&
        remoteAddress == remote.sin_addr.s_addr && remotePort == ntohs(remote.sin_port)) {
      owner = static_cast<uid_t>(uid);
      inode = node;
      found = true;
    }
  }
  return found;
}

// The process holding the socket with this inode, found among the open files of every process we
// may look into (all of them for an administrator); 0 when none is found.
uint32_t socketHolder(unsigned long inode) {
  if (inode == 0) return 0;
  const std::string wanted = "socket:[" + std::to_string(inode) + "]";
  DIR* processes = opendir("/proc");
  if (processes == nullptr) return 0;
  uint32_t holder = 0;
  while (holder == 0) {
    dirent* process = readdir(processes);
    if (process == nullptr) break;
    char* end = nullptr;
    unsigned long pid = std::strtoul(process->d_name, &end, 10);
    if (*end != '\0' || pid == 0) continue;
    const std::string folder = std::string("/proc/") + process->d_name + "/fd";
    DIR* files = opendir(folder.c_str());
    if (files == nullptr) continue;  // not ours to look into, or ended
    while (dirent* file = readdir(files)) {
      char target[64];
      ssize_t length = readlink((folder + "/" + file->d_name).c_str(), target, sizeof target - 1);
      if (length > 0 && wanted.compare(0, std::string::npos, target, static_cast<size_t>(length)) == 0) {
        holder = static_cast<uint32_t>(pid);
        break;
      }
    }
    closedir(files);
  }
  closedir(processes);
  return holder;
}

}  // namespace

Sockets::Peer peerFromTcpTable(std::FILE* table, const sockaddr_in& peer, const sockaddr_in& own, uid_t ownUser) {
  Sockets::Peer result;
  uid_t owner = 0;
  unsigned long inode = 0;
  if (table == nullptr || !connectionOwner(table, peer, own, owner, inode)) return result;
  result.owner = owner == ownUser ? Sockets::Peer::SAME_USER : Sockets::Peer::OTHER_USER;
  // The table names the user; which of its processes holds the socket is worth the search only
  // for a connection about to be refused, for the log.
  if (result.owner == Sockets::Peer::OTHER_USER) result.processId = socketHolder(inode);
  return result;
}

Sockets::Peer peerOfConnection(int connection, std::FILE* table, uid_t ownUser) {
  sockaddr_in local = {}, remote = {};
  socklen_t localSize = sizeof local, remoteSize = sizeof remote;
  if (getsockname(connection, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
      getpeername(connection, reinterpret_cast<sockaddr*>(&remote), &remoteSize) != 0 ||
      local.sin_family != AF_INET) {
    return Sockets::Peer();
  }
  return peerFromTcpTable(table, remote, local, ownUser);
}

}  // namespace platform
