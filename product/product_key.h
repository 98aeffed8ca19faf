#pragma once
#include "platform/registry.h"

// The product's settings under HKEY_LOCAL_MACHINE.
extern const char* const PRODUCT_KEY_PATH;     // "SOFTWARE\Morvane\Telvio"
extern const char* const APP_SERVER_KEY_PATH;  // its subkey "AppServer"

// The values the launcher reads there.
extern const char* const CLIENT_VALUE;         // "Client": the native client's program file
extern const char* const ROOT_PATH_VALUE;      // "RootPath": the product's folder, with its closing separator
extern const char* const PORTAL_CLIENT_VALUE;  // "PortalClient": the desktop client's program file
extern const char* const HOST_CONFIG_VALUE;    // "HostConfig", under "AppServer"

// The user's recent list of connection texts, under HKEY_CURRENT_USER: "SOFTWARE\Morvane\Telvio\Client".
extern const char* const RECENT_LIST_KEY;

// The AIR runtime installer, under the product's root directory.
extern const char* const AIR_INSTALLER_PATH;

// The launcher reads each value into a zeroed buffer of this size: at most 259 characters.
const unsigned VALUE_BUFFER_SIZE = 260;

// How a read of a value of a key of HKEY_LOCAL_MACHINE ended.
enum class MachineRead { Read, KeyMissing, ValueMissing };

// Reads a value as text into `buffer`, zeroed first: one read of the registry when the value is
// there. The value's type is not examined. KeyMissing when the key does not open for reading;
// ValueMissing, with the buffer left zeroed, when the read fails, the value does not fit with its
// terminator, or its text is empty.
MachineRead readMachineText(const char* keyPath, const char* name, char (&buffer)[VALUE_BUFFER_SIZE]);
