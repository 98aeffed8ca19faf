#include "product/browser_start.h"

#include <new>
#include <string>

#include "platform/files.h"
#include "product/host_manifest.h"
#include "product/json_reader.h"

namespace {

bool isBlank(UTL_WChar c) { return c == ' ' || c == '\t'; }

// One word of a command line in either form a browser writes: wholly between double quotes, or
// without blanks and double quotes. `p` moves past it; false for anything else.
bool takeWord(const UTL_WChar*& p, const UTL_WChar*& begin, const UTL_WChar*& end) {
  if (*p == '"') {
    begin = ++p;
    while (*p != 0 && *p != '"') ++p;
    if (*p != '"') return false;
    end = p++;
  } else {
    begin = p;
    while (*p != 0 && !isBlank(*p) && *p != '"') ++p;
    end = p;
  }
  return end != begin && (*p == 0 || isBlank(*p));
}

// The file at the path is a host manifest of ours as Firefox reads it: Firefox has just read it and
// found our name in it, whatever the file is called (the registry may name any file on Windows).
bool isOurHostManifest(const UTL_WChar* begin, const UTL_WChar* end) {
  try {
    std::basic_string<UTL_WChar> path(begin, end);
    std::string bytes;
    json::Document manifest;
    json::Fault fault;
    return platform::files().readSmallFile(path.c_str(), HOST_MANIFEST_LIMIT, bytes) &&
           json::read(bytes, json::FIREFOX, manifest, fault) && namesOurHost(manifest);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// Chrome, Edge and Chromium give the extension's origin as the first argument, unquoted.
bool startsWithExtensionOrigin(const UTL_WChar* commandLine) {
  const UTL_WChar* end = commandLine;
  while (*end != 0 && !isBlank(*end)) ++end;
  return isExtensionOrigin(commandLine, end);
}

// Exactly the manifest's path and the add-on's id, as Firefox starts a host.
bool isFirefoxHostStart(const UTL_WChar* commandLine) {
  const UTL_WChar* p = commandLine;
  const UTL_WChar *pathBegin, *pathEnd, *idBegin, *idEnd;
  if (!takeWord(p, pathBegin, pathEnd) || !isBlank(*p)) return false;
  while (isBlank(*p)) ++p;
  if (*p == '"' || !takeWord(p, idBegin, idEnd) || *p != 0) return false;
  // The file is read last, and only for a command line of this form.
  return isAbsolutePath(pathBegin, pathEnd) && isAddOnId(idBegin, idEnd) && isOurHostManifest(pathBegin, pathEnd);
}

}  // namespace

bool isBrowserStart(const UTL_WChar* commandLine) {
  return startsWithExtensionOrigin(commandLine) || isFirefoxHostStart(commandLine);
}
