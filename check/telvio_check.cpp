// The installation check: walks every link a launch depends on, the way the programs and the
// browsers look things up, and says which one is broken and what to do. It changes nothing.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "check/host_check.h"
#include "check/product_check.h"
#include "check/report.h"
#include "platform/program_entry.h"

namespace {

const int EXIT_BAD_USAGE = 2;

const char USAGE[] =
    "Usage: telvio-check [--browser NAME]... [--help]\n"
    "\n"
    "Checks that Telvio is installed so that a launch from the portal can work, and changes nothing:\n"
    "  - the product's registry values (\"Client\", \"RootPath\"; \"PortalClient\", \"HostConfig\" and the AIR\n"
    "    runtime installer, which only the desktop-client way needs) and the files they name;\n"
    "  - the session library beside the connection program, and whether it is Telvio's stand-in;\n"
    "  - for Chrome, Edge, Chromium and Firefox: the host registration each finds first, its manifest, the\n"
    "    program the manifest names and the extensions it allows;\n"
    "  - the user's recent list.\n"
    "One line per check, \"ok\", \"warning\" or \"problem\", with what was found and what to do; then a summary.\n"
    "\n"
    "  --browser NAME  check only this browser (chrome, edge, chromium or firefox); may be repeated\n"
    "  --help          show this text\n"
    "\n"
    "Exit code: 0 when a launch can work, 1 when a problem stops it, 2 for bad usage.\n";

int badUsage(const std::string& why) {
  std::fprintf(stderr, "telvio-check: %s\n\n%s", printable(why).c_str(), USAGE);
  return EXIT_BAD_USAGE;
}

}  // namespace

// Started through the programs' own entry: the user's locale, the words as the system gives them.
int programMain(const platform::StartupArguments& startup) {
  const int count = startup.arguments != nullptr ? startup.argumentCount : 0;
  const char* const* words = startup.arguments;
  std::vector<Browser> browsers;
  for (int i = 0; i < count; ++i) {
    if (std::strcmp(words[i], "--help") == 0) {
      std::fputs(USAGE, stdout);
      return 0;
    }
    if (std::strcmp(words[i], "--browser") != 0) return badUsage(std::string("unknown argument \"") + words[i] + "\"");
    Browser browser;
    if (i + 1 == count) return badUsage("--browser needs a name");
    if (!browserNamed(words[++i], browser)) return badUsage(std::string("no browser called \"") + words[i] + "\"");
    browsers.push_back(browser);
  }
  if (browsers.empty()) browsers.assign(std::begin(ALL_BROWSERS), std::end(ALL_BROWSERS));

  Report report(stdout);
  std::string clientFolder;
  checkProductValues(report, clientFolder);
  checkSessionLibrary(report, clientFolder);
  for (Browser browser : browsers) checkBrowser(browser, report);
  checkRecentList(report);
  return report.finish();
}
