#include "launcher/desktop_client_way.h"

#include "launcher/debug_log.h"
#include "launcher/desktop_client.h"
#include "launcher/launch_channel.h"
#include "options/client_option_definitions.h"
#include "product/product_key.h"

namespace {

bool isSet(const OptionEntry* entry) { return entry != nullptr && entry->isSet == 1; }

}  // namespace

void applyHostConfig(Options& options) {
  if (!isSet(options.findOption("register"))) return;
  OptionEntry* config = options.findOption("config");
  if (config == nullptr || isSet(config)) return;
  char hostConfig[VALUE_BUFFER_SIZE];
  // An empty text leaves the option unset, as a missing value does.
  if (readMachineText(APP_SERVER_KEY_PATH, HOST_CONFIG_VALUE, hostConfig) == MachineRead::Read) {
    options.setValue(config, hostConfig);
  }
}

void runDesktopClientWay(Options& options, int& result) {
  applyHostConfig(options);

  const OptionEntry* requested = options.findOption("socketport");
  UTL_String port =
      isSet(requested) && requested->value != nullptr ? UTL_String(requested->value) : UTL_String(randomPort());
  result = createConnection(port);
  if (result != 0) {
    debugLog("WinMain: Failed to create connection: %s\n", port.narrow());
    return;
  }
  debugLog("WinMain: Created connection on port %s\n", port.narrow());

  // The desktop client is told the port bound, not the one asked for.
  if (OptionEntry* socketPort = options.findOption("socketport")) options.setValue(socketPort, port);
  const UTL_String commandLine = options.buildCommandLine(GROUP_DESKTOP, 1);

  if (isSet(options.findOption("nostart"))) {
    debugLog("WinMain: The Vuzado Doriri is not being started.\n");
    result = 1;
  } else {
    if (!isDesktopClientInstalled()) installDesktopClient();
    result = launchDesktopClient(commandLine);
    if (result != 1) {
      debugLog("WinMain: Failed to launch Vuzado Doriri: %s\n", commandLine.narrow());
      return;
    }
  }
  result = serveConnection(options);
}
