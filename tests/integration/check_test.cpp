// The installation check as a user runs it on Linux: through the programs' own entry, in the
// user's locale, with the paths as the system gives them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/integration/harness.h"

namespace {

const char HOST[] = "com.morvane.telvio.quindle";

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class InstallationCheck : public ::testing::Test {
 protected:
  InstallationCheck() {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "LC_ALL", "TELVIO_PROBE_TRACE"})
      m_saved.emplace_back(name, harness::environment(name));
    std::string bin = harness::programPath("Quindle");
    bin.resize(bin.rfind('/') + 1);
    m_registry.setMachineText("SOFTWARE\\Morvane\\Telvio", "Client", harness::programPath("Quindle"));
    m_registry.setMachineText("SOFTWARE\\Morvane\\Telvio", "RootPath", bin);
  }
  ~InstallationCheck() override {
    for (const auto& saved : m_saved) harness::setEnvironment(saved.first, saved.second);
  }

  // A user's own manifest for `browser` in `folder`, made with its folders.
  void userManifest(const std::string& folder, const std::string& allowed) {
    ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
    writeFile(folder + "/" + HOST + ".json", std::string("{\"name\": \"") + HOST +
                                                 "\", \"description\": \"Telvio\", \"type\": \"stdio\", \"path\": \"" +
                                                 harness::programPath("Quindle") + "\", " + allowed + "}\n");
  }

  std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      result.push_back(text.substr(start, end - start));
    }
    return result;
  }

  harness::TempFolder m_folder;
  harness::TestRegistry m_registry;
  std::vector<std::pair<std::string, std::string>> m_saved;
};

// A home and a configuration folder whose names go beyond ASCII, in a UTF-8 locale: both
// manifests are read, and Firefox's start is recognised with the path Firefox gives.
TEST_F(InstallationCheck, HomeBeyondAsciiInAUtf8Locale) {
  const std::string home = m_folder.path() + "/jos\xC3\xA9";
  const std::string config = m_folder.path() + "/r\xC3\xA9glages";
  harness::setEnvironment("HOME", home);
  harness::setEnvironment("XDG_CONFIG_HOME", config);
  harness::setEnvironment("LC_ALL", "C.UTF-8");
  userManifest(config + "/chromium/NativeMessagingHosts",
               "\"allowed_origins\": [\"chrome-extension://abcdefghijklmnopabcdefghijklmnop/\"]");
  userManifest(home + "/.mozilla/native-messaging-hosts", "\"allowed_extensions\": [\"quindle-test@telvio.test\"]");

  // The harness keeps what a program writes on standard error; the check's findings go to its output.
  harness::Outcome outcome =
      harness::run("/bin/sh", {"-c", "exec \"$0\" \"$@\" 1>&2", harness::programPath("telvio-check"), "--browser",
                               "Chromium", "--browser", "firefox"});
  ASSERT_TRUE(outcome.finished);
  const std::string chromium = config + "/chromium/NativeMessagingHosts/" + HOST + ".json";
  const std::string firefox = home + "/.mozilla/native-messaging-hosts/" + HOST + ".json";
  EXPECT_THAT(
      lines(outcome.log),
      ::testing::IsSupersetOf(std::vector<std::string>{
          "ok       Chromium host registration: found " + chromium,
          "ok       Chromium manifest: " + chromium + " parses as Chromium reads JSON and names the host " + HOST + ".",
          "ok       Chromium allowed extensions: 1 allowed: "
          "chrome-extension://abcdefghijklmnopabcdefghijklmnop/.",
          "ok       Firefox manifest: " + firefox + " parses as Firefox reads JSON and names the host " + HOST + ".",
          "ok       Firefox start: the connection program recognises Firefox's start with " + firefox + "."}))
      << outcome.log;
}

// Root, with a user's TELVIO_REGISTRY kept (su without "-"), checks an installation whose
// connection program lies in that user's folder: the library there is not run.
TEST_F(InstallationCheck, SessionLibraryInAUsersFolderIsNotRun) {
  const std::string folder = m_folder.path() + "/users-telvio";
  std::string bin = harness::programPath("Quindle");
  bin.resize(bin.rfind('/') + 1);
  ASSERT_EQ(std::system(("mkdir '" + folder + "' && cp '" + harness::programPath("Quindle") + "' '" + folder +
                         "/quindle' && cp '" + bin + "libprobe.so' '" + folder + "/libhollin.so'")
                            .c_str()),
            0);
  // Root's own build lies where root alone may write; the folder is made another user's.
  if (geteuid() == 0) {
    ASSERT_EQ(std::system(("chown -R 65534:65534 '" + folder + "'").c_str()), 0);
  }
  m_registry.setMachineText("SOFTWARE\\Morvane\\Telvio", "Client", folder + "/quindle");
  const std::string trace = m_folder.path() + "/trace";
  harness::setEnvironment("TELVIO_PROBE_TRACE", trace);

  harness::Outcome outcome = harness::run(
      "/bin/sh", {"-c", "exec \"$0\" \"$@\" 1>&2", harness::programPath("telvio-check"), "--browser", "firefox"});
  harness::setEnvironment("TELVIO_PROBE_TRACE", "");
  ASSERT_TRUE(outcome.finished);
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_NE(outcome.log.find("problem  Session library: " + folder + "/libhollin.so is not loaded to be looked at: "),
            std::string::npos)
      << outcome.log;
  EXPECT_FALSE(std::ifstream(trace).good()) << "the library ran";
}

}  // namespace
