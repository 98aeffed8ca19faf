// The host's tables of TCP connections as Linux writes them (/proc/net/tcp and tcp6), which the
// Linux layer reads where its kernel cannot be asked for one socket and the Windows build reads
// under Wine, whose own tables name no owners.
#include "platform/connection_owners.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::ConnectionOwners;

// 127.0.0.1, port 0x6DDB (28123), in network byte order, as the socket calls give it.
const uint16_t PORT_28123 = static_cast<uint16_t>(0xDB6D);
const uint16_t PORT_50000 = static_cast<uint16_t>(0x50C3);
const uint32_t LOOPBACK = 0x0100007F;

TEST(HostTable, RowsOfBothTablesNameTheSocketsUserAndItsEnds) {
  const struct {
    const char* name;
    const char* line;
    bool read;
    ConnectionOwners::Endpoint local, remote;
    const char* user;
  } cases[] = {
      {"IPv4",
       "   3: 0100007F:C350 0100007F:6DDB 01 00000000:00000000 00:00000000 00000000  1000        0 4242 1 "
       "0000000000000000 20 4 30 10 -1\n",
       true, ConnectionOwners::Endpoint::ipv4(LOOPBACK, PORT_50000), ConnectionOwners::Endpoint::ipv4(LOOPBACK, PORT_28123),
       "1000"},
      {"IPv6, an IPv4 peer mapped",
       "   0: 0000000000000000FFFF00000100007F:C350 0000000000000000FFFF00000100007F:6DDB 01 00000000:00000000 "
       "00:00000000 00000000 65534        0 777 1 0000000000000000 20 4 30 10 -1\n",
       true, ConnectionOwners::Endpoint::ipv4(LOOPBACK, PORT_50000), ConnectionOwners::Endpoint::ipv4(LOOPBACK, PORT_28123),
       "65534"},
      {"closed: no inode, no owner",
       "   4: 0100007F:C350 0100007F:6DDB 06 00000000:00000000 03:00001770 00000000     0        0 0 3 "
       "0000000000000000\n",
       false, {}, {}, ""},
      {"the heading",
       "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n", false,
       {}, {}, ""},
      {"cut short", "   3: 0100007F:C350 0100007F:6DDB 01", false, {}, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionOwners::Row row;
    ASSERT_EQ(platform::rowOfHostTable(c.line, row), c.read);
    if (!c.read) continue;
    EXPECT_TRUE(row.local == c.local);
    EXPECT_TRUE(row.remote == c.remote);
    EXPECT_EQ(row.user, c.user);
    EXPECT_EQ(row.processId, 0u);
  }
}

TEST(HostTable, OwnUserIsTheEffectiveUidOfTheStatus) {
  std::string user;
  EXPECT_TRUE(platform::userOfHostStatus("Name:\tostrel\nUmask:\t0022\nUid:\t1000\t0\t0\t0\nGid:\t1000\n", user));
  EXPECT_EQ(user, "0");
  EXPECT_FALSE(platform::userOfHostStatus("Name:\tostrel\nGid:\t1000\n", user));
}

}  // namespace
