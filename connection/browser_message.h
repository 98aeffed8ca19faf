#pragma once
#include <cstdint>

#include "connection/wide_buffer.h"
#include "platform/standard_input.h"
#include "product/host_manifest.h"
#include "base/wide_char.h"

// A web browser starts the program as a native-messaging host: Chromium and its kin give the calling
// extension's origin as the first argument, Firefox gives the path of the host manifest it read and
// the calling add-on's id. Either way standard input holds one frame, a 32-bit length in native byte
// order and then that many bytes of UTF-8 JSON. The extension sends a JSON string whose first
// character is not part of the command line.

// Longer frames are taken for garbage rather than read.
const uint32_t BROWSER_MESSAGE_LIMIT = 1024 * 1024;

// Decodes `size` bytes that hold one JSON string, JSON white space around it allowed, into UTF-16
// at `out`, which has room for `size` units (the text never needs more); `units` gets the number
// written. False when the bytes are anything but one JSON string; when they are not well-formed
// UTF-8 or hold a \u escape of a lone surrogate (no text is mended into another); or when the
// string holds U+0000, which would cut the command line short without anyone noticing.
bool decodeJsonString(const char* bytes, uint32_t size, UTL_WChar* out, uint32_t& units);

// The command line a browser's message carries: its string less the first character (a
// surrogate pair is one character), NUL-terminated. Reads the frame's length and exactly that many
// bytes, never more, since the browser may keep the pipe open. Null when the input holds no such
// message: it ends early, the length is over BROWSER_MESSAGE_LIMIT, the text is not one JSON
// string, or there is no memory to read it.
WideBuffer readBrowserCommandLine(platform::StandardInput& input);
