#pragma once
#include <netinet/in.h>
#include <sys/types.h>

#include <cstdio>

#include "platform/sockets.h"

namespace platform {

// Who is at the other end of a connection from `peer` to `own`, by the row of the peer's side in
// `table`, laid out as the kernel's /proc/net/tcp: the user that row names, ours or another's
// (`ownUser`); unknown without a row. For another user's the process holding that socket is
// looked up too, for the log.
Sockets::Peer peerFromTcpTable(std::FILE* table, const sockaddr_in& peer, const sockaddr_in& own, uid_t ownUser);

// The same for a connected socket, from its two addresses.
Sockets::Peer peerOfConnection(int connection, std::FILE* table, uid_t ownUser);

}  // namespace platform
