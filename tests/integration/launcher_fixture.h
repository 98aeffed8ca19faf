#pragma once
// A launcher run against a registry of the test's own whose "Client" is the recorder peer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/integration/harness.h"

class LauncherTest : public ::testing::Test {
 protected:
  static constexpr const char* PRODUCT_KEY = "SOFTWARE\\Morvane\\Telvio";

  LauncherTest() : m_records(m_folder.file("records")) {
    harness::setEnvironment("TELVIO_RECORDER_FILE", m_records);
  }

  void pointClientAtRecorder() { m_registry.setMachineText(PRODUCT_KEY, "Client", harness::programPath("telvio-recorder")); }

  harness::Outcome launch(const std::vector<std::string>& words) {
    return harness::run(harness::programPath("Ostrel"), words);
  }

  std::vector<std::vector<std::string>> records(size_t count) { return harness::waitForRecords(m_records, count); }

  harness::TempFolder m_folder;
  harness::TestRegistry m_registry;
  std::string m_records;
};
