// The owner of a TCP connection's other end on Linux, for the POSIX sockets (socket_owner.h).
//
// By the kernel's socket diagnostics (NETLINK_SOCK_DIAG): one request for the one socket, whatever
// else the machine holds open; by the kernel's tables where the diagnostics cannot be asked.
#include "platform/posix/socket_owner.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/connection_owners.h"
#include "platform/posix/interrupted.h"

namespace platform {
namespace {

std::string reason(const char* what, int error) { return std::string(what) + " (" + std::strerror(error) + ")"; }

// Whether the kernel's record is the socket from `from` to `to`, and not our listening socket or
// another that shares a part of it.
bool isTheSocket(const inet_diag_msg& found, const sockaddr_in& from, const sockaddr_in& to) {
  if (found.id.idiag_sport != from.sin_port || found.id.idiag_dport != to.sin_port) return false;
  if (found.idiag_family == AF_INET) {
    return found.id.idiag_src[0] == from.sin_addr.s_addr && found.id.idiag_dst[0] == to.sin_addr.s_addr;
  }
  // An IPv6 socket connected to an IPv4 address holds it as ::ffff:a.b.c.d.
  const uint32_t mapped = htonl(0xFFFF);
  return found.idiag_family == AF_INET6 && found.id.idiag_src[0] == 0 && found.id.idiag_src[1] == 0 &&
         found.id.idiag_src[2] == mapped && found.id.idiag_src[3] == from.sin_addr.s_addr &&
         found.id.idiag_dst[0] == 0 && found.id.idiag_dst[1] == 0 && found.id.idiag_dst[2] == mapped &&
         found.id.idiag_dst[3] == to.sin_addr.s_addr;
}

enum class Answer { FOUND, NONE, CANNOT_ASK };

// The kernel's record of the TCP socket that runs from `from` to `to`; NONE, with the reason, when
// there is none, and CANNOT_ASK when the kernel's diagnostics cannot be asked. An IPv4 request
// finds IPv6 sockets connected to a mapped IPv4 address as well: both sit in the kernel's IPv4
// table of connections.
Answer askKernel(const sockaddr_in& from, const sockaddr_in& to, inet_diag_msg& found, std::string& why) {
  const int link = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (link < 0) {
    why = reason("the kernel's socket diagnostics cannot be opened", errno);
    return Answer::CANNOT_ASK;
  }
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message = {};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.request.sdiag_family = AF_INET;
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  message.request.id.idiag_sport = from.sin_port;
  message.request.id.idiag_dport = to.sin_port;
  message.request.id.idiag_src[0] = from.sin_addr.s_addr;
  message.request.id.idiag_dst[0] = to.sin_addr.s_addr;
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  alignas(nlmsghdr) char reply[8192];
  ssize_t received = -1;
  if (retryOnInterrupt([&] { return ::send(link, &message, sizeof message, 0); }) !=
      static_cast<ssize_t>(sizeof message)) {
    why = reason("the kernel's socket diagnostics cannot be asked", errno);
  } else if ((received = retryOnInterrupt([&] { return ::recv(link, reply, sizeof reply, 0); })) < 0) {
    why = reason("the kernel's socket diagnostics gave no answer", errno);
  }
  const int error = errno;
  ::close(link);
  if (received < 0) return Answer::CANNOT_ASK;

  const nlmsghdr* header = reinterpret_cast<const nlmsghdr*>(reply);
  if (!NLMSG_OK(header, static_cast<size_t>(received))) {
    why = "the kernel's socket diagnostics answered with a short message";
    return Answer::NONE;
  }
  if (header->nlmsg_type == NLMSG_ERROR) {
    const int code = header->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))
                         ? -static_cast<const nlmsgerr*>(NLMSG_DATA(header))->error
                         : error;
    why = code == ENOENT ? "no socket of this machine is its other end"
                         : reason("the kernel's socket diagnostics refused the question", code);
    return Answer::NONE;
  }
  if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
    why = "the kernel's socket diagnostics answered something else";
    return Answer::NONE;
  }
  std::memcpy(&found, NLMSG_DATA(header), sizeof found);
  if (!isTheSocket(found, from, to)) {
    why = "the kernel named another socket than its other end";
    return Answer::NONE;
  }
  return Answer::FOUND;
}

// Where the diagnostics cannot be asked (an emulator such as qemu-user passes no such socket on),
// the kernel's tables of every connection stand in, /proc/net/tcp and tcp6, read line by line: the
// row of the peer's side names its user. The same rule, at the cost of a walk of the tables.
Sockets::Peer peerFromProcTables(const sockaddr_in& from, const sockaddr_in& to, uid_t ownUser) {
  using Endpoint = ConnectionOwners::Endpoint;
  const Endpoint peerEnd = Endpoint::ipv4(from.sin_addr.s_addr, from.sin_port);
  const Endpoint ownEnd = Endpoint::ipv4(to.sin_addr.s_addr, to.sin_port);
  Sockets::Peer peer;
  peer.detail = "no live socket of the kernel's tables is its other end";
  for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::FILE* table = std::fopen(path, "re");
    if (table == nullptr) {
      peer.detail = reason("the kernel's tables of connections cannot be read", errno);
      return peer;
    }
    char line[512];
    ConnectionOwners::Row row;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, table) != nullptr) {
      found = rowOfHostTable(line, row) && row.local == peerEnd && row.remote == ownEnd;
    }
    std::fclose(table);
    if (found) {
      const bool ours = row.user == std::to_string(ownUser);
      peer.owner = ours ? Sockets::Peer::SAME_USER : Sockets::Peer::OTHER_USER;
      peer.detail = ours ? std::string() : "uid " + row.user;
      return peer;
    }
  }
  return peer;
}

// The connection's two ends, ours and the peer's; false, with the reason in `peer`, when they
// cannot be read or are not IPv4 ones.
bool endsOf(int connection, sockaddr_in& local, sockaddr_in& remote, Sockets::Peer& peer) {
  socklen_t localSize = sizeof local, remoteSize = sizeof remote;
  if (getsockname(connection, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
      getpeername(connection, reinterpret_cast<sockaddr*>(&remote), &remoteSize) != 0) {
    peer.detail = reason("the connection's addresses cannot be read", errno);
    return false;
  }
  if (local.sin_family != AF_INET || remote.sin_family != AF_INET) {
    peer.detail = "the connection is not an IPv4 one";
    return false;
  }
  return true;
}

}  // namespace

Sockets::Peer peerOfConnection(int connection, uid_t ownUser) {
  Sockets::Peer peer;
  sockaddr_in local = {}, remote = {};
  if (!endsOf(connection, local, remote, peer)) return peer;
  inet_diag_msg found = {};
  switch (askKernel(remote, local, found, peer.detail)) {
    case Answer::CANNOT_ASK:
      return peerFromProcTables(remote, local, ownUser);
    case Answer::NONE:
      return peer;
    case Answer::FOUND:
      break;
  }
  // A socket that its process has closed (or that waits out its last packets) has no user of its
  // own any more: the kernel shows inode 0 for it, and user 0 for one in TIME_WAIT.
  if (found.idiag_inode == 0 || found.idiag_state == TCP_TIME_WAIT || found.idiag_state == TCP_LISTEN) {
    peer.detail = "its other end is closed already";
    return peer;
  }
  if (found.idiag_uid == ownUser) {
    peer.owner = Sockets::Peer::SAME_USER;
  } else {
    peer.owner = Sockets::Peer::OTHER_USER;
    peer.detail = "uid " + std::to_string(found.idiag_uid);
  }
  return peer;
}

Sockets::Peer peerOfConnectionByTables(int connection, uid_t ownUser) {
  Sockets::Peer peer;
  sockaddr_in local = {}, remote = {};
  if (!endsOf(connection, local, remote, peer)) return peer;
  return peerFromProcTables(remote, local, ownUser);
}

}  // namespace platform
