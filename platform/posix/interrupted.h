// System calls made again when a signal cuts them short, for the POSIX layer.
#pragma once
#include <cerrno>

namespace platform {

// Runs a system call again for as long as a signal cuts it short: signals belong to the program,
// and none of the layer's calls means to give up on one.
template <class Call>
auto retryOnInterrupt(Call call) -> decltype(call()) {
  decltype(call()) result;
  do {
    result = call();
  } while (result == -1 && errno == EINTR);
  return result;
}

}  // namespace platform
