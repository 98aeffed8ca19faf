// Sockets: the Windows half of platform/sockets.h.
#include "platform/sockets.h"

#include "platform/connection_owners.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
// clang-format on

#include <cstring>
#include <string>
#include <vector>

namespace platform {
namespace {

class Win32Sockets : public Sockets {
 public:
  int startup() override {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
  }
  void cleanup() override { WSACleanup(); }

  int resolveLoopback(const char* service, Address& address) override {
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    if (isNumberBeyondPorts(service)) return SOCKET_ERROR_SERVICE_NOT_FOUND;
    addrinfo* found = nullptr;
    int code = getaddrinfo(nullptr, service, &hints, &found);
    if (code != 0) return code;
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
    SOCKET socket = WSASocketW(address.family, address.type, address.protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    return socket == INVALID_SOCKET ? INVALID : static_cast<Socket>(socket);
  }
  bool bind(Socket socket, const Address& address) override {
    return ::bind(static_cast<SOCKET>(socket), reinterpret_cast<const sockaddr*>(address.bytes),
                  static_cast<int>(address.size)) == 0;
  }
  int boundPort(Socket socket) override {
    sockaddr_in address;
    int size = sizeof address;
    if (getsockname(static_cast<SOCKET>(socket), reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        address.sin_family != AF_INET) {
      return 0;
    }
    return ntohs(address.sin_port);
  }
  bool listen(Socket socket) override { return ::listen(static_cast<SOCKET>(socket), SOMAXCONN) == 0; }
  Socket accept(Socket socket) override {
    SOCKET connection = ::accept(static_cast<SOCKET>(socket), nullptr, nullptr);
    return connection == INVALID_SOCKET ? INVALID : static_cast<Socket>(connection);
  }
  int receive(Socket socket, char* buffer, int size) override {
    return ::recv(static_cast<SOCKET>(socket), buffer, size, 0);
  }
  int send(Socket socket, const char* data, int size) override {
    return ::send(static_cast<SOCKET>(socket), data, size, 0);
  }
  bool shutdownSending(Socket socket) override { return ::shutdown(static_cast<SOCKET>(socket), SD_SEND) == 0; }
  void close(Socket socket) override { closesocket(static_cast<SOCKET>(socket)); }
  int lastSocketError() override { return WSAGetLastError(); }
  void setLastSocketError(int code) override { WSASetLastError(code); }

  Peer peerOf(Socket connection) override {
    sockaddr_in local, remote;
    int localSize = sizeof local, remoteSize = sizeof remote;
    if (getsockname(static_cast<SOCKET>(connection), reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
        getpeername(static_cast<SOCKET>(connection), reinterpret_cast<sockaddr*>(&remote), &remoteSize) != 0) {
      Peer peer;
      peer.detail = "the connection's addresses cannot be read (error " + std::to_string(WSAGetLastError()) + ")";
      return peer;
    }
    using Endpoint = ConnectionOwners::Endpoint;
    return peerFromConnectionTable(Seam<ConnectionOwners>::get(),
                                   Endpoint::ipv4(remote.sin_addr.s_addr, remote.sin_port),
                                   Endpoint::ipv4(local.sin_addr.s_addr, local.sin_port));
  }
};

}  // namespace

template <>
Sockets& Seam<Sockets>::real() {
  static Win32Sockets sockets;
  return sockets;
}

}  // namespace platform
