// Reading a small file named by a path from the command line: only whole regular files, never
// something that could block or never end. The same cases on Linux and under Wine.
#include "platform/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/unit/scoped_character_set.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

std::basic_string<UTL_WChar> widePath(const fs::path& path) {
  std::u16string text = path.u16string();
  return std::basic_string<UTL_WChar>(text.begin(), text.end());
}

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    m_folder = fs::temp_directory_path() / ("telvio-files-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_folder);
    fs::create_directories(m_folder);
  }
  void TearDown() override { fs::remove_all(m_folder); }

  fs::path write(const fs::path& name, const std::string& content) {
    fs::path path = m_folder / name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  bool read(const fs::path& path, uint32_t limit, std::string& content) {
    return platform::files().readSmallFile(widePath(path).c_str(), limit, content);
  }

  fs::path m_folder;
};

TEST_F(Files, ReadsAWholeRegularFileUpToTheLimit) {
  const std::string bytes = "{\"name\": \"x\"}\r\n\0\x1a\xff"s;
  fs::path path = write("manifest.json", bytes);
  for (uint32_t limit : {static_cast<uint32_t>(bytes.size()), 1024u * 1024u}) {
    std::string content = "left over";
    EXPECT_TRUE(read(path, limit, content)) << limit;
    EXPECT_EQ(content, bytes) << limit;
  }
  std::string content;
  EXPECT_TRUE(read(write("empty.json", ""), 10, content));
  EXPECT_EQ(content, "");
}

TEST_F(Files, RefusesWhatIsNoSmallRegularFile) {
  fs::path big = write("big.json", std::string(101, 'x'));
  fs::create_directories(m_folder / "folder.json");
  std::string content;
  EXPECT_FALSE(read(big, 100, content));
  EXPECT_FALSE(read(m_folder / "folder.json", 100, content));
  EXPECT_FALSE(read(m_folder / "missing.json", 100, content));
  EXPECT_FALSE(read(m_folder / "missing" / "manifest.json", 100, content));
  EXPECT_FALSE(platform::files().readSmallFile(widePath(fs::path()).c_str(), 100, content));
}

// A pipe nobody writes to would block the program for good, a device would never end.
TEST_F(Files, RefusesPipesAndDevicesAtOnce) {
  std::string content;
#ifdef _WIN32
  std::string pipeName = "\\\\.\\pipe\\telvio-files-test-" + std::to_string(GetCurrentProcessId());
  HANDLE pipe = CreateNamedPipeA(pipeName.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 512, 512, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(read(pipeName, 100, content));
  CloseHandle(pipe);
  EXPECT_FALSE(read("\\\\.\\NUL", 100, content));
#else
  fs::path fifo = m_folder / "fifo.json";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(read(fifo, 100, content));
  EXPECT_FALSE(read("/dev/zero", 100, content));
  EXPECT_FALSE(read("/dev/null", 100, content));
#endif
}

// A path beyond ASCII, as a user's folder or an install folder may be named, wide and as narrow
// text, which is UTF-8 whatever the locale or the ANSI code page.
TEST_F(Files, ReadsAPathBeyondAscii) {
  ScopedCharacterSet ascii("C");
  const fs::path folder =
      m_folder / fs::u8path(u8"J\u00f6rg \u041f\u0440\u043e\u0433\u0440\u0430\u043c\u043c\u044b \u30a2\u30d7\u30ea");
  fs::create_directories(folder);
  fs::path path = write(folder / "host.json", "{}");
  std::string content;
  EXPECT_TRUE(read(path, 100, content));
  EXPECT_EQ(content, "{}");

  const std::string narrow = platform::files().systemPathOf(widePath(path));
  EXPECT_EQ(narrow, path.u8string());
  content.clear();
  EXPECT_TRUE(platform::files().readSmallFileNarrow(narrow.c_str(), 100, content));
  EXPECT_EQ(content, "{}");
  EXPECT_EQ(platform::files().pathKind(narrow.c_str()), platform::PathKind::File);
  EXPECT_EQ(platform::files().pathKind(folder.u8string().c_str()), platform::PathKind::Folder);
}

}  // namespace
