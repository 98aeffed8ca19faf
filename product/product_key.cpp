/*
 * Names the registry keys and values and reads machine-wide text into a fixed buffer, judging
 * success by the buffer's contents as well as the result code.
 */
#include "product/product_key.h"

#include <cstring>

const char* const PRODUCT_KEY_PATH = "SOFTWARE\\Morvane\\Telvio";
const char* const APP_SERVER_KEY_PATH = "SOFTWARE\\Morvane\\Telvio\\AppServer";
const char* const CLIENT_VALUE = "Client";
const char* const ROOT_PATH_VALUE = "RootPath";
const char* const PORTAL_CLIENT_VALUE = "PortalClient";
const char* const HOST_CONFIG_VALUE = "HostConfig";
const char* const RECENT_LIST_KEY = "SOFTWARE\\Morvane\\Telvio\\Client";
const char* const AIR_INSTALLER_PATH = "Programs\\AIR_Win_installer_files\\Adobe AIR Installer.exe";

MachineRead readMachineText(const char* keyPath, const char* name, char (&buffer)[VALUE_BUFFER_SIZE]) {
  // The last-byte test below relies on this: after a 5-character value, byte 259 is still zero,
  // where stale bytes could make it look too long.
  std::memset(buffer, 0, sizeof buffer);
  uint32_t size = sizeof buffer;
  bool keyOpened = false;
  const int32_t result =
      platform::registry().getValue(platform::RegistryRoot::LocalMachine, keyPath, name, nullptr, buffer, &size, keyOpened);
  if (!keyOpened) return MachineRead::KeyMissing;
  // Data that fills the buffer without a terminator is longer than the launcher takes.
  if (result == 0 && buffer[VALUE_BUFFER_SIZE - 1] == '\0' && buffer[0] != '\0') return MachineRead::Read;
  // A failed or overlong read may have left partial text behind.
  std::memset(buffer, 0, sizeof buffer);
  return MachineRead::ValueMissing;
}
