#include "product/product_key.h"

#include <cstring>

const char* const PRODUCT_KEY_PATH = "SOFTWARE\\Morvane\\Telvio";
const char* const APP_SERVER_KEY_PATH = "SOFTWARE\\Morvane\\Telvio\\AppServer";
const char* const CLIENT_VALUE = "Client";
const char* const ROOT_PATH_VALUE = "RootPath";
const char* const PORTAL_CLIENT_VALUE = "PortalClient";
const char* const HOST_CONFIG_VALUE = "HostConfig";
const char* const AIR_INSTALLER_PATH = "Programs\\AIR_Win_installer_files\\Adobe AIR Installer.exe";

MachineKey::MachineKey(const char* path) {
  m_open = platform::registry().openKey(platform::RegistryRoot::LocalMachine, path, false, m_key) == 0;
}

MachineKey::~MachineKey() {
  if (m_open) platform::registry().closeKey(m_key);
}

bool MachineKey::readText(const char* name, char (&buffer)[VALUE_BUFFER_SIZE]) {
  std::memset(buffer, 0, sizeof buffer);
  uint32_t size = sizeof buffer;
  if (!m_open || platform::registry().queryValue(m_key, name, nullptr, buffer, &size) != 0) return false;
  // Data that fills the buffer without a terminator is longer than the launcher takes.
  if (buffer[VALUE_BUFFER_SIZE - 1] != '\0') {
    std::memset(buffer, 0, sizeof buffer);
    return false;
  }
  return buffer[0] != '\0';
}
