// The Linux peer check: who holds the other end of a loopback connection, asked of the kernel.
// Another user's peer is shown by asking as if we were another user, so that no test here needs a
// second user; the launcher's tests run real peers as another uid.
#include "platform/posix/socket_owner.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

using platform::Sockets;
using ::testing::AnyOf;
using ::testing::HasSubstr;

// A listening socket of the launcher's kind (IPv4, 127.0.0.1) and a connection to it from a socket
// of the family asked for; the accepted side is what the check looks at.
class LoopbackPair {
 public:
  explicit LoopbackPair(int family) {
    m_listening = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(bind(m_listening, reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(listen(m_listening, 4), 0);
    EXPECT_EQ(getsockname(m_listening, reinterpret_cast<sockaddr*>(&address), &size), 0);
    m_peer = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (family == AF_INET6) {
      sockaddr_in6 mapped = {};
      mapped.sin6_family = AF_INET6;
      mapped.sin6_port = address.sin_port;
      EXPECT_EQ(inet_pton(AF_INET6, "::ffff:127.0.0.1", &mapped.sin6_addr), 1);
      EXPECT_EQ(connect(m_peer, reinterpret_cast<sockaddr*>(&mapped), sizeof mapped), 0);
    } else {
      EXPECT_EQ(connect(m_peer, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    m_accepted = accept4(m_listening, nullptr, nullptr, SOCK_CLOEXEC);
    EXPECT_GE(m_accepted, 0);
  }
  ~LoopbackPair() {
    for (int socket : {m_listening, m_peer, m_accepted})
      if (socket >= 0) close(socket);
  }
  int accepted() const { return m_accepted; }
  void closePeer() {
    close(m_peer);
    m_peer = -1;
  }

 private:
  int m_listening = -1, m_peer = -1, m_accepted = -1;
};

// The two ways of asking: the kernel's diagnostics for the one socket, and its tables of every
// connection, which stand in where the diagnostics cannot be asked (under qemu-user).
struct Lookup {
  const char* name;
  Sockets::Peer (*peerOf)(int, uid_t);
  const char* closedDetail;
};
const Lookup LOOKUPS[] = {
    {"diagnostics", platform::peerOfConnection, "its other end is closed already"},
    {"tables", platform::peerOfConnectionByTables, "no live socket of the kernel's tables is its other end"},
};

// The peer's user is found whether it connected from an IPv4 socket or from an IPv6 one to the
// mapped address: the kernel's tables hold the latter's row in tcp6 alone.
TEST(SocketOwner, PeerOfEitherFamilyIsFoundByItsUser) {
  for (const Lookup& lookup : LOOKUPS) {
    for (int family : {AF_INET, AF_INET6}) {
      SCOPED_TRACE(std::string(lookup.name) + (family == AF_INET ? ", IPv4" : ", IPv6"));
      LoopbackPair pair(family);
      const Sockets::Peer own = lookup.peerOf(pair.accepted(), geteuid());
      EXPECT_EQ(own.owner, Sockets::Peer::SAME_USER) << own.detail;
      const Sockets::Peer other = lookup.peerOf(pair.accepted(), geteuid() + 1);
      EXPECT_EQ(other.owner, Sockets::Peer::OTHER_USER) << other.detail;
      EXPECT_EQ(other.detail, "uid " + std::to_string(geteuid()));
    }
  }
}

// A peer that has closed its socket has no user left to check: its connection is not served,
// even though the kernel still lists the socket (with no inode, or as root's in TIME_WAIT).
TEST(SocketOwner, PeerThatClosedItsSocketIsUnknown) {
  for (const Lookup& lookup : LOOKUPS) {
    SCOPED_TRACE(lookup.name);
    LoopbackPair pair(AF_INET);
    pair.closePeer();
    const Sockets::Peer peer = lookup.peerOf(pair.accepted(), geteuid());
    EXPECT_EQ(peer.owner, Sockets::Peer::UNKNOWN);
    // Under qemu-user the diagnostics cannot be asked, and the tables answer for them.
    EXPECT_THAT(peer.detail, AnyOf(LOOKUPS[0].closedDetail, LOOKUPS[1].closedDetail));
  }
}

TEST(SocketOwner, WhatIsNoConnectionIsUnknownWithItsReason) {
  const int unconnected = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  for (const Lookup& lookup : LOOKUPS) {
    const Sockets::Peer peer = lookup.peerOf(unconnected, geteuid());
    EXPECT_EQ(peer.owner, Sockets::Peer::UNKNOWN);
    EXPECT_THAT(peer.detail, HasSubstr("the connection's addresses cannot be read")) << lookup.name;
  }
  close(unconnected);
}

}  // namespace
