#pragma once
#include <cstdint>

#include "product/json_reader.h"
#include "base/wide_char.h"

// The connection program as a browser's native-messaging host: its name, and the rules of the
// manifests and arguments through which browsers know it.

// The name a browser knows the program by: the "name" of its host manifests.
const char BROWSER_HOST_NAME[] = "com.morvane.telvio.quindle";

// A larger file is no host manifest of ours.
const uint32_t HOST_MANIFEST_LIMIT = 1024 * 1024;

// An extension's origin as Chrome, Edge and Chromium write it: "chrome-extension://", the
// extension's id of 32 letters from "a" to "p", and a closing "/".
bool isExtensionOrigin(const UTL_WChar* begin, const UTL_WChar* end);

// The two forms Firefox allows for an add-on id: "{8-4-4-4-12 hex digits}", or an e-mail-like
// name of which only the part after the "@" must not be empty.
bool isAddOnId(const UTL_WChar* begin, const UTL_WChar* end);

// A path from the root: "/...", a drive letter with its separator ("C:\..." or "C:/..."), or a
// share ("\\server\..."). "C:f.json" is relative to the drive's current folder, so not absolute.
bool isAbsolutePath(const UTL_WChar* begin, const UTL_WChar* end);

// Whether a manifest read as a browser reads it is one of ours: an object whose "name" is
// BROWSER_HOST_NAME.
bool namesOurHost(const json::Document& manifest);
