// errno values as the Windows error codes that the layer's callers read.
#pragma once
#include <cerrno>
#include <cstdint>

#include "platform/code_page.h"
#include "platform/registry.h"

namespace platform {

// Windows error codes without a registry meaning, named for the table below.
const uint32_t ERROR_CODE_PATH_NOT_FOUND = 3;
const uint32_t ERROR_CODE_SHARING_VIOLATION = 32;
const uint32_t ERROR_CODE_BAD_EXE_FORMAT = 193;
const uint32_t ERROR_CODE_FILENAME_EXCED_RANGE = 206;

// The Windows error code that stands for an errno value, so that "GLE=" lines and registry
// results read alike on both systems; `otherwise` for a value without a counterpart.
inline uint32_t windowsErrorFromErrno(int error, uint32_t otherwise) {
  switch (error) {
    case ENOENT:
      return ERROR_CODE_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_CODE_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
      return ERROR_CODE_ACCESS_DENIED;
    case ENOMEM:
      return ERROR_CODE_NOT_ENOUGH_MEMORY;
    case EINVAL:
      return ERROR_CODE_INVALID_PARAMETER;
    case ENOEXEC:
      return ERROR_CODE_BAD_EXE_FORMAT;
    case ENAMETOOLONG:
    case E2BIG:
      return ERROR_CODE_FILENAME_EXCED_RANGE;
    case EWOULDBLOCK:
      return ERROR_CODE_SHARING_VIOLATION;
    case ENOSPC:
    case EDQUOT:
      return ERROR_CODE_DISK_FULL;
    default:
      return otherwise;
  }
}

// Values without a counterpart pass through unchanged.
inline uint32_t windowsErrorFromErrno(int error) { return windowsErrorFromErrno(error, static_cast<uint32_t>(error)); }

}  // namespace platform
