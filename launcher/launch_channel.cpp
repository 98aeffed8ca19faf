#include "launcher/launch_channel.h"

#include <random>
#include <string>
#include <vector>

#include "launcher/credential_mask.h"
#include "launcher/debug_log.h"
#include "launcher/message_stream.h"
#include "launcher/native_client.h"
#include "options/client_option_definitions.h"
#include "options/client_options.h"
#include "platform/sockets.h"

namespace {

using platform::Sockets;

const int BIND_ATTEMPTS = 1000;
const int RECEIVE_BUFFER_SIZE = 512;

Sockets::Socket g_listening = Sockets::INVALID;
uint32_t g_trustedPeerProcess = 0;

void closeListening(Sockets& sockets) {
  if (g_listening != Sockets::INVALID) sockets.close(g_listening);
  g_listening = Sockets::INVALID;
}

// Whether a connection may be served: the user's own process, or the desktop client the launcher
// started. A connection whose owner cannot be found is refused like another user's.
bool mayServe(Sockets& sockets, Sockets::Socket connection) {
  Sockets::Peer peer = sockets.peerOf(connection);
  if (peer.owner == Sockets::Peer::SAME_USER) return true;
  if (peer.processId != 0 && peer.processId == g_trustedPeerProcess) return true;
  if (peer.owner == Sockets::Peer::UNKNOWN) {
    debugLog("createConnection: Refused a connection whose owner could not be checked: %s.\n", peer.detail.c_str());
  } else {
    debugLog("createConnection: Refused a connection of another user (%s).\n", peer.detail.c_str());
  }
  return false;
}

// Waits for the one connection that may be served; others are closed unserved.
Sockets::Socket acceptPeer(Sockets& sockets) {
  for (;;) {
    Sockets::Socket connection = sockets.accept(g_listening);
    if (connection == Sockets::INVALID || mayServe(sockets, connection)) return connection;
    sockets.close(connection);
  }
}

// The echo goes back whole, however the system splits it.
bool sendAll(Sockets& sockets, Sockets::Socket connection, const char* data, int size) {
  while (size > 0) {
    int sent = sockets.send(connection, data, size);
    if (sent <= 0) return false;
    data += sent;
    size -= sent;
  }
  return true;
}

// Ends the channel: the connection (if any) closed and the socket library released.
int endChannel(Sockets& sockets, Sockets::Socket connection, int result) {
  if (connection != Sockets::INVALID) sockets.close(connection);
  sockets.cleanup();
  return result;
}

// Each message that the stream gave is logged (secrets masked) and handled; what it dropped is
// logged with its reason.
void take(const std::vector<MessageStream::Piece>& pieces, Options& options) {
  for (const MessageStream::Piece& piece : pieces) {
    if (piece.dropped) {
      debugLog("createConnection: Dropped %u bytes: %s.\n", static_cast<unsigned>(piece.size), piece.why.c_str());
      continue;
    }
    debugLog("createConnection: Message: %s\n", maskQueryMessage(piece.text.c_str()).c_str());
    handleMessage(UTL_String(piece.text.c_str()), options);
  }
}

int drawFromGenerator() {
  // Seeded once: reseeding from the clock on every draw would give the same port all second long.
  // Made when first asked for, so that its 5 KB of state does not lie among the variables every
  // start writes.
  static std::mt19937& generator = *new std::mt19937(std::random_device{}());
  return static_cast<int>(generator() & 0x7FFF);
}

PortDraw g_portDraw = drawFromGenerator;

}  // namespace

PortDraw replacePortDraw(PortDraw draw) {
  PortDraw previous = g_portDraw;
  g_portDraw = draw;
  return previous;
}

int randomPort() {
  const int r = g_portDraw();
  return 28000 + ((r * 1001) >> 15);
}

int createConnection(UTL_String& port) {
  Sockets& sockets = platform::sockets();
  int started = sockets.startup();
  if (started != 0) {
    debugLog("createConnection: WSAStartup failed: %d\n", started);
    return 1;
  }
  for (int attempts = BIND_ATTEMPTS; attempts > 0; --attempts) {
    Sockets::Address address;
    int lookup = sockets.resolveLoopback(port.narrow(), address);
    sockets.setLastSocketError(lookup);
    if (lookup != 0) {
      debugLog("createConnection: getaddrinfo failed: port = %s, %d\n", port.narrow(), lookup);
      sockets.cleanup();
      return lookup;
    }
    g_listening = sockets.open(address);
    if (g_listening == Sockets::INVALID) {
      debugLog("createConnection: socket failed: %ld\n", static_cast<long>(sockets.lastSocketError()));
      sockets.cleanup();
      return -1;
    }
    if (sockets.bind(g_listening, address)) {
      // The text may name the port otherwise ("http", "080") or not at all ("0"); whoever is told
      // the port gets the number bound.
      if (int bound = sockets.boundPort(g_listening)) port = UTL_String(bound);
      return 0;
    }
    int error = sockets.lastSocketError();
    debugLog("createConnection: bind failed on port %s: %d\n", port.narrow(), error);
    closeListening(sockets);
    if (error != platform::SOCKET_ERROR_ADDRESS_IN_USE) {
      sockets.cleanup();
      return -1;
    }
    port = UTL_String(randomPort());
  }
  sockets.cleanup();
  return -1;
}

void trustPeerProcess(uint32_t processId) { g_trustedPeerProcess = processId; }

int serveConnection(Options& options) {
  Sockets& sockets = platform::sockets();
  if (!sockets.listen(g_listening)) {
    debugLog("createConnection: listen failed: %d\n", sockets.lastSocketError());
    closeListening(sockets);
    return endChannel(sockets, Sockets::INVALID, 1);
  }
  Sockets::Socket connection = acceptPeer(sockets);
  if (connection == Sockets::INVALID) {
    debugLog("createConnection: accept failed: %d\n", sockets.lastSocketError());
    closeListening(sockets);
    return endChannel(sockets, Sockets::INVALID, 1);
  }
  closeListening(sockets);  // no second connection is ever accepted

  MessageStream stream;
  char buffer[RECEIVE_BUFFER_SIZE];
  for (;;) {
    int received = sockets.receive(connection, buffer, sizeof buffer);
    if (received < 0) {
      debugLog("createConnection: recv failed: %d\n", sockets.lastSocketError());
      return endChannel(sockets, connection, 1);
    }
    if (received == 0) {
      take(stream.end(), options);
      debugLog("createConnection: Connection closing...\n");
      if (!sockets.shutdownSending(connection)) {
        debugLog("createConnection: shutdown failed: %d\n", sockets.lastSocketError());
        return endChannel(sockets, connection, 1);
      }
      return endChannel(sockets, connection, 0);
    }
    debugLog("createConnection: Bytes received: %d\n", received);
    take(stream.add(buffer, static_cast<size_t>(received)), options);
    if (!sendAll(sockets, connection, buffer, received)) {
      debugLog("createConnection: send failed: %d\n", sockets.lastSocketError());
      return endChannel(sockets, connection, 1);
    }
    debugLog("createConnection: Bytes sent: %d\n", received);
  }
}

int handleMessage(UTL_String message, Options& options) {
  if (!message.startsWith("<launch>") || !message.endsWith("</launch>")) return 0;
  // After the first "?" up to the closing tag; without a "?" the query starts at the message's start.
  const uint32_t start = message.findChar('?', 0) + 1;
  const uint32_t end = message.find("</launch>", start);
  ClientOptions request(message.substring(start, end - start));
  UTL_String commandLine = request.buildCommandLine(GROUP_NATIVE, 1);
  commandLine.append(" ");
  commandLine.append(options.buildCommandLine(GROUP_NATIVE, 1));
  return launchNativeClient(commandLine);
}
