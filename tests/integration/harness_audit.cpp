#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "tests/integration/audit.h"
#include "tests/integration/harness.h"

namespace fs = std::filesystem;

namespace harness {

namespace {

// A file bigger than this is kept only up to here: the tests' own huge files are filler.
const std::uintmax_t LARGEST_KEPT = 16u << 20;

std::string safeName(const std::string& text) {
  std::string name;
  for (unsigned char c : text) name += std::isalnum(c) || c == '-' || c == '.' ? static_cast<char>(c) : '_';
  return name;
}

std::string currentTest() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (info == nullptr) return "outside-tests";
  return std::string(info->test_suite_name()) + "." + info->name();
}

// Tells the audit files of this test program from those of the programs running beside it.
const std::string& runToken() {
  static const std::string token = [] {
    std::random_device device;
    return std::to_string(device()) + std::to_string(device());
  }();
  return token;
}

bool isExempt(const fs::path& file) {
  for (const char* variable : {"TELVIO_RECORDER_FILE", "TELVIO_SESSION_JOURNAL"}) {
    const std::string exempt = environment(variable);
    if (exempt.empty()) continue;
    // By name first: the Windows build's file identities are not to be relied on under Wine.
    fs::path named = fs::path(exempt).lexically_normal().make_preferred();
    std::error_code error;
    if (named == fs::path(file).lexically_normal().make_preferred() || fs::equivalent(file, named, error)) return true;
  }
  return false;
}

}  // namespace

std::string auditFolder() {
  const char* folder = std::getenv("TELVIO_AUDIT_DIR");
  return folder != nullptr ? folder : "";
}

void auditText(const std::string& kind, const std::string& text) {
  const std::string folder = auditFolder();
  if (folder.empty()) return;
  static std::atomic<unsigned> counter{0};
  std::error_code error;
  fs::create_directories(folder, error);
  const std::string name =
      safeName(currentTest()) + "." + runToken() + "." + std::to_string(++counter) + "." + safeName(kind);
  std::ofstream out(fs::path(folder) / name, std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) ADD_FAILURE() << "cannot write the audit file " << name << " in " << folder;
}

void auditFolderFiles(const std::string& folder) {
  if (auditFolder().empty()) return;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
       !error && it != end; it.increment(error)) {
    // Only regular files: a named pipe would wait for a writer for ever.
    std::error_code statusError;
    if (!fs::is_regular_file(it->symlink_status(statusError)) || isExempt(it->path())) continue;
    std::ifstream in(it->path(), std::ios::binary);
    if (!in) continue;  // made unreadable by the test itself
    std::string content;
    content.resize(static_cast<size_t>(std::min(fs::file_size(it->path(), statusError), LARGEST_KEPT)));
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    content.resize(static_cast<size_t>(in.gcount()));
    auditText("file-" + it->path().filename().string(), content);
  }
}

std::vector<size_t> linesWithMarker(const std::string& text, const std::string& marker) {
  std::vector<size_t> found;
  if (marker.empty()) return found;
  auto same = [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  };
  size_t line = 1;
  size_t lineStart = 0;
  for (auto at = text.begin();;) {
    at = std::search(at, text.end(), marker.begin(), marker.end(), same);
    if (at == text.end()) break;
    size_t position = static_cast<size_t>(at - text.begin());
    line += static_cast<size_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(lineStart), at, '\n'));
    lineStart = position;
    if (found.empty() || found.back() != line) found.push_back(line);
    ++at;
  }
  return found;
}

}  // namespace harness
