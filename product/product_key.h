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

// The AIR runtime installer, under the product's root directory.
extern const char* const AIR_INSTALLER_PATH;

// The launcher reads each value into a zeroed buffer of this size: at most 259 characters.
const unsigned VALUE_BUFFER_SIZE = 260;

// A key of HKEY_LOCAL_MACHINE opened for reading by one function and closed when that function
// ends, whatever way it ends.
class MachineKey {
 public:
  explicit MachineKey(const char* path);
  ~MachineKey();
  MachineKey(const MachineKey&) = delete;
  MachineKey& operator=(const MachineKey&) = delete;

  bool isOpen() const { return m_open; }

  // Reads a value as text into `buffer`, zeroed first. The value's type is not examined. False,
  // with the value counted as missing, when the read fails, the value does not fit with its
  // terminator, or its text is empty.
  bool readText(const char* name, char (&buffer)[VALUE_BUFFER_SIZE]);

 private:
  platform::Registry::Key m_key = nullptr;
  bool m_open = false;
};
