#pragma once
#include <cstdint>
#include <string>

#include "platform/seam.h"

namespace platform {

// Error code of an address already in use, with the value Windows Sockets gives it.
const int SOCKET_ERROR_ADDRESS_IN_USE = 10048;
// What the address lookup gives for a service it cannot resolve (WSATYPE_NOT_FOUND).
const int SOCKET_ERROR_SERVICE_NOT_FOUND = 10109;

// Whether a service text is a number, as the lookup reads one, beyond the largest port. Both
// systems' lookups would cut it to 16 bits and bind a port that nobody asked for.
bool isNumberBeyondPorts(const char* service);

// TCP on the loopback address: just what a one-connection local server needs. Failing calls leave
// their reason in lastSocketError().
class Sockets {
 public:
  using Socket = intptr_t;
  static const Socket INVALID = -1;

  // The first address that the lookup gives for the service on the loopback address: IPv4,
  // stream, TCP.
  struct Address {
    int family = 0;
    int type = 0;
    int protocol = 0;
    unsigned char bytes[128] = {};
    uint32_t size = 0;
  };

  // Who is at the other end of a connection, as far as the system can tell.
  struct Peer {
    enum Owner { UNKNOWN, SAME_USER, OTHER_USER };
    Owner owner = UNKNOWN;
    uint32_t processId = 0;  // 0 when unknown
    // For the log: who the other user is ("process 300", "uid 65534"), or why the owner is unknown.
    std::string detail;
  };

  virtual ~Sockets() = default;
  virtual int startup() = 0;  // 0, or the library's own error code
  virtual void cleanup() = 0;
  // 0 and the first address, or the lookup's own non-zero code, with the numbers Windows Sockets
  // gives them; a number beyond the largest port is a service not found.
  virtual int resolveLoopback(const char* service, Address& address) = 0;
  virtual Socket open(const Address& address) = 0;
  virtual bool bind(Socket socket, const Address& address) = 0;
  // The port a bound socket holds, which the system picks when port 0 was asked for; 0 when it
  // cannot tell.
  virtual int boundPort(Socket socket) = 0;
  virtual bool listen(Socket socket) = 0;  // with the system's largest backlog
  virtual Socket accept(Socket socket) = 0;
  virtual int receive(Socket socket, char* buffer, int size) = 0;  // > 0 bytes, 0 at the end, < 0 failed
  virtual int send(Socket socket, const char* data, int size) = 0;  // bytes sent, < 0 failed
  virtual bool shutdownSending(Socket socket) = 0;
  virtual void close(Socket socket) = 0;
  virtual int lastSocketError() = 0;
  virtual void setLastSocketError(int code) = 0;
  virtual Peer peerOf(Socket connection) = 0;
};

template <>
Sockets& Seam<Sockets>::real();

inline Sockets& sockets() { return Seam<Sockets>::get(); }

}  // namespace platform
