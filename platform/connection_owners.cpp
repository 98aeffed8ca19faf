#include "platform/connection_owners.h"

namespace platform {

namespace {

bool same(const ConnectionOwners::Endpoint& a, const ConnectionOwners::Endpoint& b) {
  return a.address == b.address && a.port == b.port;
}

}  // namespace

Sockets::Peer peerFromConnectionTable(ConnectionOwners& owners, const ConnectionOwners::Endpoint& peer,
                                      const ConnectionOwners::Endpoint& own) {
  Sockets::Peer result;
  std::vector<ConnectionOwners::Row> rows;
  if (!owners.connections(rows)) return result;
  for (const ConnectionOwners::Row& row : rows) {
    if (same(row.local, peer) && same(row.remote, own)) {
      result.processId = row.processId;
      break;
    }
  }
  if (result.processId == 0) return result;
  std::string theirs, ours;
  const bool known = owners.processUser(result.processId, theirs) && owners.ownUser(ours);
  result.owner = known && theirs == ours ? Sockets::Peer::SAME_USER : Sockets::Peer::OTHER_USER;
  return result;
}

}  // namespace platform
