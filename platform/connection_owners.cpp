#include "platform/connection_owners.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {

ConnectionOwners::Endpoint ConnectionOwners::Endpoint::ipv4(uint32_t address, uint16_t port) {
  Endpoint endpoint;
  endpoint.address[10] = 0xFF;
  endpoint.address[11] = 0xFF;
  std::memcpy(endpoint.address.data() + 12, &address, 4);
  endpoint.port = port;
  return endpoint;
}

Sockets::Peer peerFromConnectionTable(ConnectionOwners& owners, const ConnectionOwners::Endpoint& peer,
                                      const ConnectionOwners::Endpoint& own) {
  Sockets::Peer result;
  std::vector<ConnectionOwners::Row> rows;
  if (!owners.connections(rows, result.detail)) return result;
  const ConnectionOwners::Row* found = nullptr;
  for (const ConnectionOwners::Row& row : rows) {
    if (row.local == peer && row.remote == own) {
      found = &row;
      break;
    }
  }
  if (found == nullptr) {
    result.detail = "no connection of the system's tables is its other end";
    return result;
  }
  result.processId = found->processId;
  const bool tableNamesUsers = !found->user.empty();
  if (!tableNamesUsers && found->processId == 0) {
    result.detail = "the system names no process for its other end";
    return result;
  }
  std::string ours;
  if (!owners.ownUser(ours)) {
    result.detail = "our own user cannot be read";
    return result;
  }
  std::string theirs = found->user;
  const bool known = tableNamesUsers || owners.processUser(found->processId, theirs);
  if (known && theirs == ours) {
    result.owner = Sockets::Peer::SAME_USER;
    return result;
  }
  result.owner = Sockets::Peer::OTHER_USER;
  result.detail = tableNamesUsers ? "uid " + theirs : "process " + std::to_string(found->processId);
  return result;
}

namespace {

// An address as the kernel's table writes it: each 32-bit word of its memory in hexadecimal, as
// the processor reads that word (8 digits for IPv4, 32 for IPv6).
bool addressOfHostTable(const char* digits, std::array<uint8_t, 16>& address) {
  const size_t length = std::strlen(digits);
  if (length != 8 && length != 32) return false;
  uint8_t bytes[16] = {};
  for (size_t word = 0; word < length / 8; ++word) {
    char text[9] = {};
    std::memcpy(text, digits + word * 8, 8);
    const uint32_t value = static_cast<uint32_t>(std::strtoul(text, nullptr, 16));
    std::memcpy(bytes + word * 4, &value, 4);
  }
  if (length == 8) {
    uint32_t ipv4;
    std::memcpy(&ipv4, bytes, 4);
    address = ConnectionOwners::Endpoint::ipv4(ipv4, 0).address;
  } else {
    std::memcpy(address.data(), bytes, 16);
  }
  return true;
}

uint16_t networkOrder(unsigned port) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port)};
  uint16_t value;
  std::memcpy(&value, bytes, 2);
  return value;
}

}  // namespace

bool rowOfHostTable(const char* line, ConnectionOwners::Row& row) {
  char local[33] = {}, remote[33] = {};
  unsigned localPort = 0, remotePort = 0, uid = 0;
  unsigned long inode = 0;
  // "sl: local rem st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ..."
  if (std::sscanf(line, " %*u: %32[0-9A-Fa-f]:%4X %32[0-9A-Fa-f]:%4X %*2X %*X:%*X %*X:%*X %*X %u %*d %lu", local,
                  &localPort, remote, &remotePort, &uid, &inode) != 6) {
    return false;
  }
  // A socket that its process has closed, or that waits out its last packets, has no owner left:
  // the kernel shows inode 0 for it (and uid 0 in TIME_WAIT).
  if (inode == 0) return false;
  if (!addressOfHostTable(local, row.local.address) || !addressOfHostTable(remote, row.remote.address)) return false;
  row.local.port = networkOrder(localPort);
  row.remote.port = networkOrder(remotePort);
  row.processId = 0;
  row.user = std::to_string(uid);
  return true;
}

bool userOfHostStatus(const std::string& status, std::string& user) {
  // "Uid:\t<real>\t<effective>\t<saved>\t<file system>"
  const size_t line = status.find("\nUid:");
  if (line == std::string::npos) return false;
  unsigned real = 0, effective = 0;
  if (std::sscanf(status.c_str() + line + 5, " %u %u", &real, &effective) != 2) return false;
  user = std::to_string(effective);
  return true;
}

}  // namespace platform
