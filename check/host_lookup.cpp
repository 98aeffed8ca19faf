/*
 * Turns a browser and a host name into the ordered list of places where that browser looks:
 * registry keys on Windows, manifest files on Linux. The two lookup functions join the per-browser
 * folders from the unnamed namespace with the host name. A caller walks the result and stops at
 * the first hit, so the order of the entries is part of the answer. Only texts are built here;
 * neither the registry nor the disk is touched.
 */
#include "check/host_lookup.h"

#include "base/ascii_case.h"

using platform::RegistryRoot;
using platform::RegistryView;

namespace {

// The keys under each root that name a browser's hosts. A Chromium build reads its own key before
// Chrome's.
std::vector<std::string> registryKeys(Browser browser) {
  switch (browser) {
    case Browser::Chrome:
      return {"SOFTWARE\\Google\\Chrome\\NativeMessagingHosts"};
    case Browser::Edge:
      return {"SOFTWARE\\Microsoft\\Edge\\NativeMessagingHosts"};
    case Browser::Chromium:
      return {"SOFTWARE\\Chromium\\NativeMessagingHosts", "SOFTWARE\\Google\\Chrome\\NativeMessagingHosts"};
    case Browser::Firefox:
      return {"SOFTWARE\\Mozilla\\NativeMessagingHosts"};
  }
  // Reached only by a value outside the enumeration, which then has no places at all.
  return {};
}

// The browser's per-user folder; XDG_CONFIG_HOME counts only when it is an absolute path.
std::string userFolder(Browser browser, const UserFolders& user) {
  // Firefox is settled before the configuration folder is worked out, because XDG_CONFIG_HOME has
  // no part in its path.
  if (browser == Browser::Firefox) return user.home + "/.mozilla/native-messaging-hosts";
  std::string config = !user.configHome.empty() && user.configHome[0] == '/' ? user.configHome : user.home + "/.config";
  switch (browser) {
    case Browser::Chrome:
      return config + "/google-chrome/NativeMessagingHosts";
    case Browser::Edge:
      return config + "/microsoft-edge/NativeMessagingHosts";
    default:
      return config + "/chromium/NativeMessagingHosts";
  }
}

std::vector<std::string> systemFolders(Browser browser) {
  switch (browser) {
    case Browser::Chrome:
      return {"/etc/opt/chrome/native-messaging-hosts"};
    case Browser::Edge:
      return {"/etc/opt/edge/native-messaging-hosts"};
    case Browser::Chromium:
      return {"/etc/chromium/native-messaging-hosts"};
    case Browser::Firefox:
      return {"/usr/lib/mozilla/native-messaging-hosts", "/usr/lib64/mozilla/native-messaging-hosts"};
  }
  return {};
}

}  // namespace

const char* browserName(Browser browser) {
  switch (browser) {
    case Browser::Chrome:
      return "Chrome";
    case Browser::Edge:
      return "Edge";
    case Browser::Chromium:
      return "Chromium";
    case Browser::Firefox:
      return "Firefox";
  }
  return "";
}

bool browserNamed(const std::string& name, Browser& browser) {
  // When no name matches, `browser` keeps its old value, so callers must test the result before
  // using it.
  for (Browser each : ALL_BROWSERS) {
    if (base::equalsIgnoringAsciiCase(name, browserName(each))) {
      browser = each;
      return true;
    }
  }
  return false;
}

bool isChromiumFamily(Browser browser) { return browser != Browser::Firefox; }

std::vector<RegistryPlace> registryLookupOrder(Browser browser, const std::string& hostName) {
  std::vector<RegistryPlace> places;
  // The nesting sets the order: root first, then view, then key. Chrome gets 2 x 2 x 1 = 4 places
  // and Chromium 2 x 2 x 2 = 8, with the current user's all ahead of the machine's.
  for (RegistryRoot root : {RegistryRoot::CurrentUser, RegistryRoot::LocalMachine}) {
    for (RegistryView view : {RegistryView::Bits32, RegistryView::Bits64}) {
      for (const std::string& key : registryKeys(browser)) {
        places.push_back(RegistryPlace{root, view, key + "\\" + hostName});
      }
    }
  }
  return places;
}

std::vector<std::string> fileLookupOrder(Browser browser, const std::string& hostName, const UserFolders& user) {
  std::vector<std::string> places;
  // Without a home folder there is no per-user place to read, unless the Chromium family's own
  // configuration folder is named.
  bool configNamed = !user.configHome.empty() && user.configHome[0] == '/';
  // With no home and a configuration folder of /cfg, Chrome still gets a place under
  // /cfg/google-chrome, but Firefox gets none. Without this test an empty home would give a path
  // starting at the root, /.mozilla.
  if (!user.home.empty() || (isChromiumFamily(browser) && configNamed)) {
    places.push_back(userFolder(browser, user) + "/" + hostName + ".json");
  }
  for (const std::string& folder : systemFolders(browser)) places.push_back(folder + "/" + hostName + ".json");
  return places;
}

std::string describePlace(const RegistryPlace& place) {
  return std::string(place.root == RegistryRoot::LocalMachine ? "HKEY_LOCAL_MACHINE\\" : "HKEY_CURRENT_USER\\") +
         place.path + (place.view == RegistryView::Bits32 ? " (32-bit view)" : " (64-bit view)");
}
