/*
 * Checks that probing a library refuses one that others could change and loads one that only root
 * can change. Each test builds a folder beside the test program, alters its rights, owner or
 * content, and hands it to the fixture's probe(). The verdict is read from the returned fields and
 * from the trace file, whose presence is taken as the sign that the library's code ran.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/libraries.h"
#include "product/session_stand_in.h"

namespace {

std::string programFolder() {
  char path[4096];
  // readlink adds no terminating NUL, so the string is built from the returned length. On failure
  // the string is empty, rfind gives npos, npos + 1 wraps to 0, and the result is empty.
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string program(path, length > 0 ? static_cast<size_t>(length) : 0);
  return program.substr(0, program.rfind('/') + 1);
}

bool exists(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0;
}

// A folder beside the test program holding the probe library as "libhollin.so", with the rights
// and owner a test gives it; removed at the end.
class LibraryFolder {
 public:
  explicit LibraryFolder(const std::string& name) : m_path(programFolder() + name + "/") {
    // Clears what an aborted run may have left, since mkdir fails on an existing folder; -m 755
    // sets the rights whatever the umask.
    std::system(("rm -rf '" + m_path + "' && mkdir -m 755 '" + m_path + "' && cp '" + programFolder() +
                 "libprobe.so' '" + m_path + "libhollin.so'")
                    .c_str());
  }
  ~LibraryFolder() { std::system(("rm -rf '" + m_path + "'").c_str()); }
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

class LibraryProbe : public ::testing::Test {
 protected:
  LibraryProbe() : m_trace(programFolder() + "probe-trace") {
    // A trace left by an earlier run would make exists(m_trace) true without any load.
    std::remove(m_trace.c_str());
    setenv("TELVIO_PROBE_TRACE", m_trace.c_str(), 1);
  }
  ~LibraryProbe() override {
    unsetenv("TELVIO_PROBE_TRACE");
    std::remove(m_trace.c_str());
  }
  platform::LibraryProbe probe(const LibraryFolder& folder) {
    return platform::libraries().probe(folder.path().c_str(), "hollin.dll", SESSION_STAND_IN_MARKER);
  }
  std::string m_trace;
};

// Run by root with TELVIO_REGISTRY pointing at a user's folder, the check would otherwise run that
// user's code as root.
TEST_F(LibraryProbe, LibraryOthersCanChangeIsNotLoaded) {
  LibraryFolder groupWritable("probe-group-writable");
  ASSERT_EQ(chmod(groupWritable.path().c_str(), 0775), 0);
  platform::LibraryProbe found = probe(groupWritable);
  EXPECT_FALSE(found.loaded);
  // path() ends in a slash, which is cut off here because the message is expected to name the
  // folder without it.
  EXPECT_NE(found.unsafe.find("may write " + groupWritable.path().substr(0, groupWritable.path().size() - 1)),
            std::string::npos)
      << found.unsafe;
  EXPECT_FALSE(exists(m_trace));

  // This folder keeps its 755, so only the file's own 0666 can be objected to.
  LibraryFolder file("probe-writable-file");
  ASSERT_EQ(chmod((file.path() + "libhollin.so").c_str(), 0666), 0);
  found = probe(file);
  EXPECT_NE(found.unsafe.find("everyone may write"), std::string::npos) << found.unsafe;
  EXPECT_FALSE(exists(m_trace));

  // Stands after the cases that need no root, because GTEST_SKIP returns from the test.
  if (geteuid() != 0) GTEST_SKIP() << "a folder of another user's needs root to make";
  LibraryFolder users("probe-users-folder");
  ASSERT_EQ(chown(users.path().c_str(), 65534, 65534), 0);
  found = probe(users);
  EXPECT_FALSE(found.loaded);
  EXPECT_NE(found.unsafe.find("belongs to user 65534, not root"), std::string::npos) << found.unsafe;
  EXPECT_FALSE(exists(m_trace));
}

// A link does not hide where the library lies.
TEST_F(LibraryProbe, LinkIsFollowedToWhereTheLibraryLies) {
  LibraryFolder elsewhere("probe-link-target");
  ASSERT_EQ(chmod(elsewhere.path().c_str(), 0777), 0);
  LibraryFolder linked("probe-link");
  // The copy has to go first: symlink fails if the name exists.
  ASSERT_EQ(std::remove((linked.path() + "libhollin.so").c_str()), 0);
  ASSERT_EQ(symlink((elsewhere.path() + "libhollin.so").c_str(), (linked.path() + "libhollin.so").c_str()), 0);
  platform::LibraryProbe found = probe(linked);
  EXPECT_NE(found.unsafe.find("everyone may write"), std::string::npos) << found.unsafe;
  EXPECT_FALSE(exists(m_trace));
}

TEST_F(LibraryProbe, LibraryOnlyRootCanChangeIsLoaded) {
  if (geteuid() != 0) GTEST_SKIP() << "only root makes a folder that only root can change";
  LibraryFolder folder("probe-root-only");
  platform::LibraryProbe found = probe(folder);
  if (!found.unsafe.empty()) GTEST_SKIP() << "the build lies where others may write: " << found.unsafe;
  EXPECT_TRUE(found.loaded) << found.error;
  EXPECT_TRUE(found.hasMarker);
  EXPECT_TRUE(exists(m_trace));
}

}  // namespace
