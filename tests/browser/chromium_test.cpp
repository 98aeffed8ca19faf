// Debian's chromium, headless, loads a small unpacked extension whose service worker opens a port
// to the connection program and posts one string: the session journal then holds that string
// less its first character. The browser is started and ended here, every wait bounded.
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

// What background.js posts, less its first character.
const char* const EXPECTED_COMMAND_LINE = u8R"(-h srv1 -u "Jörg Müller" -d "C:\Program Files\Telvio" -a 中文😀)";

std::string chromiumPath() {
  const char* chosen = std::getenv("TELVIO_CHROMIUM");
  return executable(chosen != nullptr && chosen[0] != '\0' ? chosen : "/usr/bin/chromium");
}

class Chromium : public ::testing::TestWithParam<ManifestShape> {};

TEST_P(Chromium, ExtensionsMessageReachesTheSessionLessItsFirstCharacter) {
  std::string chromium = chromiumPath();
  ASSERT_FALSE(chromium.empty()) << "no chromium at /usr/bin/chromium or TELVIO_CHROMIUM; scripts/setup installs it";

  harness::TempFolder folder;
  harness::TestRegistry registry;
  std::string journal = folder.file("journal");
  harness::setEnvironment("TELVIO_SESSION_JOURNAL", journal);

  // The host manifest, where the browser looks for the hosts of this profile.
  std::string profile = folder.file("profile");
  std::filesystem::create_directories(profile + "/NativeMessagingHosts");
  std::ofstream(profile + "/NativeMessagingHosts/" + HOST_NAME + ".json") << GetParam().write(
      std::string("{\"name\": \"") + HOST_NAME + "\", \"description\": \"Telvio connection program\", \"path\": \"" +
      harness::programPath("Quindle") + "\", \"type\": \"stdio\", \"allowed_origins\": [\"chrome-extension://" +
      TELVIO_TEST_EXTENSION_ID + "/\"]}\n");

  std::string log = folder.file("chromium.log");
  // Its temporary files (the profile's lock socket among them, left behind when it is ended) go
  // with the test's folder.
  std::string temporary = folder.file("tmp");
  std::filesystem::create_directories(temporary);
  Browser browser(chromium,
                  {"--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                   "--disable-background-networking", "--disable-component-update", "--disable-sync",
                   "--disable-features=DisableLoadExtensionCommandLineSwitch", "--user-data-dir=" + profile,
                   "--load-extension=" TELVIO_TEST_EXTENSION, "about:blank"},
                  log, {"TMPDIR=" + temporary});
  ASSERT_TRUE(browser.started());

  // A manifest the browser ignores starts nothing.
  expectSession(journal, GetParam(), EXPECTED_COMMAND_LINE, log);
  browser.end();
}

// What the installation check's reader says of these, Chromium says too.
INSTANTIATE_TEST_SUITE_P(
    Manifests, Chromium,
    ::testing::Values(
        ManifestShape{"AsThePackagesWriteIt", [](const std::string& manifest) { return manifest; }, true},
        ManifestShape{"WithAComment", [](const std::string& manifest) { return "// ours\n" + manifest; }, true},
        ManifestShape{"WithANulInAMemberName",
                      [](const std::string& manifest) { return "{\"foo\\u0000bar\": 42, " + manifest.substr(1); },
                      true},
        ManifestShape{"WithoutADescription", withoutDescription, false},
        ManifestShape{"WithATrailingCommaInTheAllowedList",
                      [](const std::string& manifest) { return manifest.substr(0, manifest.rfind(']')) + ",]}\n"; },
                      false}),
    shapeName);

}  // namespace
