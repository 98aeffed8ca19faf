#pragma once
#include <string>
#include <vector>

namespace platform {

// Splits a command-line text into words by the option set's own rules: words end at blanks, tabs,
// carriage returns and line feeds, except inside the first double-quoted section of a word, and a
// word written wholly between double quotes loses them.
std::vector<std::string> splitCommandWords(const std::string& text);

}  // namespace platform
