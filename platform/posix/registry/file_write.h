// Writing a document as a registry file's text.
#pragma once
#include <string>

#include "platform/posix/registry/file_format.h"

namespace platform {

// The file's content, in the document's form; in UTF-8 where the locale's character set lacks a
// character the document holds.
std::string formatRegFile(const RegDocument& document);

}  // namespace platform
