// The registry files' encodings, and the UTF-16LE bytes their text values are held in.
//
// How a file's bytes become text and back: the encodings a file comes in (UTF-8, with or without
// its mark, UTF-16LE behind its mark, the locale's character set for "REGEDIT4"). The reading and
// writing of the text is elsewhere.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/posix/registry/file_format.h"

namespace platform {

// UTF-8 and UTF-16LE bytes. A lone surrogate, which the registry allows, is carried over as the
// three bytes UTF-8 would give its number. wideFromUtf8 is false for anything else that is not UTF-8.
bool wideFromUtf8(std::string_view text, std::string& wide);
// A trailing odd byte is left out.
std::string utf8FromWide(std::string_view wide);

}  // namespace platform

namespace platform::reg_text {

// The text of a file's bytes, as UTF-8, and the encoding they were in; false, with the first fault,
// when they hold a NUL or are in no encoding regedit writes.
bool decodeRegFile(std::string_view content, RegEncoding& encoding, std::string& text, RegFault& fault);

// The bytes of a UTF-8 text in an encoding; false when the locale's character set lacks one of its
// characters (the bytes then hold '?' in its place).
bool encodeRegFile(std::string_view text, RegEncoding encoding, std::string& bytes);

// One UTF-16LE unit: appended, or read at byte `at`.
void appendUnit(std::string& wide, uint32_t unit);
uint32_t unitAt(std::string_view wide, size_t at);

// UTF-16LE bytes of text in the locale's character set; false when it holds a byte the set has not.
bool wideFromLocale(std::string_view text, std::string& wide);
// UTF-16LE bytes in the locale's character set; false when the set lacks one of the characters.
bool localeFromWide(std::string_view wide, std::string& narrow);
// The narrow text of a "REGEDIT4" file as UTF-16LE: UTF-8 when it is, else in the locale's set.
bool wideFromNarrowFileText(std::string_view text, std::string& wide);

}  // namespace platform::reg_text
