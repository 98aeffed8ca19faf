/*
 * Pins the exact places, in order, where each browser looks for the manifest of a native messaging
 * host, and the names by which a browser can be asked for. A table row gives a browser, a system,
 * the user's folders and the expected list. The parameterised test asks registryLookupOrder for
 * Windows rows and fileLookupOrder for the others, then compares whole vectors, so a missing,
 * added or swapped place fails. The row chooses the system, not a build switch, so Windows and
 * Linux rows run in the same test program.
 */
#include "check/host_lookup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host_system.h"

namespace {

using platform::HostSystem;

// KEY and the Linux rows spell this name out again, because literals can only be joined with
// literals. A change here has to be made in those places too.
const char HOST[] = "com.morvane.telvio.quindle";
// The first member is the home folder that starts the user's paths in the Linux rows. Windows rows
// carry the value as well, though registryLookupOrder is not given it.
const UserFolders USER{"/home/ann", ""};

// An aggregate, so rows are filled by position and the order of the members matters. The name
// becomes the end of the test's name and has to be unique in the table.
struct Lookup {
  const char* name;
  Browser browser;
  HostSystem system;
  UserFolders user;
  std::vector<std::string> places;  // as describePlace shows them, in order
};
// googletest finds this function through the namespace of its argument, so it has to stay beside
// Lookup. Without it a failure would print the raw bytes of the struct.
void PrintTo(const Lookup& value, std::ostream* out) { *out << value.name; }

// The compiler joins adjacent literals, so all three arguments must be literals themselves.
// KEY("HKEY_CURRENT_USER", "SOFTWARE\\Chromium\\NativeMessagingHosts", "32-bit") ends in
// "\com.morvane.telvio.quindle (32-bit view)".
#define KEY(root, path, view) root "\\" path "\\com.morvane.telvio.quindle (" view " view)"
// Expands to four entries: the user's root before the machine's, and in each root the 32-bit view
// before the 64-bit one. It suits a browser with a single key path; Chromium alternates between
// two paths within each view, so its row is written out.
#define EACH_VIEW_AND_ROOT(path)                                                      \
  KEY("HKEY_CURRENT_USER", path, "32-bit"), KEY("HKEY_CURRENT_USER", path, "64-bit"), \
      KEY("HKEY_LOCAL_MACHINE", path, "32-bit"), KEY("HKEY_LOCAL_MACHINE", path, "64-bit")

class HostLookupOrder : public ::testing::TestWithParam<Lookup> {};

// Windows browsers read keys, Linux ones files.
TEST_P(HostLookupOrder, IsTheBrowsersOwn) {
  std::vector<std::string> shown;
  if (GetParam().system == HostSystem::Windows) {
    for (const RegistryPlace& place : registryLookupOrder(GetParam().browser, HOST)) {
      // The text includes root and view, so two places that differ only in the view still compare
      // as different, and a failure can be read.
      shown.push_back(describePlace(place));
    }
  } else {
    // These places are already strings. The user's folders are passed in from the row, which lets
    // the rows try an absolute and a relative config home.
    shown = fileLookupOrder(GetParam().browser, HOST, GetParam().user);
  }
  EXPECT_EQ(shown, GetParam().places);
}

// The function at the end turns each row's name into the test's suffix, as in
// Browsers/HostLookupOrder.IsTheBrowsersOwn/WindowsChrome. googletest accepts only letters, digits
// and underscores there. Among the Linux rows, the config home /srv/conf replaces
// /home/ann/.config for Chrome, the relative "conf" does not, and Firefox stays under
// /home/ann/.mozilla either way.
INSTANTIATE_TEST_SUITE_P(
    Browsers, HostLookupOrder,
    ::testing::Values(Lookup{"WindowsChrome",
                             Browser::Chrome,
                             HostSystem::Windows,
                             USER,
                             {EACH_VIEW_AND_ROOT("SOFTWARE\\Google\\Chrome\\NativeMessagingHosts")}},
                      Lookup{"WindowsEdge",
                             Browser::Edge,
                             HostSystem::Windows,
                             USER,
                             {EACH_VIEW_AND_ROOT("SOFTWARE\\Microsoft\\Edge\\NativeMessagingHosts")}},
                      // A Chromium build reads its own key before Chrome's, in each view of each root.
                      Lookup{"WindowsChromium",
                             Browser::Chromium,
                             HostSystem::Windows,
                             USER,
                             {KEY("HKEY_CURRENT_USER", "SOFTWARE\\Chromium\\NativeMessagingHosts", "32-bit"),
                              KEY("HKEY_CURRENT_USER", "SOFTWARE\\Google\\Chrome\\NativeMessagingHosts", "32-bit"),
                              KEY("HKEY_CURRENT_USER", "SOFTWARE\\Chromium\\NativeMessagingHosts", "64-bit"),
                              KEY("HKEY_CURRENT_USER", "SOFTWARE\\Google\\Chrome\\NativeMessagingHosts", "64-bit"),
                              KEY("HKEY_LOCAL_MACHINE", "SOFTWARE\\Chromium\\NativeMessagingHosts", "32-bit"),
                              KEY("HKEY_LOCAL_MACHINE", "SOFTWARE\\Google\\Chrome\\NativeMessagingHosts", "32-bit"),
                              KEY("HKEY_LOCAL_MACHINE", "SOFTWARE\\Chromium\\NativeMessagingHosts", "64-bit"),
                              KEY("HKEY_LOCAL_MACHINE", "SOFTWARE\\Google\\Chrome\\NativeMessagingHosts", "64-bit")}},
                      Lookup{"WindowsFirefox",
                             Browser::Firefox,
                             HostSystem::Windows,
                             USER,
                             {EACH_VIEW_AND_ROOT("SOFTWARE\\Mozilla\\NativeMessagingHosts")}},
                      Lookup{"LinuxChrome",
                             Browser::Chrome,
                             HostSystem::Linux,
                             USER,
                             {"/home/ann/.config/google-chrome/NativeMessagingHosts/com.morvane.telvio.quindle.json",
                              "/etc/opt/chrome/native-messaging-hosts/com.morvane.telvio.quindle.json"}},
                      Lookup{"LinuxEdge",
                             Browser::Edge,
                             HostSystem::Linux,
                             USER,
                             {"/home/ann/.config/microsoft-edge/NativeMessagingHosts/com.morvane.telvio.quindle.json",
                              "/etc/opt/edge/native-messaging-hosts/com.morvane.telvio.quindle.json"}},
                      Lookup{"LinuxChromium",
                             Browser::Chromium,
                             HostSystem::Linux,
                             USER,
                             {"/home/ann/.config/chromium/NativeMessagingHosts/com.morvane.telvio.quindle.json",
                              "/etc/chromium/native-messaging-hosts/com.morvane.telvio.quindle.json"}},
                      Lookup{"LinuxFirefox",
                             Browser::Firefox,
                             HostSystem::Linux,
                             USER,
                             {"/home/ann/.mozilla/native-messaging-hosts/com.morvane.telvio.quindle.json",
                              "/usr/lib/mozilla/native-messaging-hosts/com.morvane.telvio.quindle.json",
                              "/usr/lib64/mozilla/native-messaging-hosts/com.morvane.telvio.quindle.json"}},
                      // The Chromium family keeps its user data under XDG_CONFIG_HOME; Firefox does not.
                      Lookup{"LinuxChromeConfigHome",
                             Browser::Chrome,
                             HostSystem::Linux,
                             {"/home/ann", "/srv/conf"},
                             {"/srv/conf/google-chrome/NativeMessagingHosts/com.morvane.telvio.quindle.json",
                              "/etc/opt/chrome/native-messaging-hosts/com.morvane.telvio.quindle.json"}},
                      Lookup{"LinuxChromeRelativeConfigHomeIgnored",
                             Browser::Chrome,
                             HostSystem::Linux,
                             {"/home/ann", "conf"},
                             {"/home/ann/.config/google-chrome/NativeMessagingHosts/com.morvane.telvio.quindle.json",
                              "/etc/opt/chrome/native-messaging-hosts/com.morvane.telvio.quindle.json"}},
                      Lookup{"LinuxFirefoxConfigHomeIgnored",
                             Browser::Firefox,
                             HostSystem::Linux,
                             {"/home/ann", "/srv/conf"},
                             {"/home/ann/.mozilla/native-messaging-hosts/com.morvane.telvio.quindle.json",
                              "/usr/lib/mozilla/native-messaging-hosts/com.morvane.telvio.quindle.json",
                              "/usr/lib64/mozilla/native-messaging-hosts/com.morvane.telvio.quindle.json"}},
                      Lookup{"LinuxNoHomeSystemOnly",
                             Browser::Edge,
                             HostSystem::Linux,
                             {"", ""},
                             {"/etc/opt/edge/native-messaging-hosts/com.morvane.telvio.quindle.json"}}),
    [](const ::testing::TestParamInfo<Lookup>& info) { return std::string(info.param.name); });

// The browser counts only where known is true; in the other rows it merely fills the place.
struct Name {
  const char* given;
  bool known;
  Browser browser;
};

TEST(BrowserNamed, AnyLetterCaseOfTheFourNames) {
  // "EDGE" and "Chromium" show that letter case is ignored, and "chrome " with its trailing blank
  // shows that a name has to match whole, without trimming.
  const Name names[] = {{"chrome", true, Browser::Chrome},     {"EDGE", true, Browser::Edge},
                        {"Chromium", true, Browser::Chromium}, {"firefox", true, Browser::Firefox},
                        {"opera", false, Browser::Chrome},     {"", false, Browser::Chrome},
                        {"chrome ", false, Browser::Chrome}};
  for (const Name& name : names) {
    // Set afresh for each row to a value that the Chrome, Edge and Chromium rows do not expect, so
    // a call that returned true without storing its answer would fail there.
    Browser browser = Browser::Firefox;
    EXPECT_EQ(browserNamed(name.given, browser), name.known) << name.given;
    // For a refused name only the return value is checked; the test asks nothing of what is left
    // in the output.
    if (name.known) {
      EXPECT_EQ(browser, name.browser) << name.given;
    }
  }
}

}  // namespace
