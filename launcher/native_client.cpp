#include "launcher/native_client.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/debug_log.h"
#include "launcher/product_value.h"
#include "options/secret_options.h"
#include "platform/fault_guard.h"
#include "platform/last_error.h"
#include "platform/processes.h"
#include "platform/windows.h"
#include "product/product_key.h"

namespace {

const char* const WINDOW_CLASS = "OstrelWindow";

// One hidden window serves every call: a new one per launch would pile up for as long as a
// desktop-client session lasts.
platform::Windows::Window hiddenWindow() {
  static platform::Windows::Window window = nullptr;
  if (window == nullptr) {
    platform::windows().registerClass(WINDOW_CLASS);
    window = platform::windows().createHiddenWindow(WINDOW_CLASS);
  }
  return window;
}

struct Buffer {
  char* text = nullptr;
  ~Buffer() { std::free(text); }
};

}  // namespace

void BringWindowToFront() {
  bool completed = platform::guarded([] {
    platform::Windows& windows = platform::windows();
    platform::Windows::Window window = hiddenWindow();
    if (window == nullptr) {
      debugLog("BringWindowToFront: Failed to create window: GLE=%d\n", static_cast<int>(platform::lastError()));
      return;
    }
    platform::Windows::Window foreground = windows.foregroundWindow();
    uint32_t ownThread = windows.currentThreadId();
    uint32_t foregroundThread = windows.windowThreadId(foreground);
    windows.attachThreadInput(ownThread, foregroundThread, true);
    bool foregroundSet = windows.setForegroundWindow(window);
    windows.attachThreadInput(ownThread, foregroundThread, false);
    if (!foregroundSet) {
      debugLog("BringWindowToFront: Failed to set foreground window: GLE=%d\n",
               static_cast<int>(platform::lastError()));
    }
    if (!windows.bringWindowToTop(window)) {
      debugLog("BringWindowToFront: Failed to bring window to top: GLE=%d\n", static_cast<int>(platform::lastError()));
    }
  });
  if (!completed) debugLog("BringWindowToFront: Generic Exception\n");
}

int launchNativeClient(UTL_String commandLine) {
  int result = 0;
  bool completed = platform::guarded([&] {
    BringWindowToFront();
    char client[VALUE_BUFFER_SIZE];
    if (!readProductValue("launchNativeClient", CLIENT_VALUE, client)) return;
    const char* arguments = commandLine.narrow();
    const size_t pathLength = std::strlen(client);
    const size_t argumentsLength = std::strlen(arguments);
    Buffer line;
    line.text = static_cast<char*>(std::calloc(pathLength + argumentsLength + 8, 1));
    if (line.text == nullptr) {
      debugLog("launchNativeClient: command line argument memory allocation error. %s\n",
               maskCommandLine(arguments).c_str());
      return;
    }
    line.text[0] = '"';
    std::memcpy(line.text + 1, client, pathLength);
    line.text[pathLength + 1] = '"';
    std::memcpy(line.text + pathLength + 2, arguments, argumentsLength);
    result = platform::processes().start(nullptr, line.text, true, false, nullptr) ? 1 : 0;
    if (result == 0) {
      int error = static_cast<int>(platform::lastError());
      debugLog("launchNativeClient: Failed to create the process: GLE=%d - %s\n", error,
               maskCommandLine(line.text).c_str());
    }
  });
  if (!completed) {
    debugLog("launchNativeClient: Generic Exception\n");
    return 0;
  }
  return result;
}
