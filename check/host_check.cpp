/*
 * Follows one browser's way to the connection program link by link and reports each link as sound
 * or broken. A search of the registry or of files gives the manifest's path, the manifest is read
 * and parsed from there, and its members lead on to the program and the allowed extensions. The
 * steps pass their results along in the checker's fields, so their order matters: without a
 * registration or a usable manifest the later steps have nothing to work on and are skipped. The
 * caller gets no result back; the findings in the report are the outcome.
 */
#include "check/host_check.h"

#include <cstdlib>
#include <new>

#include "check/product_check.h"
#include "platform/code_page.h"
#include "platform/files.h"
#include "platform/host_system.h"
#include "platform/registry.h"
#include "product/browser_start.h"
#include "product/host_manifest.h"
#include "product/json_reader.h"
#include "utl/utl_string.h"

using platform::files;
using platform::PathKind;

namespace {

const uint32_t REGISTRY_PATH_LIMIT = 4096;

// Asked at run time, not by the preprocessor, so the registry search and the file search are both
// compiled on either system.
bool onWindows() { return platform::hostSystem() == platform::HostSystem::Windows; }

// getenv gives null for an unset variable, and building a std::string from null is undefined.
// Unset and empty therefore both come out as "", the form UserFolders expects.
std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string shown(const json::Text& text) { return json::utf8(text); }

// Firefox ignores a host manifest with any other member; the Chromium family reads past them.
bool isFirefoxManifestMember(const json::Text& name) {
  // "allowed_origins" is not among these, so a manifest written for the Chromium family is turned
  // down for Firefox by that one member.
  for (const char* known : {"name", "description", "path", "type", "allowed_extensions"}) {
    if (json::equals(name, known)) return true;
  }
  return false;
}

bool isWellFormed(Browser browser, const json::Text& item) {
  const UTL_WChar* begin = item.data();
  return isChromiumFamily(browser) ? isExtensionOrigin(begin, begin + item.size())
                                   : isAddOnId(begin, begin + item.size());
}

// Good for one run: the fields start empty and fill as the steps succeed. The report is held by
// reference and must outlive the checker.
class BrowserCheck {
 public:
  BrowserCheck(Browser browser, Report& report) : m_browser(browser), m_report(report) {}

  // findRegistration must come first, since readManifest opens the path it stored. A fault in the
  // program does not stop the check of the allowed list, so both can show in one report. The
  // Firefox step needs checkAllowed to have succeeded, because only then is m_firstAllowed set.
  void run() {
    if (!findRegistration() || !readManifest()) return;
    checkProgram();
    if (checkAllowed() && m_browser == Browser::Firefox) checkFirefoxStart();
  }

 private:
  void add(Finding finding, const char* link, const std::string& text) {
    m_report.add(finding, std::string(browserName(m_browser)) + " " + link, text);
  }

  std::string reinstall() const { return reinstallAdvice(); }

  // The first place the browser finds, as it looks.
  bool findRegistration() {
    // Collects each place tried, for the message below. Only NotFound is reported here: Found and
    // Stopped have already added their own finding.
    std::string looked;
    const Search search = onWindows() ? findRegistryKey(looked) : findManifestFile(looked);
    if (search != Search::NotFound) return search == Search::Found;
    add(Finding::Problem, "host registration",
        std::string("not found; ") + browserName(m_browser) + " looks in " + looked +
            ". Without it the browser cannot start the connection program. " + reinstall());
    return false;
  }

  // How a search of the browser's places ended: found, not found in any, or at a place that stops it.
  enum class Search { Found, NotFound, Stopped };

  // Walks the keys in the browser's order and ends at the first that answers. A key whose default
  // value is empty or unreadable as text ends the search too; going on would report a registration
  // that the browser never reaches.
  Search findRegistryKey(std::string& looked) {
    for (const RegistryPlace& place : registryLookupOrder(m_browser, BROWSER_HOST_NAME)) {
      looked += (looked.empty() ? "" : "; ") + describePlace(place);
      std::string value;
      // The null value name asks for the key's default value, where the manifest's path is kept.
      int32_t result =
          platform::readRegistryText(place.view, place.root, place.path.c_str(), nullptr, REGISTRY_PATH_LIMIT, value);
      // Has to be tested before the general error test below, which would pass over this key as if
      // it were absent.
      if (result == static_cast<int32_t>(platform::ERROR_CODE_NO_UNICODE_TRANSLATION)) {
        add(Finding::Problem, "host registration",
            describePlace(place) +
                " is there but its default value holds a lone surrogate, a UTF-16 unit that is "
                "no character, so no program can read the manifest's path from it. " +
                reinstall());
        return Search::Stopped;
      }
      // Any other error counts as no registration at this place, and the next one is tried.
      if (result != 0) continue;
      if (value.empty()) {
        add(Finding::Problem, "host registration",
            describePlace(place) + " is there but its default value is empty, and the browser stops at it. " +
                reinstall());
        return Search::Stopped;
      }
      m_manifestPath = value;
      add(Finding::Ok, "host registration", describePlace(place) + " names " + m_manifestPath);
      return Search::Found;
    }
    return Search::NotFound;
  }

  // Whatever exists at a path ends the search, even a folder: it is reported as found here, and
  // readManifest then says that it is not a file.
  Search findManifestFile(std::string& looked) {
    UserFolders user{environment("HOME"), environment("XDG_CONFIG_HOME")};
    for (const std::string& file : fileLookupOrder(m_browser, BROWSER_HOST_NAME, user)) {
      looked += (looked.empty() ? "" : "; ") + file;
      if (files().pathKind(file.c_str()) == PathKind::Missing) continue;
      m_manifestPath = file;
      add(Finding::Ok, "host registration", "found " + m_manifestPath);
      return Search::Found;
    }
    return Search::NotFound;
  }

  // A chain of gates from the file to its content. The first that fails adds one finding and
  // returns false, so later gates can rely on earlier ones: members are looked up only once the
  // document is known to be an object.
  bool readManifest() {
    PathKind kind = files().pathKind(m_manifestPath.c_str());
    if (kind != PathKind::File) {
      add(Finding::Problem, "manifest",
          m_manifestPath + (kind == PathKind::Missing ? " does not exist" : " is not a file") + ". " + reinstall());
      return false;
    }
    // Failure to read and excess size give the same false, which is why the message names both.
    if (!files().readSmallFileNarrow(m_manifestPath.c_str(), HOST_MANIFEST_LIMIT, m_manifestBytes)) {
      add(Finding::Problem, "manifest", m_manifestPath + " cannot be read, or is larger than 1 MB. " + reinstall());
      return false;
    }
    const std::string browser = browserName(m_browser);
    json::Fault fault;
    // The grammar follows the browser, so the same bytes can pass for one browser and fail for
    // another.
    if (!json::read(m_manifestBytes, isChromiumFamily(m_browser) ? json::CHROMIUM : json::FIREFOX, m_manifest, fault)) {
      add(Finding::Problem, "manifest",
          m_manifestPath + " is not JSON as " + browser + " reads it (line " + std::to_string(fault.line) +
              ", column " + std::to_string(fault.column) + ": " + fault.reason + "): " + browser +
              " ignores it. Correct it, or: " + reinstall());
      return false;
    }
    if (m_manifest.kind != json::Kind::Object) {
      add(Finding::Problem, "manifest",
          m_manifestPath + " holds JSON but not one object: " + browser +
              " ignores it. Correct it, or: " + reinstall());
      return false;
    }
    if (!namesOurHost(m_manifest)) {
      add(Finding::Problem, "manifest",
          m_manifestPath + " does not have \"name\": \"" + BROWSER_HOST_NAME + "\". " + reinstall());
      return false;
    }
    const json::Member* type = m_manifest.member("type");
    // The order guards the reads: a missing member is null, and the text is compared only when the
    // member is a string. "type": 5 fails at the kind.
    if (type == nullptr || type->kind != json::Kind::String || !json::equals(type->text, "stdio")) {
      add(Finding::Problem, "manifest",
          m_manifestPath + " does not have \"type\": \"stdio\", the only kind of host browsers start. " + reinstall());
      return false;
    }
    const json::Member* description = m_manifest.member("description");
    if (description == nullptr || description->kind != json::Kind::String) {
      add(Finding::Problem, "manifest",
          m_manifestPath + " has no \"description\" text, without which " + browser + " ignores it. " + reinstall());
      return false;
    }
    if (!isChromiumFamily(m_browser)) {
      // Stops at the first unknown member, so a manifest with two of them names the second only
      // after the first is removed.
      for (const json::Member& member : m_manifest.members) {
        if (!isFirefoxManifestMember(member.name)) {
          add(Finding::Problem, "manifest",
              m_manifestPath + " holds the member \"" + shown(member.name) +
                  "\", which Firefox does not know, so it ignores the whole manifest. Remove it, or: " + reinstall());
          return false;
        }
      }
    }
    add(Finding::Ok, "manifest",
        m_manifestPath + " parses as " + browser + " reads JSON and names the host " + BROWSER_HOST_NAME + ".");
    return true;
  }

  void checkProgram() {
    const json::Member* path = m_manifest.member("path");
    if (path == nullptr || path->kind != json::Kind::String || path->text.empty()) {
      add(Finding::Problem, "program",
          m_manifestPath + " has no \"path\" naming the connection program. " + reinstall());
      return;
    }
    std::string program = files().systemPathOf(path->text);
    // The test uses the path as the manifest writes it; the converted form serves the file lookup
    // and the messages.
    if (!isAbsolutePath(path->text.data(), path->text.data() + path->text.size())) {
      if (!onWindows()) {
        add(Finding::Problem, "program",
            "\"path\" in " + m_manifestPath + " is " + program +
                ", not an absolute path, which browsers on Linux require. " + reinstall());
        return;
      }
      // On Windows a relative path is taken from the manifest's folder.
      size_t separator = m_manifestPath.find_last_of("\\/");
      // The separator is kept: with the manifest C:\Telvio\host.json it is found at index 9, the
      // first 10 characters give C:\Telvio\, and "client.exe" becomes C:\Telvio\client.exe.
      program = (separator == std::string::npos ? std::string() : m_manifestPath.substr(0, separator + 1)) + program;
    }
    if (files().pathKind(program.c_str()) != PathKind::File) {
      add(Finding::Problem, "program",
          "\"path\" in " + m_manifestPath + " leads to " + program + ", which does not exist. " + reinstall());
      return;
    }
    add(Finding::Ok, "program", "\"path\" leads to " + program + ", which exists.");
  }

  // Returns true only for a list with at least one entry and no malformed one; m_firstAllowed is
  // set on that path alone.
  bool checkAllowed() {
    const bool chromium = isChromiumFamily(m_browser);
    const char* member = chromium ? "allowed_origins" : "allowed_extensions";
    const std::string fix = std::string("Add the portal's ") +
                            (chromium ? "extension as chrome-extension://<id>/" : "add-on id") + " to \"" + member +
                            "\" in " + m_manifestPath + ", or rebuild the package with " +
                            (chromium ? "TELVIO_CHROMIUM_ORIGINS" : "TELVIO_FIREFOX_ADDONS") + ".";
    const json::Member* allowed = m_manifest.member(member);
    // A list with a single number among its texts is turned down whole, so the code below can take
    // strings as the complete list.
    if (allowed == nullptr || allowed->kind != json::Kind::Array || !allowed->onlyStrings) {
      add(Finding::Problem, "allowed extensions",
          m_manifestPath + " has no \"" + member + "\" list of texts: no extension may start the host. " + fix);
      return false;
    }
    // Also keeps front() below from being called on an empty list, which would be undefined.
    if (allowed->strings.empty()) {
      add(Finding::Problem, "allowed extensions",
          std::string("\"") + member + "\" is empty: no extension may start the connection program. " + fix);
      return false;
    }
    std::string list;
    for (const json::Text& item : allowed->strings) {
      // One malformed entry fails the whole list, however many good ones come before it.
      if (!isWellFormed(m_browser, item)) {
        add(Finding::Problem, "allowed extensions",
            std::string("\"") + member + "\" holds \"" + shown(item) + "\", which is not " +
                (chromium ? "an extension origin (chrome-extension:// with 32 letters a to p and a closing /)"
                          : "an add-on id (name@domain or a braced GUID)") +
                ": the browser refuses the whole manifest. Correct it in " + m_manifestPath + ".");
        return false;
      }
      list += (list.empty() ? "" : ", ") + shown(item);
    }
    m_firstAllowed = allowed->strings.front();
    add(Finding::Ok, "allowed extensions", std::to_string(allowed->strings.size()) + " allowed: " + list + ".");
    return true;
  }

  // Firefox hands the connection program the manifest's path as it found it and the add-on's id;
  // the program must take that for a browser's start.
  void checkFirefoxStart() {
    // A blank would split the path into two words: /home/a b/host.json is quoted to stay one,
    // while a path without blanks is passed bare.
    std::string path =
        m_manifestPath.find_first_of(" \t") == std::string::npos ? m_manifestPath : "\"" + m_manifestPath + "\"";
    UTL_String commandLine = UTL_String(path.c_str()) + " " + UTL_String(m_firstAllowed.c_str());
    // Asks the product's own recogniser instead of repeating its rule here, so the check follows
    // when that rule changes.
    if (isBrowserStart(commandLine.wide())) {
      add(Finding::Ok, "start", "the connection program recognises Firefox's start with " + m_manifestPath + ".");
    } else {
      add(Finding::Problem, "start",
          "the connection program would not recognise Firefox's start with " + m_manifestPath +
              ": the registration must give the manifest's full path. " + reinstall());
    }
  }

  Browser m_browser;
  Report& m_report;
  // Set by findRegistration; the later steps read it and name it in their messages.
  std::string m_manifestPath;
  std::string m_manifestBytes;
  json::Document m_manifest;
  // Stays empty until checkAllowed succeeds.
  json::Text m_firstAllowed;
};

}  // namespace

// A fresh checker for each call, so nothing carries over between browsers. Running out of memory
// becomes a finding instead of ending the caller's other checks, and findings added before it stay
// in the report.
void checkBrowser(Browser browser, Report& report) {
  try {
    BrowserCheck(browser, report).run();
  } catch (const std::bad_alloc&) {
    report.add(Finding::Problem, browserName(browser), "not checked: out of memory.");
  }
}
