// The launcher: turns its command line of options into a command line for the native client and
// starts it, at once or through the desktop client.
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "base/unicode.h"
#include "launcher/debug_log.h"
#include "launcher/desktop_client_way.h"
#include "launcher/native_client.h"
#include "options/client_option_definitions.h"
#include "options/client_options.h"
#include "options/secret_options.h"
#include "platform/fault_guard.h"
#include "platform/program_entry.h"
#include "utl/utl_string.h"

namespace {

// Why the command line cannot be taken as text, or empty when it can. Narrow text is UTF-8, so
// only what is no text at all is refused: a lone surrogate in the wide command line Windows gives,
// a byte sequence that is not UTF-8 in a word POSIX gives. Nothing is mended or replaced: a word
// read otherwise than typed could name another user, or another host. The line names the unit and
// where it stands, never the word, which may be a password.
std::string uncarriedText(const platform::StartupArguments& startup) {
  char line[160] = {};
  if (startup.wideCommandLine != nullptr) {
    const UTL_WChar* text = startup.wideCommandLine;
    for (size_t i = 0; text[i] != 0; ++i) {
      bool pair = false;
      const uint32_t c = base::utf16Character(text[i], text[i + 1], pair, base::LoneSurrogates::Carried);
      if (base::isHighSurrogate(c) || base::isLowSurrogate(c)) {
        std::snprintf(line, sizeof line, "\\u%04X at unit %u of the command line is a lone surrogate, no character",
                      static_cast<unsigned>(c), static_cast<unsigned>(i + 1));
        return line;
      }
      i += pair;
    }
    return std::string();
  }
  if (startup.arguments == nullptr) return std::string();
  for (int word = 0; word < startup.argumentCount; ++word) {
    const std::string_view text(startup.arguments[word]);
    uint32_t codePoint = 0;
    for (size_t at = 0; at < text.size();) {
      const size_t start = at;
      if (!base::decodeUtf8(text, at, codePoint)) {
        std::snprintf(line, sizeof line, "byte \\x%02X at byte %u of word %d of the command line is not UTF-8",
                      static_cast<unsigned>(static_cast<unsigned char>(text[start])), static_cast<unsigned>(start + 1),
                      word + 1);
        return line;
      }
    }
  }
  return std::string();
}

// Where the system splits the command line itself, the words are taken as they came: joining
// them again could bend a word that holds quotes and blanks.
std::unique_ptr<ClientOptions> optionsFrom(const platform::StartupArguments& startup) {
  if (startup.arguments != nullptr) {
    return std::make_unique<ClientOptions>(startup.argumentCount, startup.arguments);
  }
  if (startup.wideCommandLine != nullptr) {
    UTL_String text(startup.wideCommandLine);
    return std::make_unique<ClientOptions>(text.narrow());
  }
  return std::make_unique<ClientOptions>(startup.commandLine);
}

}  // namespace

int programMain(const platform::StartupArguments& startup) {
  int result = 0;
  bool completed = platform::guarded([&] {
    const std::string uncarried = uncarriedText(startup);
    if (!uncarried.empty()) {
      debugLog("WinMain: %s; nothing was started\n", uncarried.c_str());
      return;
    }
    std::unique_ptr<ClientOptions> options = optionsFrom(startup);
    // The launcher may serve for hours; its secrets leave the process list once they are read.
    if (startup.concealArguments != nullptr && startup.arguments != nullptr) {
      startup.concealArguments(secretArgumentPositions(startup.argumentCount, startup.arguments));
    }
    const OptionEntry* desktopClient = options->findOption("dc");
    if (desktopClient == nullptr || desktopClient->isSet != 1) {
      result = launchNativeClient(options->buildCommandLine(GROUP_NATIVE, 1));
    } else {
      runDesktopClientWay(*options, result);
    }
  });
  if (!completed) debugLog("WinMain: Generic Exception\n");
  return result;
}
