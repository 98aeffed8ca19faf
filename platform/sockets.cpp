#include "platform/sockets.h"

#include <cerrno>
#include <cstdlib>

namespace platform {

bool isNumberBeyondPorts(const char* service) {
  if (service == nullptr || service[0] == '\0') return false;
  // A text that the conversion takes whole is a number to the lookup, with its blanks, sign and
  // leading zeros; one too large for it reads as the largest value.
  char* end = nullptr;
  errno = 0;
  unsigned long number = std::strtoul(service, &end, 10);
  return *end == '\0' && (errno == ERANGE || number > 65535);
}

}  // namespace platform
