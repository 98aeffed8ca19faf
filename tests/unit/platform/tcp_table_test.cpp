// The Linux peer check: who is at the other end of a loopback connection, by the kernel's table of
// TCP connections. Another user's peer is shown with a table of our own making and with the real
// table read as if we were another user, so that no test here needs a second user.
#include "platform/posix/tcp_table.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using platform::Sockets;

sockaddr_in loopback(uint16_t port, uint32_t host = INADDR_LOOPBACK) {
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(host);
  address.sin_port = htons(port);
  return address;
}

// A row as the kernel writes it: each address as its 32 bits in memory order, the port as a
// number, both in hexadecimal.
std::string row(int slot, const sockaddr_in& local, const sockaddr_in& remote, unsigned uid, unsigned long inode) {
  char text[200];
  std::snprintf(text, sizeof text,
                "%4d: %08X:%04X %08X:%04X 01 00000000:00000000 00:00000000 00000000 %5u        0 %lu 1 "
                "0000000000000000 20 4 30 10 -1\n",
                slot, local.sin_addr.s_addr, ntohs(local.sin_port), remote.sin_addr.s_addr, ntohs(remote.sin_port),
                uid, inode);
  return text;
}

const char* const HEADING =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

Sockets::Peer peerIn(std::string text, const sockaddr_in& peer, const sockaddr_in& own, uid_t ownUser) {
  std::FILE* table = fmemopen(text.data(), text.size(), "r");
  EXPECT_NE(table, nullptr);
  const Sockets::Peer result = platform::peerFromTcpTable(table, peer, own, ownUser);
  std::fclose(table);
  return result;
}

// The inode of a socket of this process, which the search for the holder finds here.
unsigned long inodeOf(int socket) {
  struct stat status = {};
  EXPECT_EQ(fstat(socket, &status), 0);
  return static_cast<unsigned long>(status.st_ino);
}

// The table's row of the peer's side decides: its user against ours. Our own side's row, the
// listening socket's and those of other connections say nothing about it.
TEST(TcpTable, PeerIsTheUserOfTheRowOfItsSideOfTheConnection) {
  const uid_t OURS = 1000, THEIRS = 65534;
  const sockaddr_in own = loopback(28123), peer = loopback(40000), otherPort = loopback(40001);
  const int held = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(held, 0);
  const unsigned long heldInode = inodeOf(held);
  const struct {
    const char* name;
    std::string rows;
    Sockets::Peer::Owner owner;
    uint32_t processId;
  } cases[] = {
      {"our own user's peer", row(0, own, peer, THEIRS, 11) + row(1, peer, own, OURS, heldInode),
       Sockets::Peer::SAME_USER, 0},
      {"another user's peer, held by this process", row(0, own, peer, OURS, 11) + row(1, peer, own, THEIRS, heldInode),
       Sockets::Peer::OTHER_USER, static_cast<uint32_t>(getpid())},
      {"another user's peer whose socket nobody here holds", row(0, peer, own, THEIRS, 0),
       Sockets::Peer::OTHER_USER, 0},
      {"only our side and the listening socket", row(0, own, loopback(0, INADDR_ANY), OURS, 10) + row(1, own, peer, OURS, 11),
       Sockets::Peer::UNKNOWN, 0},
      {"other connections: from another port or address of the peer's, to another port of ours",
       row(0, otherPort, own, OURS, heldInode) + row(1, loopback(40000, INADDR_LOOPBACK + 1), own, OURS, heldInode) +
           row(2, peer, loopback(28124), OURS, heldInode),
       Sockets::Peer::UNKNOWN, 0},
      {"an empty table", "", Sockets::Peer::UNKNOWN, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Sockets::Peer found = peerIn(HEADING + c.rows, peer, own, OURS);
    EXPECT_EQ(found.owner, c.owner);
    EXPECT_EQ(found.processId, c.processId);
  }
  close(held);
}

// The real lookup, on a loopback connection from a child process of ours: the layer finds that it
// is our own user's, and the same table read as another user names the child as the peer's holder
// (not this process, which holds the other side).
TEST(TcpTable, RealConnectionIsFoundInTheKernelsTableByThePeersSide) {
  Sockets& sockets = platform::sockets();
  Sockets::Address address;
  ASSERT_EQ(sockets.resolveLoopback("0", address), 0);
  const Sockets::Socket listening = sockets.open(address);
  ASSERT_TRUE(listening != Sockets::INVALID);
  ASSERT_TRUE(sockets.bind(listening, address));
  ASSERT_TRUE(sockets.listen(listening));
  const sockaddr_in own = loopback(static_cast<uint16_t>(sockets.boundPort(listening)));
  int release[2];
  ASSERT_EQ(pipe(release), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Connects, then holds its side until the test lets it go.
    close(release[1]);
    const int connecting = socket(AF_INET, SOCK_STREAM, 0);
    const bool connected = connect(connecting, reinterpret_cast<const sockaddr*>(&own), sizeof own) == 0;
    char byte;
    while (read(release[0], &byte, 1) < 0) {
    }
    _exit(connected ? 0 : 1);
  }
  close(release[0]);
  const Sockets::Socket accepted = sockets.accept(listening);
  ASSERT_TRUE(accepted != Sockets::INVALID);

  const Sockets::Peer served = sockets.peerOf(accepted);
  EXPECT_EQ(served.owner, Sockets::Peer::SAME_USER);
  EXPECT_EQ(served.processId, 0u);
  std::FILE* table = std::fopen("/proc/net/tcp", "r");
  ASSERT_NE(table, nullptr);
  const Sockets::Peer refused = platform::peerOfConnection(static_cast<int>(accepted), table, geteuid() + 1);
  std::fclose(table);
  EXPECT_EQ(refused.owner, Sockets::Peer::OTHER_USER);
  EXPECT_EQ(refused.processId, static_cast<uint32_t>(child));

  close(release[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  sockets.close(accepted);
  sockets.close(listening);
}

}  // namespace
