#pragma once
#include <cerrno>
#include <cstdint>

namespace platform {

// The Windows error code that stands for an errno value, so that "GLE=" lines read alike on both
// systems. Values without a counterpart pass through unchanged.
inline uint32_t windowsErrorFromErrno(int error) {
  switch (error) {
    case ENOENT: return 2;         // ERROR_FILE_NOT_FOUND
    case ENOTDIR: return 3;        // ERROR_PATH_NOT_FOUND
    case EACCES:
    case EPERM:
    case EISDIR: return 5;         // ERROR_ACCESS_DENIED
    case ENOMEM: return 8;         // ERROR_NOT_ENOUGH_MEMORY
    case EINVAL: return 87;        // ERROR_INVALID_PARAMETER
    case ENOEXEC: return 193;      // ERROR_BAD_EXE_FORMAT
    case ENAMETOOLONG:
    case E2BIG: return 206;        // ERROR_FILENAME_EXCED_RANGE
    case EWOULDBLOCK: return 32;   // ERROR_SHARING_VIOLATION
    default: return static_cast<uint32_t>(error);
  }
}

}  // namespace platform
