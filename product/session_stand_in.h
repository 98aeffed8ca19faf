#pragma once

// Exported by our stand-in for the session library only, which starts no session: how the
// installation check tells it from the real library without calling anything in either.
const char SESSION_STAND_IN_MARKER[] = "telvioSessionStandIn";
