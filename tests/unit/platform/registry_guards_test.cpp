// What keeps the registry files and root safe: the lock file never followed through a link, root's
// file-system identity given back after every call, the modes of files made new, values waiting
// to be written never lost to older ones, and which places root takes settings from.
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/posix/registry/file_format.h"
#include "platform/posix/registry/pending_values.h"
#include "platform/registry.h"
#include "platform/root_places.h"
#include "tests/unit/platform/file_text.h"
#include "tests/unit/platform/registry_sandbox.h"

namespace {

using platform::Registry;
using platform::registry;
using platform::RegistryRoot;
using telvio_test::readFile;
using telvio_test::writeFile;
namespace fs = std::filesystem;

const uid_t OTHER = 65534;

// A folder of the test's own below the temporary folder, which every user may enter.
class Base {
 public:
  Base() {
    std::string pattern = (fs::temp_directory_path() / "telvio-guards-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    m_path = pattern;
    chmod(m_path.c_str(), 0755);
  }
  ~Base() {
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
  }
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

void makeFolder(const std::string& path, uid_t owner, mode_t mode) {
  fs::create_directories(path);
  ASSERT_EQ(chown(path.c_str(), owner, owner), 0);
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

void makeFile(const std::string& path, uid_t owner, mode_t mode) {
  writeFile(path, "Windows Registry Editor Version 5.00\n\n");
  ASSERT_EQ(chown(path.c_str(), owner, owner), 0);
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

mode_t modeOf(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// A lock-file link that another process put in the writer's folder, to a file the writer may
// write: neither that file nor a missing one it names is opened, made or locked, and the write is
// refused.
TEST(RegistryGuards, LockFileLinkIsNeverFollowed) {
  for (const bool targetExists : {true, false}) {
    SCOPED_TRACE(targetExists ? "link to a file of the writer" : "link to a missing file");
    telvio_test::RegistrySandbox sandbox;
    const std::string target = sandbox.folder() + "/elsewhere";
    if (targetExists) writeFile(target, "the writer's own file\n");
    fs::create_symlink(target, sandbox.userFile() + ".lock");

    Registry::Key key = nullptr;
    bool created = false;
    EXPECT_EQ(registry().createKey(RegistryRoot::CurrentUser, sandbox.keyPath().c_str(), key, created),
              platform::ERROR_CODE_ACCESS_DENIED);
    registry().closeKey(key);
    EXPECT_FALSE(fs::exists(sandbox.userFile())) << "the write went on";
    if (targetExists) {
      EXPECT_EQ(readFile(target), "the writer's own file\n");
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(target))) << "the lock file was made through the link";
    }
  }
}

// Root calls the layer on a user's registry (su without -): each call takes the user's rights for
// its file calls, and every one of them gives root's back before it returns, whatever it did.
TEST(RegistryGuards, RootsFileSystemIdentityComesBackAfterEveryCall) {
  if (geteuid() != 0) GTEST_SKIP() << "only root changes its file-system identity";
  Base base;
  const std::string config = base.path() + "/config";
  makeFolder(config, OTHER, 0755);
  telvio_test::ScopedVariables variables;
  variables.set("TELVIO_REGISTRY", nullptr);
  variables.set("XDG_CONFIG_HOME", config);
  const char* const PATH = "SOFTWARE\\TelvioGuards";
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"createKey",
       [&] {
         Registry::Key key = nullptr;
         bool created = false;
         EXPECT_EQ(registry().createKey(RegistryRoot::CurrentUser, PATH, key, created), 0);
         registry().closeKey(key);
       }},
      {"openKey",
       [&] {
         Registry::Key key = nullptr;
         EXPECT_EQ(registry().openKey(RegistryRoot::CurrentUser, PATH, true, key), 0);
         registry().closeKey(key);
       }},
      {"setValue and flushKey",
       [&] {
         Registry::Key key = nullptr;
         ASSERT_EQ(registry().openKey(RegistryRoot::CurrentUser, PATH, true, key), 0);
         EXPECT_EQ(registry().setValue(key, "v", platform::REGISTRY_SZ, "x", 2), 0);
         EXPECT_EQ(registry().flushKey(key), 0);
         registry().closeKey(key);
       }},
      {"queryValue",
       [&] {
         Registry::Key key = nullptr;
         ASSERT_EQ(registry().openKey(RegistryRoot::CurrentUser, PATH, false, key), 0);
         char buffer[8];
         uint32_t size = sizeof buffer;
         EXPECT_EQ(registry().queryValue(key, "v", nullptr, buffer, &size), 0);
         registry().closeKey(key);
       }},
      {"getValue",
       [&] {
         char buffer[8];
         uint32_t size = sizeof buffer;
         bool opened = false;
         EXPECT_EQ(registry().getValue(RegistryRoot::CurrentUser, PATH, "v", nullptr, buffer, &size, opened), 0);
       }},
      {"acquireUpdateLock",
       [&] {
         Registry::Lock lock = nullptr;
         EXPECT_EQ(registry().acquireUpdateLock(RegistryRoot::CurrentUser, PATH, 1000, lock), 0);
         registry().releaseUpdateLock(lock);
       }},
      {"store", [&] { EXPECT_EQ(registry().store(RegistryRoot::CurrentUser).owner, "user 65534 (nobody)"); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    call();
    // A call with -1 changes nothing and answers with the identity in force.
    EXPECT_EQ(setfsuid(static_cast<uid_t>(-1)), 0);
    EXPECT_EQ(static_cast<gid_t>(setfsgid(static_cast<gid_t>(-1))), getegid());
  }
  // The calls did run as the user: what they made is the user's.
  struct stat status;
  ASSERT_EQ(stat((config + "/telvio/user.reg").c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, OTHER);
}

// Files made new get their root's mode, whatever the process's mask leaves: every user reads the
// machine's values, only its owner the user's own.
TEST(RegistryGuards, NewFilesGetTheirRootsMode) {
  struct Mask {
    mode_t previous = umask(022);
    ~Mask() { umask(previous); }
  } mask;
  const struct {
    RegistryRoot root;
    const char* name;
    mode_t mode;
  } cases[] = {{RegistryRoot::LocalMachine, "machine.reg", 0644}, {RegistryRoot::CurrentUser, "user.reg", 0600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    telvio_test::RegistrySandbox sandbox;
    Registry::Key key = nullptr;
    bool created = false;
    ASSERT_EQ(registry().createKey(c.root, "SOFTWARE\\TelvioGuards", key, created), 0);
    registry().closeKey(key);
    Registry::Lock lock = nullptr;
    ASSERT_EQ(registry().acquireUpdateLock(c.root, "SOFTWARE\\TelvioGuards", 1000, lock), 0);
    registry().releaseUpdateLock(lock);
    const std::string file = sandbox.folder() + "/" + c.name;
    EXPECT_EQ(modeOf(file), c.mode);
    EXPECT_EQ(modeOf(file + ".lock"), c.mode);
    EXPECT_EQ(modeOf(file + ".update-lock"), c.mode);
  }
}

// Values that could not be written are given back to wait for the next write; a value set again
// meanwhile is the one that stays, and every other value of either side stays too.
TEST(RegistryGuards, ValuesGivenBackLoseNothingSetMeanwhile) {
  using platform::PendingValue;
  using platform::RegValue;
  const std::string FILE = "/nowhere/user.reg";
  const std::string KEY = "HKEY_CURRENT_USER\\SOFTWARE\\T";
  platform::PendingValues pending;
  pending.keep(FILE, KEY, RegValue{"same", platform::REGISTRY_SZ, "old"});
  pending.keep(FILE, KEY, RegValue{"onlyTaken", platform::REGISTRY_SZ, "t"});
  std::vector<PendingValue> taken = pending.take(FILE);
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_FALSE(pending.any(FILE));
  // A later call, while the write that took them failed.
  pending.keep(FILE, KEY, RegValue{"SAME", platform::REGISTRY_SZ, "new"});
  pending.keep(FILE, KEY, RegValue{"onlyNewer", platform::REGISTRY_SZ, "n"});
  pending.giveBack(FILE, std::move(taken));

  platform::RegDocument document;
  ASSERT_TRUE(pending.applyTo(FILE, document));
  platform::RegKey* key = document.findKey(KEY);
  ASSERT_NE(key, nullptr);
  ASSERT_EQ(key->values.size(), 3u);
  ASSERT_NE(key->findValue("same"), nullptr);
  EXPECT_EQ(key->findValue("same")->data, "new");
  ASSERT_NE(key->findValue("onlyTaken"), nullptr);
  EXPECT_EQ(key->findValue("onlyTaken")->data, "t");
  ASSERT_NE(key->findValue("onlyNewer"), nullptr);
  EXPECT_EQ(key->findValue("onlyNewer")->data, "n");
}

// Which places root counts as its own alone, and the reason it gives for the others.
TEST(RootPlaces, OnlyWhatNoOneElseCouldChangeOrReplaceIsRoots) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give files to other users";
  Base base;
  const std::string b = base.path();
  makeFolder(b + "/root", 0, 0755);
  makeFile(b + "/root/file", 0, 0644);
  makeFile(b + "/root/shared", 0, 0666);
  makeFile(b + "/root/users", OTHER, 0644);
  makeFolder(b + "/open", 0, 0777);
  makeFolder(b + "/group", 0, 0775);
  makeFolder(b + "/sticky", 0, 01777);
  makeFolder(b + "/sticky/root", 0, 0755);
  makeFolder(b + "/user", OTHER, 0755);
  makeFolder(b + "/user/root", 0, 0755);
  fs::create_symlink(b + "/root", b + "/rootlink");
  fs::create_symlink(b + "/root", b + "/userlink");
  ASSERT_EQ(lchown((b + "/userlink").c_str(), OTHER, OTHER), 0);
  using platform::RootUse;
  const struct {
    std::string path;
    RootUse use;
    std::string reason;  // empty: root's alone
  } cases[] = {
      {b + "/root", RootUse::Read, ""},
      {b + "/root/file", RootUse::Read, ""},
      {b + "/root/missing", RootUse::Read, ""},
      {b + "/root/missing/deeper", RootUse::Write, ""},
      {b + "/rootlink/file", RootUse::Read, ""},
      {b + "/sticky/root", RootUse::Read, ""},
      {b + "/root/shared", RootUse::Write, ""},
      {b + "/root/shared", RootUse::Read, "everyone may write " + b + "/root/shared"},
      {b + "/root/users", RootUse::Write, b + "/root/users belongs to user 65534 (nobody), not root"},
      {b + "/open", RootUse::Read, "everyone may write " + b + "/open"},
      {b + "/open/missing", RootUse::Write, "everyone may write " + b + "/open"},
      {b + "/group", RootUse::Read, "group 0 may write " + b + "/group"},
      {b + "/sticky", RootUse::Read, "everyone may write " + b + "/sticky"},
      {b + "/sticky/missing", RootUse::Write, "everyone may write " + b + "/sticky"},
      {b + "/user", RootUse::Read, b + "/user belongs to user 65534 (nobody), not root"},
      {b + "/user/root", RootUse::Read, b + "/user belongs to user 65534 (nobody), not root"},
      {b + "/userlink/file", RootUse::Read, b + "/userlink is a link of user 65534 (nobody), not root's"},
      {"relative/path", RootUse::Read, "\"relative/path\" is not an absolute path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + (c.use == RootUse::Read ? " to read" : " to write"));
    EXPECT_EQ(platform::othersWhoCouldChange(c.path, c.use), c.reason);
  }
}

// Root's machine-wide values come from TELVIO_REGISTRY's folder only when it is root's alone;
// otherwise from /etc/telvio, and the store says why.
TEST(RootPlaces, RootPassesOverARegistryFolderOfAUser) {
  if (geteuid() != 0) GTEST_SKIP() << "only root passes a registry folder over";
  Base base;
  const std::string users = base.path() + "/users";
  makeFolder(users, OTHER, 0755);
  makeFile(users + "/machine.reg", OTHER, 0644);
  const std::string roots = base.path() + "/roots";
  makeFolder(roots, 0, 0755);
  makeFile(roots + "/machine.reg", 0, 0644);
  telvio_test::ScopedVariables variables;
  variables.set("TELVIO_REGISTRY", users);
  platform::RegistryStore store = registry().store(RegistryRoot::LocalMachine);
  EXPECT_EQ(store.file, "/etc/telvio/machine.reg");
  EXPECT_EQ(store.passedOver, "TELVIO_REGISTRY names " + users + ", the folder of the registry files, but " + users +
                                  " belongs to user 65534 (nobody), not root: as root it is not used; the "
                                  "machine-wide values are read from /etc/telvio and the user's from the home "
                                  "folder instead.");
  variables.set("TELVIO_REGISTRY", roots);
  store = registry().store(RegistryRoot::LocalMachine);
  EXPECT_EQ(store.file, roots + "/machine.reg");
  EXPECT_EQ(store.owner, "root");
  EXPECT_EQ(store.passedOver, "");
}

}  // namespace
