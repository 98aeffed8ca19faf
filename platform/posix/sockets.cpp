// Sockets: the POSIX half of platform/sockets.h.
#include "platform/sockets.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/posix/interrupted.h"
#include "platform/posix/socket_owner.h"

namespace platform {
namespace {

// Socket errors read as their Windows Sockets counterparts.
int windowsSocketError(int error) {
  switch (error) {
    case EADDRINUSE:
      return SOCKET_ERROR_ADDRESS_IN_USE;
    case EADDRNOTAVAIL:
      return 10049;
    case ECONNRESET:
      return 10054;
    case ECONNABORTED:
      return 10053;
    case ENOTCONN:
      return 10057;
    case EACCES:
      return 10013;
    case EINVAL:
      return 10022;
    case EMFILE:
      return 10024;
    case EPIPE:
      return 10058;
    case ENOTSOCK:
    case EBADF:
      return 10038;
    default:
      return error;
  }
}

// Lookup failures read as the codes Windows Sockets gives them.
int windowsLookupError(int code) {
  switch (code) {
    case EAI_AGAIN:
      return 11002;  // WSATRY_AGAIN
    case EAI_BADFLAGS:
      return 10022;  // WSAEINVAL
    case EAI_FAIL:
      return 11003;  // WSANO_RECOVERY
    case EAI_FAMILY:
      return 10047;  // WSAEAFNOSUPPORT
    case EAI_MEMORY:
      return 8;  // WSA_NOT_ENOUGH_MEMORY
    case EAI_NONAME:
      return 11001;  // WSAHOST_NOT_FOUND
    case EAI_SERVICE:
      return SOCKET_ERROR_SERVICE_NOT_FOUND;
    case EAI_SOCKTYPE:
      return 10044;  // WSAESOCKTNOSUPPORT
    case EAI_SYSTEM:
      return windowsSocketError(errno);
    default:
      return code;
  }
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
    const int connection =
        retryOnInterrupt([&] { return ::accept4(static_cast<int>(socket), nullptr, nullptr, SOCK_CLOEXEC); });
    return save(connection < 0 ? INVALID : connection);
  }

  int receive(Socket socket, char* buffer, int size) override {
    const ssize_t received =
        retryOnInterrupt([&] { return ::recv(static_cast<int>(socket), buffer, static_cast<size_t>(size), 0); });
    return static_cast<int>(save(received));
  }

  int send(Socket socket, const char* data, int size) override {
    const ssize_t sent = retryOnInterrupt(
        [&] { return ::send(static_cast<int>(socket), data, static_cast<size_t>(size), MSG_NOSIGNAL); });
    return static_cast<int>(save(sent));
  }

  bool shutdownSending(Socket socket) override { return save(::shutdown(static_cast<int>(socket), SHUT_WR) == 0); }

  void close(Socket socket) override { ::close(static_cast<int>(socket)); }

  int lastSocketError() override { return m_lastError; }
  void setLastSocketError(int code) override { m_lastError = code; }

  Peer peerOf(Socket connection) override { return peerOfConnection(static_cast<int>(connection), geteuid()); }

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
