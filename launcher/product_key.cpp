#include "launcher/product_key.h"

#include <cstring>

const char* const PRODUCT_KEY_PATH = "SOFTWARE\\Morvane\\Telvio";
const char* const APP_SERVER_KEY_PATH = "SOFTWARE\\Morvane\\Telvio\\AppServer";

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
