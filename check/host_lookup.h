#pragma once
#include <string>
#include <vector>

#include "platform/inspection.h"
#include "platform/registry.h"

// Where each browser looks for a native-messaging host, in the order it looks.

enum class Browser { Chrome, Edge, Chromium, Firefox };

const Browser ALL_BROWSERS[] = {Browser::Chrome, Browser::Edge, Browser::Chromium, Browser::Firefox};

const char* browserName(Browser browser);

// The browser a user names on the command line, whatever the letter case. False for another name.
bool browserNamed(const std::string& name, Browser& browser);

// The Chromium family and Firefox allow extensions by different manifest members.
bool isChromiumFamily(Browser browser);

// One place a browser reads: on Windows a registry key whose default value is the manifest's path,
// elsewhere the manifest file itself.
struct HostPlace {
  bool isRegistryKey = false;
  platform::RegistryRoot root = platform::RegistryRoot::CurrentUser;
  platform::RegistryView view = platform::RegistryView::Bits32;
  std::string path;
};

// The user's folders the browsers read on Linux: $HOME and $XDG_CONFIG_HOME (empty when unset).
struct UserFolders {
  std::string home;
  std::string configHome;
};

// Every place `browser` on `system` looks for the host `hostName`, the one it reads first first.
std::vector<HostPlace> hostLookupOrder(Browser browser, platform::HostSystem system, const std::string& hostName,
                                       const UserFolders& user);

// How a place is shown to a reader: "HKEY_CURRENT_USER\...\name (32-bit view)" or the file's path.
std::string describePlace(const HostPlace& place);
