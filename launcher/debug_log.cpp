#include "launcher/debug_log.h"

#include <cstdarg>
#include <cstdio>

#include "platform/debug_output.h"

void debugLog(const char* format, ...) {
  if (format == nullptr) return;
  char line[1024] = {};
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  platform::outputDebugString(line);
}
