// Debian's Firefox ESR, headless, loads a small add-on whose background script sends one string to
// the connection program with runtime.sendNativeMessage: Firefox starts the program with the path
// of our host manifest and the add-on's id, and the session journal then holds that string less
// its first character.
//
// The add-on is unsigned. Debian's ESR honours "xpinstall.signatures.required" set to false, so
// the test puts the packed add-on into the temporary profile as extensions/<add-on id>.xpi, with
// firefox_user.js as its user.js: that turns signing off, lets every install scope load add-ons
// ("extensions.enabledScopes" 15) and leaves add-ons found there enabled instead of waiting for
// the user's consent ("extensions.autoDisableScopes" 0). Firefox reads the host manifest from
// $HOME/.mozilla/native-messaging-hosts/, so HOME is a temporary folder too; it is the test's own,
// which Firefox needs when it runs as root. The browser is started and ended here, every wait
// bounded.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/browser/browser_process.h"
#include "tests/integration/harness.h"

namespace {

using namespace browser_test;

const char* const HOST_NAME = "com.morvane.telvio.quindle";
const char* const ADDON_ID = "quindle-test@telvio.test";

// What firefox_addon/background.js sends, less its first character.
const char* const EXPECTED_COMMAND_LINE = u8R"(-h srv2 -u "Åsa Öberg" -d "C:\Program Files\Telvio" -a 日本語🦊)";

std::string firefoxPath() {
  const char* chosen = std::getenv("TELVIO_FIREFOX");
  return executable(chosen != nullptr && chosen[0] != '\0' ? chosen : "/usr/bin/firefox-esr");
}

class Firefox : public ::testing::TestWithParam<ManifestShape> {};

TEST_P(Firefox, AddOnsMessageReachesTheSessionLessItsFirstCharacter) {
  std::string firefox = firefoxPath();
  if (firefox.empty()) {
    GTEST_SKIP() << "Firefox cannot run here: no firefox-esr at /usr/bin/firefox-esr or TELVIO_FIREFOX "
                    "(scripts/setup installs it)";
  }

  harness::TempFolder folder;
  harness::TestRegistry registry;
  std::string journal = folder.file("journal");
  harness::setEnvironment("TELVIO_SESSION_JOURNAL", journal);

  // The host manifest, in the per-user folder Firefox reads, allowing the test add-on only.
  std::string home = folder.file("home");
  std::filesystem::create_directories(home + "/.mozilla/native-messaging-hosts");
  std::ofstream(home + "/.mozilla/native-messaging-hosts/" + HOST_NAME + ".json") << GetParam().write(
      std::string("{\"name\": \"") + HOST_NAME + "\", \"description\": \"Telvio connection program\", \"path\": \"" +
      harness::programPath("Quindle") + "\", \"type\": \"stdio\", \"allowed_extensions\": [\"" + ADDON_ID + "\"]}\n");

  std::string profile = folder.file("profile");
  std::filesystem::create_directories(profile + "/extensions");
  std::filesystem::copy_file(TELVIO_TEST_ADDON, profile + "/extensions/" + ADDON_ID + ".xpi");
  std::filesystem::copy_file(TELVIO_FIREFOX_USER_PREFERENCES, profile + "/user.js");

  // Everything Firefox keeps per user goes below the temporary HOME; no display, no session bus.
  std::string log = folder.file("firefox.log");
  Browser browser(firefox, {"--headless", "--no-remote", "--profile", profile, "about:blank"}, log,
                  {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config", "XDG_CACHE_HOME=" + home + "/.cache",
                   "XDG_DATA_HOME=" + home + "/.local/share", "XDG_STATE_HOME=" + home + "/.local/state", "DISPLAY",
                   "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS"});
  ASSERT_TRUE(browser.started());

  // A manifest the browser ignores starts nothing.
  expectSession(journal, GetParam(), EXPECTED_COMMAND_LINE, log);
  browser.end();
}

// What the installation check says of these, Firefox says too; the connection program recognises
// its start with each manifest Firefox reads.
INSTANTIATE_TEST_SUITE_P(
    Manifests, Firefox,
    ::testing::Values(
        ManifestShape{"AsThePackagesWriteIt", [](const std::string& manifest) { return manifest; }, true},
        // Firefox reads the JSON, and refuses a member it does not know.
        ManifestShape{"WithANulInAMemberName",
                      [](const std::string& manifest) { return "{\"foo\\u0000bar\": 42, " + manifest.substr(1); },
                      false},
        ManifestShape{"WithANulInTheDescription",
                      [](const std::string& manifest) {
                        std::string changed = manifest;
                        return changed.replace(changed.find("Telvio connection"), 6, "Tel\\u0000vio");
                      },
                      true},
        ManifestShape{"WithoutADescription", withoutDescription, false},
        ManifestShape{"WithAComment", [](const std::string& manifest) { return "// ours\n" + manifest; }, false}),
    shapeName);

}  // namespace
