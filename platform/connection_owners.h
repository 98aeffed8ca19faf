#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/seam.h"
#include "platform/sockets.h"

namespace platform {

// What Windows tells about who owns a TCP connection: its table of IPv4 connections with the
// process owning each side, and the user a process runs as. Under Wine every row's owner reads as
// process 0, so tests put the rows and identities Windows gives behind this seam.
class ConnectionOwners {
 public:
  // Address and port in network byte order, as the table and the socket calls hold them.
  struct Endpoint {
    uint32_t address = 0;
    uint16_t port = 0;
  };
  struct Row {
    Endpoint local;
    Endpoint remote;
    uint32_t processId = 0;  // 0 where the system does not tell
  };

  virtual ~ConnectionOwners() = default;
  // The rows of the table; false when it cannot be read.
  virtual bool connections(std::vector<Row>& rows) = 0;
  // The user a process runs as, as bytes equal for equal users; false when the process cannot be
  // opened or its user read.
  virtual bool processUser(uint32_t processId, std::string& user) = 0;
  virtual bool ownUser(std::string& user) = 0;
};

// Defined where the system keeps such a table (Windows); Linux lists users, not processes, in its
// own and checks a peer by that.
template <>
ConnectionOwners& Seam<ConnectionOwners>::real();

// Who is at the other end of a connection from `peer` to `own`: the process that the table lists
// for that side (the peer's, not ours). A process that the system names but whose user cannot be
// shown to be ours counts as another user's; where no process is named (no table, no row, owner 0)
// the owner is unknown.
Sockets::Peer peerFromConnectionTable(ConnectionOwners& owners, const ConnectionOwners::Endpoint& peer,
                                      const ConnectionOwners::Endpoint& own);

}  // namespace platform
