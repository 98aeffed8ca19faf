#pragma once
#include <cstdint>

#include "connection/wide_buffer.h"
#include "platform/standard_input.h"
#include "utl/wide_char.h"

// A web browser starts the program as a native-messaging host: Chromium and its kin put the calling
// extension's origin among its arguments, Firefox gives the path of the host manifest it read and the
// calling add-on's id. Either way standard input holds one frame, a 32-bit length in native byte
// order and then that many bytes of UTF-8 JSON. The extension sends a JSON string whose first
// character is not part of the command line.

// The name a browser knows the program by: the "name" of its host manifests.
const char BROWSER_HOST_NAME[] = "com.morvane.telvio.quindle";

// Longer frames are taken for garbage rather than read.
const uint32_t BROWSER_MESSAGE_LIMIT = 1024 * 1024;

// A larger file is no host manifest of ours.
const uint32_t HOST_MANIFEST_LIMIT = 1024 * 1024;

// Whether the command line is a browser's: it holds "chrome-extension", in exactly that case, or
// it is exactly two words, an absolute path (between double quotes or not: a path with a blank comes
// quoted) and an add-on id (a braced GUID, or ASCII letters, digits, "-", "." and "_" around one
// "@"), and the path names a regular file that holds a host manifest, a JSON object whose "name" is
// BROWSER_HOST_NAME. The file may have any name: the packages install one manifest per browser
// family, and on Windows Firefox reads whichever file the registry names. No command line the
// launcher writes is of the second form: its first word is an option.
bool isBrowserStart(const UTL_WChar* commandLine);

// The two forms Firefox allows for an add-on id: "{8-4-4-4-12 hex digits}", or an e-mail-like
// name of which only the part after the "@" must not be empty.
bool isAddOnId(const UTL_WChar* begin, const UTL_WChar* end);

// The command line a browser's message carries: its string less the first character (a
// surrogate pair is one character), NUL-terminated. Reads the frame's length and exactly that many
// bytes, never more, since the browser may keep the pipe open. Null when the input holds no such
// message: it ends early, the length is over BROWSER_MESSAGE_LIMIT, the text is not one JSON
// string, or there is no memory to read it.
WideBuffer readBrowserCommandLine(platform::StandardInput& input);
