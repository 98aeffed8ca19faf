// The order in which a registry file replacement reaches the disk, seen through the calls this
// program puts in front of the C library's: the new text is flushed before it is renamed over the
// old file, and the folder after the rename. A crash in between leaves the old file or the new one.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "connection/recent_list.h"
#include "platform/registry.h"
#include "tests/unit/platform/registry_sandbox.h"

namespace {

struct DiskEvent {
  enum Kind { FileFlush, FolderFlush, Rename } kind;
  std::string path;  // for a rename, where it came from
  std::string to;
};

std::vector<DiskEvent>* recorded = nullptr;

std::string pathOf(int fd) {
  char path[PATH_MAX] = {};
  ssize_t length = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path - 1);
  return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

void recordFlush(int fd) {
  if (!recorded) return;
  struct stat status;
  bool folder = fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
  recorded->push_back(DiskEvent{folder ? DiskEvent::FolderFlush : DiskEvent::FileFlush, pathOf(fd), {}});
}

template <class Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
  static auto real = next<int (*)(int)>("fsync");
  recordFlush(fd);
  return real(fd);
}

extern "C" int fdatasync(int fd) {
  static auto real = next<int (*)(int)>("fdatasync");
  recordFlush(fd);
  return real(fd);
}

extern "C" int rename(const char* from, const char* to) {
  static auto real = next<int (*)(const char*, const char*)>("rename");
  if (recorded) recorded->push_back(DiskEvent{DiskEvent::Rename, from, to});
  return real(from, to);
}

namespace {

using platform::Registry;
using platform::registry;
namespace fs = std::filesystem;

TEST(RegistryDurability, NewFileIsOnTheDiskBeforeItReplacesTheOldOneAndTheFolderAfter) {
  telvio_test::RegistrySandbox sandbox;
  const std::string file = fs::canonical(sandbox.folder()).string() + "/user.reg";
  std::vector<DiskEvent> events;
  recorded = &events;
  Registry::Key key = nullptr;
  bool created = false;
  int32_t made = registry().createKey(platform::RegistryRoot::CurrentUser, sandbox.keyPath().c_str(), key, created);
  recorded = nullptr;
  ASSERT_EQ(made, 0);
  registry().closeKey(key);

  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].kind, DiskEvent::FileFlush);
  EXPECT_EQ(events[1].kind, DiskEvent::Rename);
  EXPECT_EQ(events[1].path, events[0].path) << "the file flushed is the one renamed";
  EXPECT_EQ(events[1].to, file);
  EXPECT_EQ(events[2].kind, DiskEvent::FolderFlush);
  EXPECT_EQ(events[2].path, fs::canonical(sandbox.folder()).string());
}

// The connection program's first start makes the recent list: the key and its empty entries. Each
// replacement of the file costs two flushes to the disk.
TEST(RegistryDurability, FirstStartOfTheRecentListReplacesTheUserFileAtMostTwice) {
  telvio_test::RegistrySandbox sandbox;
  const std::string file = fs::canonical(sandbox.folder()).string() + "/user.reg";
  std::vector<DiskEvent> events;
  recorded = &events;
  const auto start = std::chrono::steady_clock::now();
  bool updated = updateRecentListAt((sandbox.keyPath() + "\\Client").c_str(), nullptr, nullptr);
  const auto took = std::chrono::steady_clock::now() - start;
  recorded = nullptr;
  ASSERT_TRUE(updated);

  size_t replacements = 0;
  for (const DiskEvent& event : events) replacements += event.kind == DiskEvent::Rename && event.to == file ? 1 : 0;
  EXPECT_GE(replacements, 1u);
  EXPECT_LE(replacements, 2u);
  std::cout << "first start: " << replacements << " replacements of user.reg, "
            << std::chrono::duration_cast<std::chrono::microseconds>(took).count() << " us\n";

  Registry::Key key = nullptr;
  ASSERT_EQ(
      registry().openKey(platform::RegistryRoot::CurrentUser, (sandbox.keyPath() + "\\Client").c_str(), false, key), 0);
  uint32_t count = 0;
  EXPECT_EQ(registry().queryValueCount(key, count), 0);
  EXPECT_EQ(count, static_cast<uint32_t>(RECENT_LIST_SLOTS));
  registry().closeKey(key);
}

}  // namespace
