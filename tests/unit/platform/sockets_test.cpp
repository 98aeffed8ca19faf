// The channel's address lookup and bind on the real socket layer.
#include "platform/sockets.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::Sockets;

// The port and the IPv4 address of a looked-up address, from its bytes as the system lays them out.
int portOf(const Sockets::Address& address) { return address.bytes[2] << 8 | address.bytes[3]; }
std::string hostOf(const Sockets::Address& address) {
  return std::to_string(address.bytes[4]) + "." + std::to_string(address.bytes[5]) + "." +
         std::to_string(address.bytes[6]) + "." + std::to_string(address.bytes[7]);
}

class SocketLayer : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(sockets.startup(), 0); }
  void TearDown() override { sockets.cleanup(); }
  Sockets& sockets = platform::sockets();
};

// Windows' lookup (as Wine shows it) takes a number with blanks, a sign or leading zeros in front,
// and a service name; it refuses other text with WSATYPE_NOT_FOUND. Both systems' lookups cut a
// number beyond the largest port to 16 bits ("99999" gives 34463); the layer refuses it instead.
TEST_F(SocketLayer, PortTextsAreLookedUpAsWindowsLooksThemUpAndNoNumberIsCut) {
  const int NOT_FOUND = platform::SOCKET_ERROR_SERVICE_NOT_FOUND;
  const struct {
    const char* text;
    int code;
    int port;
  } cases[] = {
      {"28123", 0, 28123}, {"080", 0, 80},       {"+80", 0, 80},           {" 80", 0, 80},
      {"65535", 0, 65535}, {"http", 0, 80},      {"0", 0, 0},              {"", 0, 0},
      {"99999", NOT_FOUND, 0}, {"65536", NOT_FOUND, 0}, {"4294967376", NOT_FOUND, 0}, {"-1", NOT_FOUND, 0},
      {"-65456", NOT_FOUND, 0}, {"0x50", NOT_FOUND, 0}, {"80 ", NOT_FOUND, 0},     {"1e3", NOT_FOUND, 0},
      {"no-such-service", NOT_FOUND, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    Sockets::Address address;
    EXPECT_EQ(sockets.resolveLoopback(c.text, address), c.code);
    if (c.code != 0) continue;
    EXPECT_EQ(address.family, 2);  // IPv4
    EXPECT_EQ(portOf(address), c.port);
    EXPECT_EQ(hostOf(address), "127.0.0.1");
  }
}

// Port 0 asks the system for a free port; the bound socket tells which.
TEST_F(SocketLayer, BoundSocketTellsThePortItHolds) {
  for (const char* text : {"0", ""}) {
    SCOPED_TRACE(text);
    Sockets::Address address;
    ASSERT_EQ(sockets.resolveLoopback(text, address), 0);
    Sockets::Socket socket = sockets.open(address);
    ASSERT_TRUE(socket != Sockets::INVALID);
    ASSERT_TRUE(sockets.bind(socket, address));
    const int port = sockets.boundPort(socket);
    EXPECT_GT(port, 0);
    // The very port: a second socket cannot have it.
    Sockets::Address same;
    ASSERT_EQ(sockets.resolveLoopback(std::to_string(port).c_str(), same), 0);
    Sockets::Socket second = sockets.open(same);
    ASSERT_TRUE(second != Sockets::INVALID);
    EXPECT_FALSE(sockets.bind(second, same));
    EXPECT_EQ(sockets.lastSocketError(), platform::SOCKET_ERROR_ADDRESS_IN_USE);
    sockets.close(second);
    sockets.close(socket);
  }
}

}  // namespace
