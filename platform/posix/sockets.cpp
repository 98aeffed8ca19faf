#include "platform/sockets.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace platform {
namespace {

// Socket errors read as their Windows Sockets counterparts.
int windowsSocketError(int error) {
  switch (error) {
    case EADDRINUSE: return SOCKET_ERROR_ADDRESS_IN_USE;
    case EADDRNOTAVAIL: return 10049;
    case ECONNRESET: return 10054;
    case ECONNABORTED: return 10053;
    case ENOTCONN: return 10057;
    case EACCES: return 10013;
    case EINVAL: return 10022;
    case EMFILE: return 10024;
    case EPIPE: return 10058;
    case ENOTSOCK:
    case EBADF: return 10038;
    default: return error;
  }
}

// Lookup failures read as the codes Windows Sockets gives them.
int windowsLookupError(int code) {
  switch (code) {
    case EAI_AGAIN: return 11002;       // WSATRY_AGAIN
    case EAI_BADFLAGS: return 10022;    // WSAEINVAL
    case EAI_FAIL: return 11003;        // WSANO_RECOVERY
    case EAI_FAMILY: return 10047;      // WSAEAFNOSUPPORT
    case EAI_MEMORY: return 8;          // WSA_NOT_ENOUGH_MEMORY
    case EAI_NONAME: return 11001;      // WSAHOST_NOT_FOUND
    case EAI_SERVICE: return SOCKET_ERROR_SERVICE_NOT_FOUND;
    case EAI_SOCKTYPE: return 10044;    // WSAESOCKTNOSUPPORT
    case EAI_SYSTEM: return windowsSocketError(errno);
    default: return code;
  }
}

// The owner of the TCP connection from `local` to `remote`, as the kernel lists it in
// /proc/net/tcp (addresses in hexadecimal, in the kernel's byte order).
bool connectionOwner(const sockaddr_in& local, const sockaddr_in& remote, uid_t& owner, unsigned long& inode) {
  FILE* table = std::fopen("/proc/net/tcp", "re");
  if (table == nullptr) return false;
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
  std::fclose(table);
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

class PosixSockets : public Sockets {
 public:
  // There is no library to start here.
  int startup() override { return 0; }
  void cleanup() override {}

  int resolveLoopback(const char* service, Address& address) override {
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    if (isNumberBeyondPorts(service)) return SOCKET_ERROR_SERVICE_NOT_FOUND;
    addrinfo* found = nullptr;
    int code = getaddrinfo(nullptr, service, &hints, &found);
    if (code != 0) return windowsLookupError(code);
    address.family = found->ai_family;
    address.type = found->ai_socktype;
    address.protocol = found->ai_protocol;
    address.size = static_cast<uint32_t>(found->ai_addrlen);
    std::memcpy(address.bytes, found->ai_addr, found->ai_addrlen);
    freeaddrinfo(found);
    return 0;
  }

  Socket open(const Address& address) override {
    // Never inherited by the programs the launcher starts.
    int socket = ::socket(address.family, address.type | SOCK_CLOEXEC, address.protocol);
    return save(socket < 0 ? INVALID : socket);
  }

  bool bind(Socket socket, const Address& address) override {
    return save(::bind(static_cast<int>(socket), reinterpret_cast<const sockaddr*>(address.bytes), address.size) == 0);
  }

  int boundPort(Socket socket) override {
    sockaddr_in address = {};
    socklen_t size = sizeof address;
    if (getsockname(static_cast<int>(socket), reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        address.sin_family != AF_INET) {
      return 0;
    }
    return ntohs(address.sin_port);
  }

  bool listen(Socket socket) override { return save(::listen(static_cast<int>(socket), SOMAXCONN) == 0); }

  Socket accept(Socket socket) override {
    int connection;
    do {
      connection = ::accept4(static_cast<int>(socket), nullptr, nullptr, SOCK_CLOEXEC);
    } while (connection < 0 && errno == EINTR);
    return save(connection < 0 ? INVALID : connection);
  }

  int receive(Socket socket, char* buffer, int size) override {
    ssize_t received;
    do {
      received = ::recv(static_cast<int>(socket), buffer, static_cast<size_t>(size), 0);
    } while (received < 0 && errno == EINTR);
    return static_cast<int>(save(received));
  }

  int send(Socket socket, const char* data, int size) override {
    ssize_t sent;
    do {
      sent = ::send(static_cast<int>(socket), data, static_cast<size_t>(size), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return static_cast<int>(save(sent));
  }

  bool shutdownSending(Socket socket) override { return save(::shutdown(static_cast<int>(socket), SHUT_WR) == 0); }

  void close(Socket socket) override { ::close(static_cast<int>(socket)); }

  int lastSocketError() override { return m_lastError; }
  void setLastSocketError(int code) override { m_lastError = code; }

  Peer peerOf(Socket connection) override {
    Peer peer;
    sockaddr_in local = {}, remote = {};
    socklen_t localSize = sizeof local, remoteSize = sizeof remote;
    uid_t owner = 0;
    unsigned long inode = 0;
    if (getsockname(static_cast<int>(connection), reinterpret_cast<sockaddr*>(&local), &localSize) == 0 &&
        getpeername(static_cast<int>(connection), reinterpret_cast<sockaddr*>(&remote), &remoteSize) == 0 &&
        local.sin_family == AF_INET && connectionOwner(remote, local, owner, inode)) {
      peer.owner = owner == geteuid() ? Peer::SAME_USER : Peer::OTHER_USER;
      // The table names the user; which of its processes holds the socket is worth the search
      // only for a connection about to be refused, for the log.
      if (peer.owner == Peer::OTHER_USER) peer.processId = socketHolder(inode);
    }
    return peer;
  }

 private:
  // Keeps the reason of a failed call for lastSocketError().
  template <class Result>
  Result save(Result result) {
    if (result < 0) m_lastError = windowsSocketError(errno);
    return result;
  }
  bool save(bool success) {
    if (!success) m_lastError = windowsSocketError(errno);
    return success;
  }

  int m_lastError = 0;
};

}  // namespace

template <>
Sockets& Seam<Sockets>::real() {
  static PosixSockets sockets;
  return sockets;
}

}  // namespace platform
