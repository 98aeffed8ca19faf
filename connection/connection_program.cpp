#include "connection/connection_program.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "base/unicode.h"
#include "connection/browser_message.h"
#include "connection/recent_list.h"
#include "connection/wide_buffer.h"
#include "options/secret_options.h"
#include "platform/libraries.h"
#include "platform/standard_input.h"
#include "product/browser_start.h"
#include "utl/utl_string.h"

const UTL_WChar SESSION_EMPTY_TEXT[2] = {0, 0};

namespace {

WideBuffer copyText(const UTL_WChar* text) {
  uint32_t length = wideLength(text);
  WideBuffer copy = allocateWideBuffer(length + 1);
  if (copy) std::memcpy(copy.get(), text, length * sizeof(UTL_WChar));
  return copy;
}

// The command line the program was started with, as wide text: Windows hands it over as such,
// elsewhere it is narrow text, UTF-8 whatever the locale.
WideBuffer copyCommandLine(const platform::StartupArguments& startup) {
  if (startup.wideCommandLine != nullptr) return copyText(startup.wideCommandLine);
  // Bytes that are not UTF-8 are no text: no session starts with another text in their place. The
  // line names the byte and where it stands, not the words, which may hold a password.
  const std::string_view text(startup.commandLine != nullptr ? startup.commandLine : "");
  uint32_t codePoint = 0;
  for (size_t at = 0; at < text.size();) {
    const size_t start = at;
    if (!base::decodeUtf8(text, at, codePoint)) {
      std::fprintf(stderr,
                   "Quindle: byte \\x%02X at byte %u of the command line is not UTF-8; no session was started\n",
                   static_cast<unsigned>(static_cast<unsigned char>(text[start])), static_cast<unsigned>(start + 1));
      return WideBuffer();
    }
  }
  try {
    UTL_String narrow(startup.commandLine != nullptr ? startup.commandLine : "");
    return copyText(narrow.wide());
  } catch (...) {
    // The conversion ran out of memory: there is no copy, as when the copy itself cannot be had.
    return WideBuffer();
  }
}

}  // namespace

int runConnectionProgram(const platform::StartupArguments& startup, const SessionCalls& session) {
  WideBuffer commandLine = copyCommandLine(startup);
  if (!commandLine) return -2;
  // The session lasts as long as the library runs it; its secrets leave the process list now.
  if (startup.concealArguments != nullptr && startup.arguments != nullptr) {
    startup.concealArguments(secretArgumentPositions(startup.argumentCount, startup.arguments));
  }

  if (isBrowserStart(commandLine.get())) {
    // Without a message the browser's own arguments stay the command line.
    WideBuffer message = readBrowserCommandLine(platform::standardInput());
    if (message) commandLine = std::move(message);
  }

  platform::libraries().loadAndKeep("skin.dll");
  updateRecentList(nullptr, nullptr);

  void* instantiator = nullptr;
  session.createSessionInstantiator(&instantiator);
  session.startExW(commandLine.get(), 0, SESSION_EMPTY_TEXT, 0, 0, 0, 0, 0, instantiator);
  return 0;
}
