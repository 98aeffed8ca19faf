#pragma once
#include <cstddef>
#include <string>

namespace platform {

// What readWholeFile gives beside an errno value: something that is no regular file (a folder, a
// named pipe, a device) is never read, since it could block or never end.
const int NOT_A_REGULAR_FILE = -1;

// The whole content of the regular file at `path`, read to its end; 0, NOT_A_REGULAR_FILE, EFBIG
// when it holds more than `limit` bytes, or the errno value of the failed call. The open does not
// wait for a writer when a named pipe has taken the file's place.
int readWholeFile(const char* path, size_t limit, std::string& content);

}  // namespace platform
