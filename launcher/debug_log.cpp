#include "launcher/debug_log.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "base/printable.h"
#include "platform/debug_output.h"

void debugLog(const char* format, ...) {
  if (format == nullptr) return;
  char line[1024] = {};
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  // What the line shows of paths, values and the channel's bytes may hold anything: its controls
  // and the bytes that are no text are written escaped, so that it stays the one line it is.
  std::string text(line);
  const bool ended = !text.empty() && text.back() == '\n';
  if (ended) text.pop_back();
  // Narrow text is UTF-8 on every system.
  std::string shown = printable(text, TextForm::Utf8, sizeof line - 1 - (ended ? 1 : 0));
  if (ended) shown += '\n';
  platform::outputDebugString(shown.c_str());
}
