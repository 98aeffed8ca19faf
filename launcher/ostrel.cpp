// The launcher: turns its command line of options into a command line for the native client and
// starts it, at once or through the desktop client.
#include <memory>

#include "launcher/debug_log.h"
#include "launcher/desktop_client_way.h"
#include "launcher/native_client.h"
#include "options/client_option_definitions.h"
#include "options/client_options.h"
#include "options/secret_options.h"
#include "platform/fault_guard.h"
#include "platform/program_entry.h"

namespace {

// Where the system splits the command line itself, the words are taken as they came: joining
// them again could bend a word that holds quotes and blanks.
std::unique_ptr<ClientOptions> optionsFrom(const platform::StartupArguments& startup) {
  if (startup.arguments != nullptr) {
    return std::make_unique<ClientOptions>(startup.argumentCount, startup.arguments);
  }
  return std::make_unique<ClientOptions>(startup.commandLine);
}

}  // namespace

int programMain(const platform::StartupArguments& startup) {
  int result = 0;
  bool completed = platform::guarded([&] {
    std::unique_ptr<ClientOptions> options = optionsFrom(startup);
    // The launcher may serve for hours; its secrets leave the process list once they are read.
    if (startup.concealArguments != nullptr && startup.arguments != nullptr) {
      startup.concealArguments(secretArgumentPositions(startup.argumentCount, startup.arguments));
    }
    const OptionEntry* desktopClient = options->findOption("dc");
    if (desktopClient == nullptr || desktopClient->isSet != 1) {
      result = launchNativeClient(options->buildCommandLine(GROUP_NATIVE, 1));
    } else {
      runDesktopClientWay(*options, result);
    }
  });
  if (!completed) debugLog("WinMain: Generic Exception\n");
  return result;
}
