#include "launcher/desktop_client.h"

#include <cstring>
#include <memory>

#include "launcher/debug_log.h"
#include "launcher/launch_channel.h"
#include "launcher/product_value.h"
#include "platform/fault_guard.h"
#include "platform/last_error.h"
#include "platform/processes.h"
#include "product/product_key.h"
#include "utl/utl_allocator.h"

namespace {

const char* const PACKAGE_PATH = "Programs\\AIR_Win_installer_files\\Telvio-client.air";
const uint32_t VISTA_MAJOR_VERSION = 6;

bool isVistaOrLater() { return platform::processes().windowsMajorVersion() >= VISTA_MAJOR_VERSION; }

int lastErrorCode() { return static_cast<int>(platform::lastError()); }

struct ReleaseToAllocator {
  void operator()(char* block) const { platform::Seam<UTL_Allocator>::get().release(block); }
};
using CommandLineBuffer = std::unique_ptr<char, ReleaseToAllocator>;

}  // namespace

bool isDesktopClientInstalled() {
  bool installed = false;
  bool completed = platform::guarded([&] {
    char programFile[VALUE_BUFFER_SIZE];
    if (!readProductValue("isDesktopClientInstalled", PORTAL_CLIENT_VALUE, programFile)) return;
    installed = platform::processes().canOpenExclusively(programFile);
  });
  if (!completed) {
    debugLog("isDesktopClientInstalled: Generic Exception\n");
    return false;
  }
  return installed;
}

void installDesktopClient() {
  bool completed = platform::guarded([] {
    char rootText[VALUE_BUFFER_SIZE];
    if (!readProductValue("installDesktopClient", ROOT_PATH_VALUE, rootText)) return;
    const UTL_String root(rootText);
    const UTL_String installer = root + AIR_INSTALLER_PATH;
    const UTL_String package = root + PACKAGE_PATH;
    // The location is the root directory without its closing backslash.
    const UTL_String location = root.endsWith("\\") ? root.substring(0, root.length() - 1) : root;
    const UTL_String parameters =
        UTL_String("-silent -eulaAccepted -location \"") + location + "\" \"" + package + "\"";

    if (!isVistaOrLater()) {
      const UTL_String commandLine = UTL_String("\"") + installer + "\" " + parameters;
      if (!platform::processes().start(nullptr, commandLine.narrow(), false, true, nullptr)) {
        debugLog("installDesktopClient: Failed to create the process: GLE=%d - %s\n", lastErrorCode(),
                 commandLine.narrow());
      }
      return;
    }
    if (!platform::processes().startElevated(installer.narrow(), parameters.narrow(), false, true, nullptr)) {
      int error = lastErrorCode();
      debugLog("installDesktopClient: Failed to execute the process: GLE=%d - %s %s\n", error, installer.narrow(),
               parameters.narrow());
    }
  });
  if (!completed) debugLog("installDesktopClient: Generic Exception\n");
}

int launchDesktopClient(UTL_String commandLine) {
  int result = 0;
  bool completed = platform::guarded([&] {
    char programFile[VALUE_BUFFER_SIZE];
    if (!readProductValue("launchDesktopClient", PORTAL_CLIENT_VALUE, programFile)) return;
    uint32_t processId = 0;
    const bool registering = commandLine.startsWith("-register") || commandLine.find(" -register", 0) != UTL_NOT_FOUND;
    if (registering && isVistaOrLater()) {
      result = platform::processes().startElevated(programFile, commandLine.narrow(), true, false, &processId) ? 1 : 0;
      if (result == 0) {
        int error = lastErrorCode();
        debugLog("launchDesktopClient: Failed to ShellExecute: GLE=%d - %s %s\n", error, programFile,
                 commandLine.narrow());
      }
    } else {
      if (commandLine.length() == 0) {
        debugLog("launchDesktopClient: Command line arguments are empty.\n");
        return;
      }
      const size_t size = size_t{commandLine.length()} + 1;
      // Released on every way out, a start that throws included, and only after the last-error
      // code of a failed start has been read.
      CommandLineBuffer buffer(static_cast<char*>(platform::Seam<UTL_Allocator>::get().allocate(size)));
      if (!buffer) {
        debugLog("launchDesktopClient: command line argument memory allocation error. %s\n", commandLine.narrow());
        return;
      }
      std::memset(buffer.get(), 0, size);
      std::memcpy(buffer.get(), commandLine.narrow(), commandLine.length());
      result = platform::processes().start(programFile, buffer.get(), true, false, &processId) ? 1 : 0;
      if (result == 0) {
        int error = lastErrorCode();
        debugLog("launchDesktopClient: Failed to create the process: GLE=%d - %s %s\n", error, programFile,
                 commandLine.narrow());
      }
    }
    if (result == 1) trustPeerProcess(processId);
  });
  if (!completed) {
    debugLog("launchDesktopClient: Generic Exception\n");
    return 0;
  }
  return result;
}
