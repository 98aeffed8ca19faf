#pragma once
#include <string>
#include <vector>

#include "platform/registry.h"

// Where each browser looks for a native-messaging host, in the order it looks.

enum class Browser { Chrome, Edge, Chromium, Firefox };

const Browser ALL_BROWSERS[] = {Browser::Chrome, Browser::Edge, Browser::Chromium, Browser::Firefox};

const char* browserName(Browser browser);

// The browser a user names on the command line, whatever the letter case. False for another name.
bool browserNamed(const std::string& name, Browser& browser);

// The Chromium family and Firefox allow extensions by different manifest members.
bool isChromiumFamily(Browser browser);

// A key a browser reads on Windows, whose default value is the manifest's path.
struct RegistryPlace {
  platform::RegistryRoot root;
  platform::RegistryView view;
  std::string path;
};

// The user's folders the browsers read on Linux: $HOME and $XDG_CONFIG_HOME (empty when unset).
struct UserFolders {
  std::string home;
  std::string configHome;
};

// Every key `browser` on Windows reads for the host `hostName`, the one it reads first first.
std::vector<RegistryPlace> registryLookupOrder(Browser browser, const std::string& hostName);

// Every manifest file `browser` on Linux reads for the host `hostName`, the one it reads first first.
std::vector<std::string> fileLookupOrder(Browser browser, const std::string& hostName, const UserFolders& user);

// How a key is shown to a reader: "HKEY_CURRENT_USER\...\name (32-bit view)".
std::string describePlace(const RegistryPlace& place);
