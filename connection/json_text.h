#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "utl/wide_char.h"

// The JSON the programs read: the string a browser's message carries, and the members of a host
// manifest. Text is decoded one way for both: bytes that are not
// well-formed UTF-8 and \u escapes of a lone surrogate each become U+FFFD; a string that holds
// U+0000 is refused, since it would cut a command line short without anyone noticing.

// Decodes `size` bytes that hold one JSON string, JSON white space around it allowed, into UTF-16
// at `out`, which has room for `size` units (the text never needs more); `units` gets the number
// written. False when the bytes are anything but one JSON string.
bool decodeJsonString(const char* bytes, uint32_t size, UTL_WChar* out, uint32_t& units);

// The string member `name` of the JSON object that the bytes hold, decoded into `value`; of several
// members of that name, the last, as a browser reads it. A UTF-8 byte-order mark before the object
// is allowed. False when the bytes hold no object, or its member is missing or not a string.
bool jsonObjectString(const char* bytes, uint32_t size, const char* name, std::basic_string<UTL_WChar>& value);

// Whether the bytes hold one JSON object, as jsonObjectString reads one.
bool isJsonObject(const char* bytes, uint32_t size);

// The array member `name` of the JSON object that the bytes hold, each of its strings decoded into
// `items`; the last member of that name counts. False when the bytes hold no object, or its member
// is missing, not an array, or holds anything but strings.
bool jsonObjectStringArray(const char* bytes, uint32_t size, const char* name,
                           std::vector<std::basic_string<UTL_WChar>>& items);
