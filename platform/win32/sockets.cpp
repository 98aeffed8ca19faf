#include "platform/sockets.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
// clang-format on

#include <cstring>
#include <vector>

namespace platform {
namespace {

// The user a process runs as, compared by security identifier.
class ProcessUser {
 public:
  explicit ProcessUser(HANDLE process) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    m_buffer.resize(size);
    if (size == 0 || !GetTokenInformation(token, TokenUser, m_buffer.data(), size, &size)) m_buffer.clear();
    CloseHandle(token);
  }
  bool known() const { return !m_buffer.empty(); }
  bool sameAs(const ProcessUser& other) const {
    return known() && other.known() &&
           EqualSid(reinterpret_cast<const TOKEN_USER*>(m_buffer.data())->User.Sid,
                    reinterpret_cast<const TOKEN_USER*>(other.m_buffer.data())->User.Sid);
  }

 private:
  std::vector<BYTE> m_buffer;
};

// The process that owns the TCP connection from `local` to `remote`, 0 when none is listed.
DWORD connectionOwner(const sockaddr_in& local, const sockaddr_in& remote) {
  ULONG size = 0;
  std::vector<BYTE> buffer;
  DWORD status = ERROR_INSUFFICIENT_BUFFER;
  while (status == ERROR_INSUFFICIENT_BUFFER) {
    buffer.resize(size);
    status = GetExtendedTcpTable(buffer.empty() ? nullptr : buffer.data(), &size, FALSE, AF_INET,
                                 TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
  }
  if (status != NO_ERROR) return 0;
  const MIB_TCPTABLE_OWNER_PID* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_TCPROW_OWNER_PID& row = table->table[i];
    if (row.dwLocalAddr == local.sin_addr.s_addr && static_cast<u_short>(row.dwLocalPort) == local.sin_port &&
        row.dwRemoteAddr == remote.sin_addr.s_addr && static_cast<u_short>(row.dwRemotePort) == remote.sin_port) {
      return row.dwOwningPid;
    }
  }
  return 0;
}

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
    Peer peer;
    sockaddr_in local, remote;
    int localSize = sizeof local, remoteSize = sizeof remote;
    if (getsockname(static_cast<SOCKET>(connection), reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
        getpeername(static_cast<SOCKET>(connection), reinterpret_cast<sockaddr*>(&remote), &remoteSize) != 0) {
      return peer;
    }
    // The peer's side of the connection runs from its address to ours.
    peer.processId = connectionOwner(remote, local);
    if (peer.processId == 0) return peer;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, peer.processId);
    if (process == nullptr) {
      peer.owner = Peer::OTHER_USER;  // a process we may not even look at is not ours
      return peer;
    }
    ProcessUser theirs(process);
    CloseHandle(process);
    ProcessUser ours(GetCurrentProcess());
    if (theirs.known() && ours.known()) peer.owner = theirs.sameAs(ours) ? Peer::SAME_USER : Peer::OTHER_USER;
    return peer;
  }
};

}  // namespace

template <>
Sockets& Seam<Sockets>::real() {
  static Win32Sockets sockets;
  return sockets;
}

}  // namespace platform
