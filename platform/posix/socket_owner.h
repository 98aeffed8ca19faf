// The user at the other end of a loopback connection, for the POSIX sockets (platform/sockets.h).
#pragma once
#include <sys/types.h>

#include "platform/sockets.h"

namespace platform {

// Who holds the other end of a loopback TCP connection of ours: the user of that one socket, asked
// of the kernel by the connection's addresses and ports, whichever family the peer opened it with
// (an IPv6 socket connected to ::ffff:127.0.0.1 included). Ours or another's by `ownUser`; unknown,
// with the reason, when the kernel names no live socket there or cannot be asked.
// Where the kernel's diagnostics cannot be asked (qemu-user passes no such socket on), this reads
// the kernel's tables of every connection instead, by the same rule.
Sockets::Peer peerOfConnection(int connection, uid_t ownUser);

// The same from the kernel's tables alone (/proc/net/tcp and tcp6).
Sockets::Peer peerOfConnectionByTables(int connection, uid_t ownUser);

}  // namespace platform
