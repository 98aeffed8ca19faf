// The folder separator of the paths handed to the POSIX layer.
#pragma once
#include <algorithm>
#include <string>

namespace platform {

// In a path handed to the layer a backslash stands for a folder separator, as on Windows.
inline std::string withSlashes(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

}  // namespace platform
