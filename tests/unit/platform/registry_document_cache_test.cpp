// What the Linux registry layer keeps of the files it read: a document is given again only for the
// very version of its file it was read from, and only once that version had settled.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <string>

#include "platform/posix/registry/document_cache.h"
#include "platform/posix/whole_file.h"
#include "tests/unit/platform/file_text.h"

namespace {

using platform::FileVersion;
using platform::RegDocument;
using platform::RegDocumentCache;
namespace fs = std::filesystem;

// The clock the cache reads. (time() may lag it by a tick of the kernel's coarse clock, so a
// second can turn over between the two.)
time_t now() {
  timespec clock{};
  clock_gettime(CLOCK_REALTIME, &clock);
  return clock.tv_sec;
}

FileVersion versionAt(time_t modified, time_t changed) {
  FileVersion version;
  version.device = 1;
  version.inode = 2;
  version.size = 136;
  version.modified.tv_sec = modified;
  version.changed.tv_sec = changed;
  return version;
}

RegDocument documentNamed(const std::string& comment) {
  RegDocument document;
  document.comments = comment;
  return document;
}

TEST(RegDocumentCache, KeepsADocumentOnlyWhenBothTimesOfItsFileHadSettled) {
  const int settle = RegDocumentCache::SETTLE_SECONDS;
  struct Case {
    const char* what;
    time_t modifiedAgo;
    time_t changedAgo;
    bool kept;
  };
  const Case cases[] = {
      {"both old", 60, 60, true},
      {"both one second beyond the settling time", settle + 1, settle + 1, true},
      {"changed just at the settling time", settle + 1, settle, false},
      {"modified just now", 0, 60, false},
      {"changed just now", 60, 0, false},
      {"times in the future", -60, -60, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The times are counted from the second the cache judges them in: a case during which the
    // clock turned to the next second (a preempted test on a busy machine) says nothing, and is
    // run again.
    for (int attempt = 1;; ++attempt) {
      RegDocumentCache cache;
      const time_t judged = now();
      const FileVersion version = versionAt(judged - c.modifiedAgo, judged - c.changedAgo);
      // Read twice: nothing is kept of a file's first read.
      cache.keep("/registry/user.reg", version, documentNamed("kept"));
      cache.keep("/registry/user.reg", version, documentNamed("kept"));
      const bool turned = now() != judged;
      if (turned && attempt < 10) continue;
      ASSERT_FALSE(turned) << "the clock turned to the next second during each of " << attempt << " attempts";
      RegDocument copy;
      EXPECT_EQ(cache.copy("/registry/user.reg", version, copy), c.kept);
      EXPECT_EQ(cache.versionOf("/registry/user.reg").has_value(), c.kept);
      if (c.kept) {
        EXPECT_EQ(copy.comments, "kept");
      }
      break;
    }
  }
}

TEST(RegDocumentCache, GivesTheDocumentForItsOwnFileAndVersionAlone) {
  RegDocumentCache cache;
  const FileVersion kept = versionAt(now() - 60, now() - 60);
  cache.keep("/registry/user.reg", kept, documentNamed("first read"));
  RegDocument firstRead;
  EXPECT_FALSE(cache.copy("/registry/user.reg", kept, firstRead)) << "a process that reads a file once keeps nothing";
  EXPECT_FALSE(cache.versionOf("/registry/user.reg").has_value());
  cache.keep("/registry/user.reg", kept, documentNamed("kept"));

  FileVersion otherInode = kept;
  otherInode.inode = 3;
  FileVersion otherDevice = kept;
  otherDevice.device = 9;
  FileVersion otherSize = kept;
  otherSize.size = 137;
  FileVersion otherModified = kept;
  otherModified.modified.tv_nsec = 1;
  FileVersion otherChanged = kept;
  otherChanged.changed.tv_nsec = 1;
  for (const FileVersion& other : {otherInode, otherDevice, otherSize, otherModified, otherChanged}) {
    RegDocument copy;
    EXPECT_FALSE(cache.copy("/registry/user.reg", other, copy));
  }
  RegDocument copy;
  EXPECT_FALSE(cache.copy("/registry/machine.reg", kept, copy));
  ASSERT_TRUE(cache.copy("/registry/user.reg", kept, copy));
  EXPECT_EQ(copy.comments, "kept");

  // A later read of a version that has not settled leaves nothing to give.
  cache.keep("/registry/user.reg", versionAt(now(), now()), documentNamed("fresh"));
  EXPECT_FALSE(cache.copy("/registry/user.reg", kept, copy));
  EXPECT_FALSE(cache.versionOf("/registry/user.reg").has_value());
}

TEST(WholeFile, AFileStillOfTheKnownVersionIsNotReadAgain) {
  const std::string file = (fs::temp_directory_path() / ("telvio-whole-file-" + std::to_string(getpid()))).string();
  telvio_test::writeFile(file, "first");
  std::string content;
  FileVersion version;
  bool unchanged = true;
  ASSERT_EQ(platform::readWholeFile(file.c_str(), 1024, content, version, nullptr, unchanged), 0);
  EXPECT_EQ(content, "first");
  EXPECT_FALSE(unchanged);

  FileVersion again;
  ASSERT_EQ(platform::readWholeFile(file.c_str(), 1024, content, again, &version, unchanged), 0);
  EXPECT_TRUE(unchanged);
  EXPECT_EQ(content, "");
  EXPECT_TRUE(again == version);

  telvio_test::writeFile(file, "second, longer");
  ASSERT_EQ(platform::readWholeFile(file.c_str(), 1024, content, again, &version, unchanged), 0);
  EXPECT_FALSE(unchanged);
  EXPECT_EQ(content, "second, longer");
  EXPECT_FALSE(again == version);

  unlink(file.c_str());
  EXPECT_EQ(platform::readWholeFile(file.c_str(), 1024, content, again, &version, unchanged), ENOENT);
  EXPECT_FALSE(unchanged);
}

}  // namespace
