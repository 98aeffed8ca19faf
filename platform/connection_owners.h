#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/seam.h"
#include "platform/sockets.h"

namespace platform {

// What Windows tells about who owns a TCP connection: its tables of IPv4 and IPv6 connections with
// the process owning each side, and the user a process runs as. Under Wine every row of those
// tables names process 0, so there the host's own tables stand in, which name each socket's user.
// Tests put the rows and identities behind this seam.
class ConnectionOwners {
 public:
  // An address as IPv6 holds it, an IPv4 one as ::ffff:a.b.c.d; the port in network byte order.
  struct Endpoint {
    std::array<uint8_t, 16> address{};
    uint16_t port = 0;
    // From an IPv4 address and port in network byte order, as the socket calls give them.
    static Endpoint ipv4(uint32_t address, uint16_t port);
    bool operator==(const Endpoint& other) const { return address == other.address && port == other.port; }
  };
  struct Row {
    Endpoint local;
    Endpoint remote;
    uint32_t processId = 0;  // 0 where the system does not tell
    std::string user;        // where the table names the user itself (the host's tables); else empty
  };

  virtual ~ConnectionOwners() = default;
  // The rows of both tables; false, with the reason, when they cannot be read.
  virtual bool connections(std::vector<Row>& rows, std::string& why) = 0;
  // The user a process runs as, as bytes equal for equal users; false when the process cannot be
  // opened or its user read.
  virtual bool processUser(uint32_t processId, std::string& user) = 0;
  // Our own user, in the form that the rows' users and processUser give.
  virtual bool ownUser(std::string& user) = 0;
};

// Defined where the system keeps such tables (Windows); Linux asks its kernel for the one socket.
template <>
ConnectionOwners& Seam<ConnectionOwners>::real();

// Who is at the other end of a connection from `peer` to `own`: the row of that side (the peer's,
// not ours) in either table, and the user it names or that its process runs as. A process that
// the system names but whose user cannot be shown to be ours counts as another user's; where no
// user can be found (no table, no row, process 0) the owner is unknown, with the reason.
Sockets::Peer peerFromConnectionTable(ConnectionOwners& owners, const ConnectionOwners::Endpoint& peer,
                                      const ConnectionOwners::Endpoint& own);

// One line of a Linux kernel's table of TCP connections (/proc/net/tcp or /proc/net/tcp6) as a
// row whose user is the uid's decimal text; false for the heading, for lines of another form and
// for a socket already closed (inode 0), which has no owner left.
bool rowOfHostTable(const char* line, ConnectionOwners::Row& row);

// The effective uid of a Linux process, in the same form, from the text of its /proc/<pid>/status.
bool userOfHostStatus(const std::string& status, std::string& user);

}  // namespace platform
