#pragma once
#include <cstdint>

#include "connection/wide_buffer.h"
#include "platform/standard_input.h"
#include "utl/wide_char.h"

// A web browser starts the program as a native-messaging host: Chromium and its kin put the calling
// extension's origin among its arguments, Firefox gives the full path of our host manifest and the
// calling add-on's id. Either way standard input holds one frame, a 32-bit length in native byte
// order and then that many bytes of UTF-8 JSON. The extension sends a JSON string whose first
// character is not part of the command line.

// The name a browser knows the program by; Firefox passes the path of the manifest it read, which
// is this name plus ".json".
const char BROWSER_HOST_NAME[] = "com.morvane.telvio.quindle";

// Longer frames are taken for garbage rather than read.
const uint32_t BROWSER_MESSAGE_LIMIT = 1024 * 1024;

// Whether the command line is a browser's: it holds "chrome-extension", in exactly that case, or
// it is exactly two words, an absolute path whose file name is our manifest's in exactly that case
// (between double quotes or not: a path with a blank comes quoted) and an add-on id (a braced GUID,
// or ASCII letters, digits, "-", "." and "_" around one "@"). No command line the launcher writes
// is of the second form: its first word is an option.
bool isBrowserStart(const UTL_WChar* commandLine);

// Decodes `size` bytes that hold one JSON string, JSON white space around it allowed, into UTF-16
// at `out`, which has room for `size` units (the text never needs more); `units` gets the number
// written. Bytes that are not well-formed UTF-8 and \u escapes of a lone surrogate each become
// U+FFFD. False when the bytes are anything but one JSON string, and when the string holds U+0000,
// which would cut the command line short without anyone noticing.
bool decodeJsonString(const char* bytes, uint32_t size, UTL_WChar* out, uint32_t& units);

// The command line a browser's message carries: its string less the first character (a
// surrogate pair is one character), NUL-terminated. Reads the frame's length and exactly that many
// bytes, never more, since the browser may keep the pipe open. Null when the input holds no such
// message: it ends early, the length is over BROWSER_MESSAGE_LIMIT, the text is not one JSON
// string, or there is no memory to read it.
WideBuffer readBrowserCommandLine(platform::StandardInput& input);
