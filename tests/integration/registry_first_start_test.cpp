// The connection program's first start as it meets a user's registry folder: started by root with
// a user's HOME (su without -), then by the user, each run as another uid with setpriv; and started
// while another process holds the registry file's write lock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "platform/posix/registry/file_format.h"
#include "platform/posix/registry/file_read.h"
#include "tests/integration/harness.h"
#include "tests/integration/program_run.h"
#include "tests/unit/platform/file_text.h"

namespace {

namespace fs = std::filesystem;
using telvio_test::ProgramRun;
using telvio_test::readFile;
using telvio_test::runProgram;
using telvio_test::writeFile;

const uid_t USER = 61001;
const uid_t OTHER_USER = 61002;
const char* const CLIENT_KEY = "HKEY_CURRENT_USER\\SOFTWARE\\Morvane\\Telvio\\Client";

// Every entry below `folder` (itself included), with its owner, links not followed.
std::map<std::string, uid_t> ownersIn(const std::string& folder) {
  std::map<std::string, uid_t> owners;
  struct stat status;
  if (lstat(folder.c_str(), &status) == 0) owners[folder] = status.st_uid;
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(folder, ignored); it != fs::recursive_directory_iterator();
       it.increment(ignored)) {
    if (lstat(it->path().c_str(), &status) == 0) owners[it->path().string()] = status.st_uid;
  }
  return owners;
}

// The entries below `folder` with their bytes, to tell that nothing there changed.
std::map<std::string, std::string> contentsOf(const std::string& folder) {
  std::map<std::string, std::string> contents;
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(folder, ignored); it != fs::recursive_directory_iterator();
       it.increment(ignored))
    contents[it->path().string()] = it->is_regular_file() ? readFile(it->path().string()).value_or("?") : "";
  return contents;
}

bool hasClientKey(const std::string& file) {
  platform::RegDocument document;
  return platform::parseRegFile(readFile(file).value_or(""), document) && document.findKey(CLIENT_KEY);
}

void makeOwnedFolder(const std::string& path, uid_t owner, mode_t mode) {
  fs::create_directories(path);
  ASSERT_EQ(chown(path.c_str(), owner, owner), 0);
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// The first folder on the way to `path` that users other than root may not pass through; empty
// when every one lets them.
std::string folderClosedToOthers(const fs::path& path) {
  for (fs::path at = path;; at = at.parent_path()) {
    struct stat status;
    if (stat(at.c_str(), &status) != 0 || (status.st_mode & S_IXOTH) == 0) return at.string();
    if (at == at.root_path() || at.parent_path() == at) return std::string();
  }
}

void makeOwnedLink(const std::string& target, const std::string& link, uid_t owner) {
  fs::create_symlink(target, link);
  ASSERT_EQ(lchown(link.c_str(), owner, owner), 0);
}

class FirstStart : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "telvio-first-start-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    m_base = pattern;
    // Each user passes through to a home of their own, as through /home.
    ASSERT_EQ(chmod(m_base.c_str(), 0755), 0);
    m_journal = m_base + "/journal";
    writeFile(m_journal, "");
    ASSERT_EQ(chmod(m_journal.c_str(), 0666), 0);
    // The other users must reach the program and the libraries it loads from its own folder. The
    // build folder may lie where only its owner may enter (a checkout in a home of mode 0700, in
    // mktemp -d), so they run from a copy in the test's folder.
    const fs::path built = harness::programPath("Quindle");
    const std::string programs = m_base + "/programs";
    fs::create_directory(programs);
    ASSERT_EQ(chmod(programs.c_str(), 0755), 0);
    for (const fs::directory_entry& entry : fs::directory_iterator(built.parent_path())) {
      const std::string name = entry.path().filename().string();
      if (entry.path() == built || (name.rfind("lib", 0) == 0 && entry.path().extension() == ".so"))
        fs::copy_file(entry.path(), programs + "/" + name);
    }
    m_program = programs + "/" + built.filename().string();
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(m_base, ignored);
  }

  size_t sessionsStarted() const {
    const std::string journal = readFile(m_journal).value_or("");
    return static_cast<size_t>(std::count(journal.begin(), journal.end(), '\n'));
  }

  // The connection program with `environment` in place of the test's settings variables, as
  // `uid` when it is not root.
  ProgramRun run(const std::vector<std::string>& environment, uid_t uid = 0) const {
    return runProgram({m_program, "-h", "srv1"}, environment, std::string(), uid, 60);
  }

  std::string m_base;
  std::string m_journal;
  std::string m_program;
};

struct Layout {
  const char* label;
  // Makes the home's state before the first start; gives the folder outside the home that a link
  // points into, which must stay as it is.
  std::function<std::string(const std::string& base, const std::string& home)> make;
  bool userCanWrite;  // whether the layout lets the user's own start make the key
};

TEST_F(FirstStart, RootWithAUsersHomeWritesOnlyWhatTheUserCouldAndLeavesNothingOfRoots) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can start the program as root and as other users";
  const std::string closed = folderClosedToOthers(m_base);
  ASSERT_TRUE(closed.empty()) << "other users cannot pass through " << closed
                              << "; point TMPDIR at a folder every user may enter";
  const std::vector<Layout> layouts = {
      {"no ~/.config yet", [](const std::string&, const std::string&) { return std::string(); }, true},
      {"~/.config without its telvio folder",
       [](const std::string&, const std::string& home) {
         makeOwnedFolder(home + "/.config", USER, 0755);
         return std::string();
       },
       true},
      {"~/.config/telvio a link to a folder only root may enter",
       [](const std::string& base, const std::string& home) {
         makeOwnedFolder(base + "/root-only", 0, 0700);
         makeOwnedFolder(home + "/.config", USER, 0755);
         makeOwnedLink(base + "/root-only", home + "/.config/telvio", USER);
         return base + "/root-only";
       },
       false},
      {"~/.config/telvio a link to another user's telvio folder",
       [](const std::string& base, const std::string& home) {
         const std::string other = base + "/other/.config/telvio";
         makeOwnedFolder(base + "/other", OTHER_USER, 0755);
         makeOwnedFolder(base + "/other/.config", OTHER_USER, 0755);
         makeOwnedFolder(other, OTHER_USER, 0755);
         writeFile(other + "/user.reg", "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Other]\n");
         EXPECT_EQ(chown((other + "/user.reg").c_str(), OTHER_USER, OTHER_USER), 0);
         makeOwnedFolder(home + "/.config", USER, 0755);
         makeOwnedLink(other, home + "/.config/telvio", USER);
         return base + "/other";
       },
       false},
      {"user.reg.lock a link to a file root would make",
       [](const std::string& base, const std::string& home) {
         makeOwnedFolder(base + "/system", 0, 0755);
         makeOwnedFolder(home + "/.config/telvio", USER, 0700);
         EXPECT_EQ(chown((home + "/.config").c_str(), USER, USER), 0);
         makeOwnedLink(base + "/system/nologin", home + "/.config/telvio/user.reg.lock", USER);
         return base + "/system";
       },
       false},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.label);
    const std::string home = m_base + "/" + std::to_string(&layout - layouts.data());
    makeOwnedFolder(home, USER, 0700);
    const std::string outside = layout.make(m_base, home);
    const auto outsideBefore = outside.empty() ? std::map<std::string, std::string>() : contentsOf(outside);
    const std::vector<std::string> environment = {"HOME=" + home, "TELVIO_SESSION_JOURNAL=" + m_journal};
    const std::string userFile = home + "/.config/telvio/user.reg";

    const size_t before = sessionsStarted();
    const ProgramRun root = run(environment);
    ASSERT_TRUE(root.finished);
    EXPECT_EQ(root.exitCode, 0);
    EXPECT_EQ(sessionsStarted(), before + 1) << "the session starts all the same";
    for (const auto& [path, owner] : ownersIn(home)) EXPECT_EQ(owner, USER) << path << " is not the user's";
    if (!outside.empty()) {
      EXPECT_EQ(contentsOf(outside), outsideBefore) << "root wrote outside the home";
    }
    if (layout.userCanWrite) {
      EXPECT_TRUE(hasClientKey(userFile)) << "root made the key as the user would";
    }

    const ProgramRun user = run(environment, USER);
    ASSERT_TRUE(user.finished);
    EXPECT_EQ(user.exitCode, 0);
    EXPECT_EQ(sessionsStarted(), before + 2);
    if (layout.userCanWrite) {
      EXPECT_TRUE(hasClientKey(userFile)) << "the user's start finds or makes the key";
    }
    for (const auto& [path, owner] : ownersIn(home)) EXPECT_EQ(owner, USER) << path;
    if (!outside.empty()) {
      EXPECT_EQ(contentsOf(outside), outsideBefore);
    }
  }
}

// Any process that can open the lock file can hold it for ever; the start waits for it no longer
// than for the update lock, then goes on without the recent list.
TEST_F(FirstStart, HeldWriteLockHoldsTheSessionBackNoLongerThanItsBound) {
  const std::string folder = m_base + "/registry";
  fs::create_directories(folder);
  const int lock = open((folder + "/user.reg.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  const ProgramRun held = run({"TELVIO_REGISTRY=" + folder, "TELVIO_SESSION_JOURNAL=" + m_journal});
  close(lock);
  ASSERT_TRUE(held.finished) << "still waiting after a minute";
  EXPECT_EQ(held.exitCode, 0);
  EXPECT_EQ(sessionsStarted(), 1u);
  // The recent list's own lock is free, so the one wait is the write lock's 5 s.
  EXPECT_GE(held.seconds, 4.5);
  EXPECT_LT(held.seconds, 15.0);
  std::cout << "start with the write lock held: " << held.seconds << " s\n";
}

}  // namespace
