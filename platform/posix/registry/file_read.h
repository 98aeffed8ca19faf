// Reading a registry file's text into a document.
#pragma once
#include <string>

#include "platform/posix/registry/file_format.h"

namespace platform {

// Fills `document` from the whole content of a file. False, with the first fault in `fault`, when
// it is not a registry file (no header on the first line, a NUL character, text that is not UTF-8,
// or UTF-16 after its mark, or, in a "REGEDIT4" file, in neither UTF-8 nor the locale's character
// set) and when it holds a line the importer would pass over or complain about: a line that fits
// no form, a value it would drop, an escape it does not know. The importer would read the rest of
// such a file; it is refused here whole, so that no value goes missing unseen and no rewrite can
// drop the line.
bool parseRegFile(const std::string& content, RegDocument& document, RegFault* fault = nullptr);

}  // namespace platform
