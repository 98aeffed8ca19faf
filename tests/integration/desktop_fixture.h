#pragma once
// The launcher on the desktop-client way against a registry of the test's own, with the test peers
// in reach: the recorder as "Client", the desktop client peer (its record and script), and an AIR
// installer peer that can be put under a product root.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/integration/launcher_fixture.h"

// The port that the launcher announced in its log, or 0 when it did not.
inline int announcedPort(const std::string& log) {
  const std::string announcement = "WinMain: Created connection on port ";
  size_t at = log.find(announcement);
  if (at == std::string::npos) return 0;
  size_t end = log.find('\n', at);
  if (end == std::string::npos) return 0;
  return std::atoi(log.substr(at + announcement.size(), end - at - announcement.size()).c_str());
}

// Waits for the launcher to announce its port.
inline int announcedPort(const harness::Process& launcher, int timeoutMs = 20000) {
  if (!launcher.waitForLog("WinMain: Created connection on port ", timeoutMs)) return 0;
  // The rest of the line may still be on its way.
  for (int waited = 0; waited < harness::scaled(timeoutMs); waited += 10) {
    if (int port = announcedPort(launcher.log())) return port;
    harness::sleepMs(10);
  }
  return 0;
}

class DesktopWayTest : public LauncherTest {
 protected:
  static constexpr const char* APP_SERVER_KEY = "SOFTWARE\\Morvane\\Telvio\\AppServer";
  static constexpr const char* INSTALLER_PIECE = "Programs\\AIR_Win_installer_files\\Adobe AIR Installer.exe";
  static constexpr const char* PACKAGE_PIECE = "Programs\\AIR_Win_installer_files\\Telvio-client.air";

  DesktopWayTest()
      : m_desktopRecord(m_folder.file("desktop")),
        m_installerRecord(m_folder.file("installer")),
        m_script(m_folder.file("script")),
        m_installTarget(native(m_folder.path() + "/installed/Vuzado Doriri.exe")) {
    harness::setEnvironment("TELVIO_DESKTOP_RECORD", m_desktopRecord);
    harness::setEnvironment("TELVIO_DESKTOP_SCRIPT", m_script);
    harness::setEnvironment("TELVIO_INSTALLER_RECORD", m_installerRecord);
    harness::setEnvironment("TELVIO_INSTALL_SOURCE", harness::programPath("telvio-desktop-client"));
    harness::setEnvironment("TELVIO_INSTALL_TARGET", m_installTarget);
    // Long enough that a launcher going on without waiting would find no desktop client yet.
    harness::setEnvironment("TELVIO_INSTALL_DELAY_MS", "300");
    writeScript({});
  }

  // A path as the programs name it: with backslashes on Windows.
  static std::string native(std::string path) {
#ifdef _WIN32
    std::replace(path.begin(), path.end(), '/', '\\');
#endif
    return path;
  }

  // Where a path that the launcher composes with backslashes is on this system.
  static std::string local(std::string path) {
#ifndef _WIN32
    std::replace(path.begin(), path.end(), '\\', '/');
#endif
    return path;
  }

  // A product root folder under the test's folder; `closingBackslash` as "RootPath" may have it.
  std::string productRoot(bool closingBackslash) const {
    return native(m_folder.path() + "/product root") + (closingBackslash ? "\\" : "");
  }

  // Puts the installer peer where the launcher looks for the installer under `root`.
  void placeInstaller(const std::string& root) {
    std::filesystem::path installer = local(root + INSTALLER_PIECE);
    std::filesystem::create_directories(installer.parent_path());
    std::filesystem::copy_file(harness::programPath("telvio-air-installer"), installer,
                               std::filesystem::copy_options::overwrite_existing);
  }

  // The steps of the desktop client peer, as its script takes them.
  void writeScript(const std::vector<std::string>& steps) {
    std::ofstream out(m_script, std::ios::binary | std::ios::trunc);
    for (const std::string& step : steps) out << step << '\n';
  }

  // A script step that sends `bytes` in one piece.
  static std::string sendStep(const std::string& bytes) {
    std::string step = "send ";
    for (unsigned char c : bytes) {
      if (c == '\\') {
        step += "\\\\";
      } else if (c < 0x20 || c >= 0x7f) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
        step += escaped;
      } else {
        step += static_cast<char>(c);
      }
    }
    return step;
  }

  // What the desktop client peer recorded, a line each. How its connection ended is its last line,
  // written once it has seen the launcher close, so possibly after the launcher has ended: a
  // record that says "connected" is read once it tells the end (or the time is up).
  std::vector<std::string> desktopRecord() const {
    for (int waited = 0;; waited += 10) {
      std::ifstream in(m_desktopRecord, std::ios::binary);
      std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::vector<std::string> record = harness::lines(content);
      const bool connected = std::find(record.begin(), record.end(), "connected") != record.end();
      if (!connected || record.back().rfind("end: ", 0) == 0 || waited >= harness::scaled(20000)) return record;
      harness::sleepMs(10);
    }
  }

  std::vector<std::vector<std::string>> installerRecords() const { return harness::readRecords(m_installerRecord); }

  std::string m_desktopRecord;
  std::string m_installerRecord;
  std::string m_script;
  std::string m_installTarget;

  // Starts the launcher serving the channel itself ("-dc -nostart", then `words`) and waits for the
  // port it announces.
  void startServing(std::vector<std::string> words) {
    words.insert(words.begin(), {"-dc", "-nostart"});
    m_launcher = std::make_unique<harness::Process>(harness::programPath("Ostrel"), words);
    ASSERT_TRUE(m_launcher->started());
    m_port = announcedPort(*m_launcher);
    ASSERT_NE(m_port, 0) << m_launcher->log();
  }

  std::unique_ptr<harness::Process> m_launcher;
  int m_port = 0;
};

