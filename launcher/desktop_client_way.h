#pragma once
#include "options/options.h"

// The launcher's way through the desktop client: host configuration, a bound local port, the
// desktop client installed when missing and started (unless "nostart"), then the launch channel
// served until the desktop client closes it. `result` holds the exit code as each step stores it,
// so that it is right also when an exception ends the way early.
void runDesktopClientWay(Options& options, int& result);

// Gives "config" the registry's "HostConfig" text when a host is being registered and no
// configuration was given.
void applyHostConfig(Options& options);
