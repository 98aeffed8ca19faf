#pragma once
#include "utl/utl_string.h"

// The desktop client: found through the registry value "PortalClient", installed from the
// product's root directory when missing, started with the desktop command line.

// Whether the desktop client's program file can be opened for reading, sharing nothing, now.
bool isDesktopClientInstalled();

// Runs the AIR runtime installer on the desktop client's package and waits until it ends.
// Success or failure shows only in the log.
void installDesktopClient();

// Starts the desktop client with `commandLine` as its arguments, elevated when a host is being
// registered on Vista or later. 1 when it was started, 0 otherwise.
int launchDesktopClient(UTL_String commandLine);
