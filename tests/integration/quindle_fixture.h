#pragma once
// Runs of the connection program against a registry of the test's own, with a session journal
// that the stand-in session library writes: one line per session started.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/integration/harness.h"

class QuindleTest : public ::testing::Test {
 protected:
  static constexpr const char* PRODUCT_KEY = "SOFTWARE\\Morvane\\Telvio";
  static constexpr const char* RECENT_LIST_KEY = "SOFTWARE\\Morvane\\Telvio\\Client";

  QuindleTest() : m_journal(m_folder.file("journal")) {
    harness::setEnvironment("TELVIO_SESSION_JOURNAL", m_journal);
  }

  harness::Outcome runQuindle(const std::vector<std::string>& words, const std::string& input = "") {
    return harness::run(harness::programPath("Quindle"), words, input);
  }

  std::string journalBytes() const {
    std::ifstream in(m_journal, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  // The journal's lines, each without its line feed; a last line without one counts as not yet
  // written.
  std::vector<std::string> journal() const {
    std::string bytes = journalBytes();
    std::vector<std::string> lines;
    for (size_t start = 0, end; (end = bytes.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(bytes.substr(start, end - start));
    }
    return lines;
  }

  std::vector<std::string> waitForJournal(size_t count, int timeoutMs = 30000) const {
    timeoutMs = harness::scaled(timeoutMs);
    for (int waited = 0; journal().size() < count && waited < timeoutMs; waited += 20) harness::sleepMs(20);
    return journal();
  }

  // Values "1" to "20" of the recent list; "<unreadable>" where a value cannot be read as a text.
  std::vector<std::string> recentList() {
    std::vector<std::string> values;
    for (int n = 1; n <= 20; ++n) {
      std::string text;
      values.push_back(m_registry.readUserText(RECENT_LIST_KEY, std::to_string(n), text) ? text : "<unreadable>");
    }
    return values;
  }

  harness::TempFolder m_folder;
  harness::TestRegistry m_registry;
  std::string m_journal;
};
