/*
 * Checks what an installed product depends on outside the browsers: its machine-wide values, the
 * session library beside the connection program and the user's recent list. Each outcome becomes a
 * finding with advice. checkProductValues must run before checkSessionLibrary, because it hands
 * out the folder of the connection program in which the library is looked for; an empty folder
 * tells the second check that there is nothing to look beside. A missing value is not in itself a
 * problem: those of the desktop-client way and the recent list may be absent.
 */
#include "check/product_check.h"

#include "platform/code_page.h"
#include "platform/files.h"
#include "platform/host_system.h"
#include "platform/libraries.h"
#include "platform/registry.h"
#include "product/product_key.h"
#include "product/session_stand_in.h"

using platform::files;
using platform::PathKind;
using platform::RegistryRoot;

namespace {

const char* const SUBJECT_VALUES = "Product values";
const char* const SUBJECT_DESKTOP = "Desktop-client way";
const char* const SUBJECT_LIBRARY = "Session library";
const char* const SUBJECT_RECENT = "Recent list";
bool onWindows() { return platform::hostSystem() == platform::HostSystem::Windows; }

// Where a root's values are kept, as a reader finds them: the view on Windows, the file elsewhere.
std::string storeName(RegistryRoot root) {
  // Only the machine root names a view: 32-bit and 64-bit programs see separate
  // HKEY_LOCAL_MACHINE\Software trees, so a reader could otherwise look in the wrong one.
  if (onWindows()) return root == RegistryRoot::LocalMachine ? " (32-bit view)" : "";
  return " (in " + platform::registry().store(root).file + ")";
}

// Which file a machine-wide value came from and whose it is, where the registry is kept in files.
std::string origin() {
  // Empty on Windows or when no file is known, so callers append it without a test. The text
  // brings its own leading blank: file F owned by root gives " (from F, owned by root)".
  if (onWindows()) return "";
  const platform::RegistryStore store = platform::registry().store(RegistryRoot::LocalMachine);
  if (store.file.empty()) return "";
  return " (from " + store.file + (store.owner.empty() ? "" : ", owned by " + store.owner) + ")";
}

// Where the launcher reads the product's values, as a reader finds them.
std::string machineKeyName(const char* path) {
  return std::string("HKEY_LOCAL_MACHINE\\") + path + storeName(RegistryRoot::LocalMachine);
}

// Why a root's key cannot be read, with the line of its file at fault where there is one.
std::string unreadableReason(RegistryRoot root, int32_t code) {
  // A fault within the file is asked for only when the file did not parse; the other codes say
  // nothing about its content.
  std::string reason = registryErrorText(code);
  const std::string fault = code == platform::ERROR_CODE_BADDB ? platform::registry().store(root).fault : "";
  return fault.empty() ? reason : reason + ", " + fault;
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// Keeps the last separator, so a file name can be appended directly: C:\Telvio\client.exe gives
// C:\Telvio\. A name without a separator gives an empty string.
std::string folderOf(const std::string& path) {
  size_t separator = path.find_last_of("\\/");
  return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

// Why the launcher finds a value of the product's key missing, once its key opened: the value itself
// is missing or empty, holds what is no text, or is too long for the launcher's buffer.
std::string unreadValueReason(const char* name) {
  // Asks again after a failed read, this time with no buffer, to learn the value's size. keyOpened
  // is not looked at, since checkProductValues has opened the key before it comes here.
  uint32_t size = 0;
  bool keyOpened = false;
  const int32_t result = platform::registry().getValue(RegistryRoot::LocalMachine, PRODUCT_KEY_PATH, name, nullptr,
                                                       nullptr, &size, keyOpened);
  if (result == static_cast<int32_t>(platform::ERROR_CODE_NO_UNICODE_TRANSLATION)) {
    return "holds a lone surrogate, a UTF-16 unit that is no character, so no program can read it as text: write the "
           "path again";
  }
  // The size counts the terminating null, hence the two subtractions in the message: a text of
  // VALUE_BUFFER_SIZE - 1 bytes just fits, and one byte more is reported as too long.
  if (result == 0 && size > VALUE_BUFFER_SIZE) {
    return "takes " + std::to_string(size - 1) + " bytes as UTF-8 text, more than the " +
           std::to_string(VALUE_BUFFER_SIZE - 1) +
           " the launcher reads (a character beyond ASCII takes 2 to 4): install into a folder with a shorter path";
  }
  // checkProductValues compares with this exact text to decide whether to add the reinstall
  // advice. Change the wording here and there together, or the advice is silently lost.
  return "is missing or empty";
}

// Read as the launcher reads them.
bool readProductText(const char* name, char (&buffer)[VALUE_BUFFER_SIZE]) {
  // Every outcome but Read becomes false, so the reason is lost here; unreadValueReason finds it
  // again where a message needs it.
  return readMachineText(PRODUCT_KEY_PATH, name, buffer) == MachineRead::Read;
}

// Tries four cases in order: the client exists, the installer can supply it, the client is named
// but neither is there, and nothing is set. Only the third is more than Ok, and even that is a
// Warning, because the direct way works without any of this.
void checkDesktopClientWay(Report& report, const std::string& root, bool rootUsable) {
  char portalClient[VALUE_BUFFER_SIZE];
  bool portalSet = readProductText(PORTAL_CLIENT_VALUE, portalClient);
  // The buffer is looked at only after a successful read; the messages below choose their wording
  // by portalSet for the same reason.
  bool portalThere = portalSet && files().pathKind(portalClient) == PathKind::File;
  std::string installer = root + AIR_INSTALLER_PATH;
  // An unusable root rules the installer out without a lookup, so a path built from an empty root
  // is never tried.
  bool installerThere = rootUsable && files().pathKind(installer.c_str()) == PathKind::File;

  if (portalThere) {
    report.add(Finding::Ok, SUBJECT_DESKTOP,
               "\"PortalClient\" names " + std::string(portalClient) + ", which exists" + origin() +
                   " (only the -dc way needs it).");
  } else if (installerThere) {
    report.add(Finding::Ok, SUBJECT_DESKTOP,
               std::string(portalSet ? "the desktop client " + std::string(portalClient) + " is not installed yet"
                                     : "\"PortalClient\" is not set") +
                   "; the launcher installs it with the AIR runtime installer " + installer +
                   " (only the -dc way needs them).");
  } else if (portalSet) {
    report.add(
        Finding::Warning, SUBJECT_DESKTOP,
        "\"PortalClient\" names " + std::string(portalClient) +
            ", which does not exist, and the AIR runtime installer " + installer +
            " is missing: the desktop-client way (-dc) cannot work; the direct way is not affected. Install the "
            "desktop client, or rebuild the package with TELVIO_AIR_INSTALLER and TELVIO_DESKTOP_CLIENT_PACKAGE.");
  } else {
    report.add(Finding::Ok, SUBJECT_DESKTOP,
               "\"PortalClient\" is not set and no AIR runtime installer is shipped; only the desktop-client way (-dc) "
               "needs them (rebuild the package with TELVIO_PORTAL_CLIENT and TELVIO_AIR_INSTALLER to use it).");
  }

  char hostConfig[VALUE_BUFFER_SIZE];
  // This value lies under another key than the product's, so readProductText cannot fetch it. Set
  // or not, the finding is Ok, as the value is optional.
  if (readMachineText(APP_SERVER_KEY_PATH, HOST_CONFIG_VALUE, hostConfig) == MachineRead::Read) {
    report.add(
        Finding::Ok, SUBJECT_DESKTOP,
        "\"HostConfig\" is " + quoted(hostConfig) + origin() + " (used only by the -dc way when it registers a host).");
  } else {
    report.add(Finding::Ok, SUBJECT_DESKTOP,
               "\"HostConfig\" in " + machineKeyName(APP_SERVER_KEY_PATH) +
                   " is not set; only the -dc way uses it, when it registers a host without -config.");
  }
}

}  // namespace

// Also closes the messages of the browser checks, so the advice reads the same throughout the
// report.
std::string reinstallAdvice() {
  return onWindows() ? "Reinstall Telvio (repair it from Programs and Features)."
                     : "Reinstall Telvio (dpkg -i telvio_<version>.deb, or apt install --reinstall telvio).";
}

std::string registryErrorText(int32_t code) {
  switch (code) {
    case platform::ERROR_CODE_FILE_NOT_FOUND:
      return "it does not exist";
    case platform::ERROR_CODE_ACCESS_DENIED:
      return "access is denied";
    case platform::ERROR_CODE_BADDB:
      return "the registry file does not parse";
    default:
      // Codes without words of their own keep their number, so the reader can still look them up.
      return "the registry answered error " + std::to_string(code);
  }
}

void checkProductValues(Report& report, std::string& clientFolder) {
  // Cleared before anything can return, so a folder left from an earlier call cannot reach
  // checkSessionLibrary. It is filled again only when "Client" names an existing file.
  clientFolder.clear();
  const std::string passedOver = platform::registry().store(RegistryRoot::LocalMachine).passedOver;
  // Only a warning: the values are still read and checked afterwards.
  if (!passedOver.empty()) report.add(Finding::Warning, SUBJECT_VALUES, passedOver);
  platform::Registry::Key opened = nullptr;
  // Opened only to learn whether the key can be read. A missing key thus gives one finding with
  // its reason, not a separate complaint for each value in it.
  int32_t result = platform::registry().openKey(RegistryRoot::LocalMachine, PRODUCT_KEY_PATH, false, opened);
  if (result != 0) {
    report.add(Finding::Problem, SUBJECT_VALUES,
               machineKeyName(PRODUCT_KEY_PATH) +
                   " cannot be read: " + unreadableReason(RegistryRoot::LocalMachine, result) +
                   ". The launcher cannot find the connection program. " + reinstallAdvice());
    return;
  }
  // Closed at once, because the reads below name the key by its path and do not use this handle.
  platform::registry().closeKey(opened);

  char client[VALUE_BUFFER_SIZE];
  if (!readProductText(CLIENT_VALUE, client)) {
    // The reasons for a lone surrogate and for excess length already say what to do, so the
    // reinstall advice is added only when the value is missing or empty.
    const std::string reason = unreadValueReason(CLIENT_VALUE);
    report.add(Finding::Problem, SUBJECT_VALUES,
               "\"Client\" in " + machineKeyName(PRODUCT_KEY_PATH) + " " + reason +
                   ": the launcher cannot start the connection program." +
                   (reason == "is missing or empty" ? " " + reinstallAdvice() : std::string()));
  } else if (files().pathKind(client) != PathKind::File) {
    report.add(Finding::Problem, SUBJECT_VALUES,
               "\"Client\" names " + std::string(client) +
                   ", which does not exist: the launcher cannot start the connection program. If \"Client\" was "
                   "edited, name the installed connection program again; otherwise: " +
                   reinstallAdvice());
  } else {
    report.add(Finding::Ok, SUBJECT_VALUES,
               "\"Client\" names " + std::string(client) + ", which exists" + origin() + ".");
    clientFolder = folderOf(client);
  }

  char rootText[VALUE_BUFFER_SIZE];
  // Read even when "Client" failed, so that one run shows the faults of both values.
  bool rootSet = readProductText(ROOT_PATH_VALUE, rootText);
  bool rootUsable = rootSet && files().pathKind(rootText) == PathKind::Folder;
  if (!rootSet) {
    const std::string reason = unreadValueReason(ROOT_PATH_VALUE);
    report.add(Finding::Problem, SUBJECT_VALUES,
               "\"RootPath\" in " + machineKeyName(PRODUCT_KEY_PATH) + " " + reason + "." +
                   (reason == "is missing or empty" ? " " + reinstallAdvice() : std::string()));
  } else if (!rootUsable) {
    report.add(Finding::Problem, SUBJECT_VALUES,
               "\"RootPath\" names " + std::string(rootText) + ", which is not a folder. " + reinstallAdvice());
  } else {
    report.add(Finding::Ok, SUBJECT_VALUES, "\"RootPath\" names the folder " + std::string(rootText) + origin() + ".");
  }
  // rootText is passed on only after a successful read. When it was not read, the empty root comes
  // with rootUsable false, so it serves at most as text in a message.
  checkDesktopClientWay(report, rootSet ? std::string(rootText) : std::string(), rootUsable);
}

// The order of the cases matters. A library refused for who can change it is not loaded either, so
// that case must precede the ones that test loaded, or it would be reported as broken. The marker
// is considered last, once the library has loaded.
void checkSessionLibrary(Report& report, const std::string& clientFolder) {
  if (clientFolder.empty()) {
    report.add(Finding::Problem, SUBJECT_LIBRARY,
               "not checked, since it lies beside the program \"Client\" names and there is none (see above).");
    return;
  }
  platform::LibraryProbe probe =
      platform::libraries().probe(clientFolder.c_str(), "hollin.dll", SESSION_STAND_IN_MARKER);
  if (!probe.unsafe.empty()) {
    report.add(Finding::Problem, SUBJECT_LIBRARY,
               probe.path + " is not loaded to be looked at: " + probe.unsafe +
                   ", so whoever that is could make it run anything as the one who runs the check, and in every "
                   "session. Keep the connection program and its libraries where only administrators can change "
                   "them, or: " +
                   reinstallAdvice());
  } else if (!probe.loaded && files().pathKind(probe.path.c_str()) == PathKind::Missing) {
    // The file is looked up only after loading failed, to tell a library that is not there from
    // one that is there but does not load, such as one built for another architecture.
    report.add(Finding::Problem, SUBJECT_LIBRARY,
               probe.path + " is missing: the connection program cannot start. " + reinstallAdvice());
  } else if (!probe.loaded) {
    report.add(Finding::Problem, SUBJECT_LIBRARY,
               probe.path + " cannot be loaded by a program of this build (" + probe.error +
                   "): the connection program cannot start. Put the session library built for this architecture " +
                   (onWindows() ? "(32-bit) " : "") + "in its place, or: " + reinstallAdvice());
  } else if (probe.hasMarker) {
    report.add(Finding::Warning, SUBJECT_LIBRARY,
               probe.path +
                   " is Telvio's stand-in, which starts no session: rebuild the package with TELVIO_SESSION_LIBRARY "
                   "naming the real session library, or put that library in its place.");
  } else {
    report.add(Finding::Ok, SUBJECT_LIBRARY, probe.path + " can be loaded and is not the stand-in.");
  }
}

// Opening the key is the whole test; its content is not read. A missing key is normal before the
// first start and counts as Ok, so only other errors, such as denied access or a file that does
// not parse, are problems.
void checkRecentList(Report& report) {
  const std::string name = std::string("HKEY_CURRENT_USER\\") + RECENT_LIST_KEY + storeName(RegistryRoot::CurrentUser);
  platform::Registry::Key key = nullptr;
  int32_t result = platform::registry().openKey(RegistryRoot::CurrentUser, RECENT_LIST_KEY, false, key);
  if (result == 0) {
    // Only a successful open leaves a key to close, so the other two branches have none.
    platform::registry().closeKey(key);
    report.add(Finding::Ok, SUBJECT_RECENT, name + " is readable.");
  } else if (result == platform::ERROR_CODE_FILE_NOT_FOUND) {
    report.add(Finding::Ok, SUBJECT_RECENT,
               name + " does not exist yet; the connection program makes it at its first start.");
  } else {
    report.add(Finding::Problem, SUBJECT_RECENT,
               name + " cannot be read: " + unreadableReason(RegistryRoot::CurrentUser, result) +
                   ". The connection program will not keep the recent list: repair or remove the file.");
  }
}
