// A file read whole, and the version of its content, for the POSIX files and registry.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <string>

namespace platform {

// What readWholeFile gives beside an errno value: something that is no regular file (a folder, a
// named pipe, a device) is never read, since it could block or never end.
const int NOT_A_REGULAR_FILE = -1;

// Which content a file holds, as its status tells: a write moves the modification time and the
// change time, a change of rights or times moves the change time, and a file put in its place is
// another file.
struct FileVersion {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  bool operator==(const FileVersion& other) const;
};

// The whole content of the regular file at `path`, read to its end; 0, NOT_A_REGULAR_FILE, EFBIG
// when it holds more than `limit` bytes, or the errno value of the failed call. The open does not
// wait for a writer when a named pipe has taken the file's place.
int readWholeFile(const char* path, size_t limit, std::string& content);

// The same, with the version of the file that was read. When the file still is the version
// `known` (where that is not null), nothing is read: `unchanged` is set and the content is empty.
int readWholeFile(const char* path, size_t limit, std::string& content, FileVersion& version,
                  const FileVersion* known, bool& unchanged);

}  // namespace platform
