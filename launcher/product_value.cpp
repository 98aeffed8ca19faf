#include "launcher/product_value.h"

#include "launcher/debug_log.h"

bool readProductValue(const char* caller, const char* name, char (&buffer)[VALUE_BUFFER_SIZE]) {
  switch (readMachineText(PRODUCT_KEY_PATH, name, buffer)) {
    case MachineRead::Read:
      return true;
    case MachineRead::KeyMissing:
      debugLog("%s: Failed to open registry key: %s\n", caller, PRODUCT_KEY_PATH);
      return false;
    case MachineRead::ValueMissing:
      break;
  }
  debugLog("%s: Failed to query registry value: %s\\%s\n", caller, PRODUCT_KEY_PATH, name);
  return false;
}
