// Root started with a user's environment (su without -): what the user's variables name is neither
// read, run nor written; the same variables are obeyed for the user and where root alone put
// them. And a registry file beyond its bound costs a session start neither time nor memory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/harness.h"
#include "tests/integration/program_run.h"

namespace {

namespace fs = std::filesystem;
using telvio_test::ProgramRun;
using telvio_test::runProgram;
using ::testing::HasSubstr;
using ::testing::Not;

const uid_t USER = 61011;
const char* const HEADER = "Windows Registry Editor Version 5.00\n\n";
const char* const PRODUCT_SECTION = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane\\Telvio]\n";

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Every entry below `folder`, with its owner, mode and bytes, to tell that nothing there changed.
std::map<std::string, std::string> stateOf(const std::string& folder) {
  std::map<std::string, std::string> state;
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(folder, ignored); it != fs::recursive_directory_iterator();
       it.increment(ignored)) {
    struct stat status;
    if (lstat(it->path().c_str(), &status) != 0) continue;
    state[it->path().string()] = std::to_string(status.st_uid) + " " + std::to_string(status.st_mode) + " " +
                                 (S_ISREG(status.st_mode) ? readFile(it->path().string()) : std::string());
  }
  return state;
}

void makeFolder(const std::string& path, uid_t owner, mode_t mode) {
  fs::create_directories(path);
  ASSERT_EQ(chown(path.c_str(), owner, owner), 0);
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

void makeFile(const std::string& path, const std::string& text, uid_t owner, mode_t mode) {
  writeFile(path, text);
  ASSERT_EQ(chown(path.c_str(), owner, owner), 0);
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

class RootSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "only root can run the programs as root and as another user";
    std::string pattern = (fs::temp_directory_path() / "telvio-root-settings-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    m_base = pattern;
    // Other uids pass through to their own folders; the build may lie where they cannot enter, so
    // what they run is copied here.
    ASSERT_EQ(chmod(m_base.c_str(), 0755), 0);
    m_bin = m_base + "/bin";
    makeFolder(m_bin, 0, 0755);
    for (const char* name : {"Ostrel", "Quindle", "telvio-check"}) {
      const std::string program = harness::programPath(name);
      fs::copy_file(program, m_bin + "/" + fs::path(program).filename().string());
    }
    for (const char* library : {"libhollin.so", "libskin.so"})
      fs::copy_file(fs::path(harness::programPath("Quindle")).parent_path() / library, m_bin + "/" + library);
    m_rootHome = m_base + "/root-home";
    makeFolder(m_rootHome, 0, 0700);
    m_user = m_base + "/user";
    makeFolder(m_user, USER, 0755);
    // What the user's registry names: a program that notes who ran it.
    m_marker = m_user + "/ran";
    m_evil = m_user + "/evil.sh";
    makeFile(m_evil, "#!/bin/sh\nid -u > '" + m_marker + "'\n", USER, 0755);
  }
  void TearDown() override {
    std::error_code ignored;
    if (!m_base.empty()) fs::remove_all(m_base, ignored);
  }

  std::string machineFile(const std::string& client) const {
    return std::string(HEADER) + PRODUCT_SECTION + "\"Client\"=\"" + client + "\"\n\"RootPath\"=\"" + m_bin + "/\"\n\n";
  }
  std::string ostrel() const { return m_bin + "/ostrel"; }
  std::string quindle() const { return m_bin + "/quindle"; }
  std::string log() const { return m_base + "/log"; }

 public:
  std::string m_base, m_bin, m_rootHome, m_user, m_marker, m_evil;
};

struct Layout {
  const char* label;
  // Makes the registry folder below the test's base, gives it and the part of the reason that names
  // who else could change it.
  std::function<std::string(RootSettings& test, const std::string& machine)> make;
  std::string culprit;
};

// The user's own registry, where root with the user's TELVIO_REGISTRY would have read "Client".
TEST_F(RootSettings, RootRunsNothingAndWritesNothingWhereAUsersVariablesPoint) {
  const std::string user = std::to_string(USER);
  const std::vector<Layout> layouts = {
      {"the user's folder",
       [](RootSettings& t, const std::string& machine) {
         makeFile(t.m_user + "/machine.reg", machine, USER, 0644);
         return t.m_user;
       },
       "/user belongs to user " + user + ", not root"},
      {"root's folder that everyone may write",
       [](RootSettings& t, const std::string& machine) {
         const std::string folder = t.m_base + "/open";
         makeFolder(folder, 0, 0777);
         makeFile(folder + "/machine.reg", machine, 0, 0644);
         return folder;
       },
       "everyone may write "},
      {"root's folder inside the user's",
       [](RootSettings& t, const std::string& machine) {
         const std::string folder = t.m_user + "/inner";
         makeFolder(folder, 0, 0755);
         makeFile(folder + "/machine.reg", machine, 0, 0644);
         return folder;
       },
       "/user belongs to user " + user + ", not root"},
      {"root's folder reached through the user's link",
       [](RootSettings& t, const std::string& machine) {
         const std::string folder = t.m_base + "/rootonly";
         makeFolder(folder, 0, 0755);
         makeFile(folder + "/machine.reg", machine, 0, 0644);
         fs::create_symlink(folder, t.m_base + "/link");
         EXPECT_EQ(lchown((t.m_base + "/link").c_str(), USER, USER), 0);
         return t.m_base + "/link";
       },
       "/link is a link of user " + user},
      {"root's folder with the user's machine.reg",
       [](RootSettings& t, const std::string& machine) {
         const std::string folder = t.m_base + "/usersfile";
         makeFolder(folder, 0, 0755);
         makeFile(folder + "/machine.reg", machine, USER, 0644);
         return folder;
       },
       "/usersfile/machine.reg belongs to user " + user},
      {"root's folder with a machine.reg that a group may write",
       [](RootSettings& t, const std::string& machine) {
         const std::string folder = t.m_base + "/groupfile";
         makeFolder(folder, 0, 0755);
         makeFile(folder + "/machine.reg", machine, 0, 0664);
         return folder;
       },
       "group 0 may write "},
  };
  const std::string journal = m_user + "/journal";
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.label);
    const std::string folder = layout.make(*this, machineFile(m_evil));
    const auto before = stateOf(m_user);
    const auto folderBefore = stateOf(folder);
    const ProgramRun launch =
        runProgram({ostrel(), "-h", "srv1", "-u", "bob"},
                   {"HOME=" + m_rootHome, "TELVIO_REGISTRY=" + folder, "TELVIO_SESSION_JOURNAL=" + journal}, log());
    ASSERT_TRUE(launch.finished) << launch.log;
    EXPECT_FALSE(fs::exists(m_marker)) << "root ran the program the user's registry names";
    EXPECT_THAT(launch.log, HasSubstr("TELVIO_REGISTRY names " + folder + ", the folder of the registry files, but "));
    EXPECT_THAT(launch.log, HasSubstr(layout.culprit));
    EXPECT_THAT(launch.log, HasSubstr("read from /etc/telvio"));
    EXPECT_EQ(stateOf(m_user), before) << "root wrote where the user pointed";
    EXPECT_EQ(stateOf(folder), folderBefore);
  }
}

// The same variables as the user's own are obeyed: the check above is root's alone.
TEST_F(RootSettings, TheUserStillGetsWhatTheUsersVariablesName) {
  makeFile(m_user + "/machine.reg", machineFile(m_evil), USER, 0644);
  const ProgramRun launch =
      runProgram({ostrel(), "-h", "srv1", "-u", "bob"}, {"HOME=" + m_user, "TELVIO_REGISTRY=" + m_user}, log(), USER);
  ASSERT_TRUE(launch.finished) << launch.log;
  EXPECT_THAT(launch.log, Not(HasSubstr("TELVIO_REGISTRY names")));
  // The launcher does not wait for the program it starts.
  for (int i = 0; i < 500 && readFile(m_marker).find('\n') == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(readFile(m_marker), std::to_string(USER) + "\n") << launch.log;
}

// The installation check says which file each machine-wide value came from and whose it is, and
// that root passed a user's registry folder over.
TEST_F(RootSettings, CheckNamesTheFileOfTheValuesAndItsOwner) {
  const std::string registry = m_base + "/registry";
  makeFolder(registry, 0, 0755);
  makeFile(registry + "/machine.reg", machineFile(quindle()), 0, 0644);
  makeFile(m_user + "/machine.reg", machineFile(m_evil), USER, 0644);
  const std::string check = m_bin + "/telvio-check";
  const std::string user = std::to_string(USER);
  const struct {
    const char* label;
    std::string folder;
    uid_t uid;
    std::string line;
  } cases[] = {
      {"root's folder, as root", registry, 0,
       "ok       Product values: \"Client\" names " + quindle() + ", which exists (from " + registry +
           "/machine.reg, owned by root)."},
      {"the user's folder, as the user", m_user, USER,
       "ok       Product values: \"Client\" names " + m_evil + ", which exists (from " + m_user +
           "/machine.reg, owned by user " + user + ")."},
      {"the user's folder, as root", m_user, 0,
       "warning  Product values: TELVIO_REGISTRY names " + m_user + ", the folder of the registry files, but " +
           m_user + " belongs to user " + user +
           ", not root: as root it is not used; the machine-wide values are read from /etc/telvio and the user's "
           "from the home folder instead."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const ProgramRun run =
        runProgram({check, "--browser", "firefox"},
                   {"HOME=" + (c.uid == 0 ? m_rootHome : m_user), "TELVIO_REGISTRY=" + c.folder}, log(), c.uid);
    ASSERT_TRUE(run.finished) << run.log;
    EXPECT_THAT(run.log, HasSubstr(c.line + "\n"));
    if (c.uid == 0 && c.folder == m_user) {
      EXPECT_THAT(run.log, Not(HasSubstr(m_evil)));
    }
  }
}

// The stand-in session library appends as root only to files where no one else could have put
// them; a refused file gets nothing, and the session starts all the same.
TEST_F(RootSettings, StandInWritesAsRootOnlyWhereRootAlonePutsFiles) {
  const std::string registry = m_base + "/registry";
  makeFolder(registry, 0, 0755);
  makeFile(registry + "/machine.reg", machineFile(quindle()), 0, 0644);
  const std::string sticky = m_base + "/sticky";
  makeFolder(sticky, 0, 01777);
  struct Case {
    const char* label;
    std::string variable;
    std::string file;
    bool written;
  };
  const std::vector<Case> cases = {
      {"journal in the user's folder", "TELVIO_SESSION_JOURNAL", m_user + "/journal", false},
      {"notices in the user's folder", "TELVIO_SESSION_NOTICES", m_user + "/notices", false},
      {"journal made new in a folder everyone may write", "TELVIO_SESSION_JOURNAL", sticky + "/journal", false},
      {"journal in root's own folder", "TELVIO_SESSION_JOURNAL", m_base + "/journal", true},
      {"notices in root's own folder", "TELVIO_SESSION_NOTICES", m_base + "/notices", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto before = stateOf(m_user);
    const ProgramRun start =
        runProgram({quindle(), "-h", "srv1"},
                   {"HOME=" + m_rootHome, "TELVIO_REGISTRY=" + registry, c.variable + "=" + c.file}, log());
    ASSERT_TRUE(start.finished) << start.log;
    EXPECT_EQ(start.exitCode, 0) << start.log;
    if (c.written) {
      EXPECT_THAT(readFile(c.file), HasSubstr("-h srv1"));
      EXPECT_THAT(start.log, Not(HasSubstr("as root it is not used")));
    } else {
      EXPECT_FALSE(fs::exists(c.file)) << "root wrote where the variable pointed";
      EXPECT_THAT(start.log, HasSubstr("hollin: " + c.variable + " names " + c.file));
      EXPECT_THAT(start.log, HasSubstr("hollin: a session would start now: -h srv1"));
    }
    EXPECT_EQ(stateOf(m_user), before);
  }
}

// A registry file of 3 GB (a header, then zeros, made sparse) is refused from its size: the
// session starts at once, in little memory, and the file stays as it was.
TEST_F(RootSettings, OversizedRegistryFileIsRefusedQuicklyInLittleMemory) {
  const std::string registry = m_base + "/registry";
  makeFolder(registry, 0, 0755);
  makeFile(registry + "/machine.reg", machineFile(quindle()), 0, 0644);
  const std::string userFile = registry + "/user.reg";
  writeFile(userFile, HEADER);
  ASSERT_EQ(truncate(userFile.c_str(), off_t{3} << 30), 0);
  struct stat before;
  ASSERT_EQ(stat(userFile.c_str(), &before), 0);
  const std::string journal = m_base + "/journal";

  const ProgramRun start =
      runProgram({quindle(), "-h", "srv1"},
                 {"HOME=" + m_rootHome, "TELVIO_REGISTRY=" + registry, "TELVIO_SESSION_JOURNAL=" + journal}, log());
  ASSERT_TRUE(start.finished) << start.log;
  EXPECT_EQ(start.exitCode, 0) << start.log;
  const std::string noted = readFile(journal);
  EXPECT_THAT(noted, HasSubstr("-h srv1")) << "the session starts without the recent list";
  EXPECT_EQ(std::count(noted.begin(), noted.end(), '\n'), 1);
  EXPECT_THAT(start.log, HasSubstr("Registry file " + userFile + ": larger than 16777216 bytes (16 MiB)"));
  EXPECT_LT(start.seconds, 3.0);
  EXPECT_LT(start.maxResidentKiB, 128 * 1024);
  struct stat after;
  ASSERT_EQ(stat(userFile.c_str(), &after), 0);
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  std::cout << "start with a 3 GB user.reg: " << start.seconds << " s, peak memory " << start.maxResidentKiB
            << " KiB\n";
}

}  // namespace
