#pragma once
#include <cstdint>

#include "options/options.h"
#include "utl/utl_string.h"

// The local launch channel: one TCP connection on the loopback address from the desktop client,
// on which each launch message starts the native client and every chunk received is echoed.

// A port number in 28000 to 29000.
int randomPort();

// Where randomPort takes its number in 0 to 32767 from; tests put a known one in its place.
// Gives the one it replaces.
using PortDraw = int (*)();
PortDraw replacePortDraw(PortDraw draw);

// Binds the channel's socket to the port that `port` names, moving to random ports while the one
// tried is in use; `port` then names the port bound. 0 on success; 1 when the socket library does
// not start; the lookup's code when the port text cannot be looked up; -1 otherwise.
int createConnection(UTL_String& port);

// The desktop client started by the launcher may connect even when it runs as another user (an
// elevation prompt can do that); its connection is served like the user's own.
void trustPeerProcess(uint32_t processId);

// Accepts the one connection and serves it until the peer closes it: 0 when it closed in order,
// 1 on any failure.
int serveConnection(Options& options);

// Handles one message: a launch message starts the native client with the query's options and
// then the launcher's own. The result of that start, or 0 for any other message.
int handleMessage(UTL_String message, Options& options);
