#pragma once
#include "utl/utl_string.h"

// Starts the native client that the registry value "Client" names, with the given command line
// after its quoted path. 1 when the process was created, 0 otherwise. Never waits for it.
int launchNativeClient(UTL_String commandLine);

// Makes a hidden window of the launcher the foreground window, so that the program it starts next
// may bring its own window to the front.
void BringWindowToFront();
