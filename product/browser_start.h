#pragma once
#include "base/wide_char.h"

// Whether the command line is a browser's: its first word is a whole extension origin, or it is
// exactly two words, an absolute path (between double quotes or not: a path with a blank comes
// quoted) and an add-on id, and the path names a regular file that Firefox reads as a host manifest
// of ours. The file may have any name: the packages install one manifest per browser family, and on
// Windows Firefox reads whichever file the registry names. No command line the launcher writes is
// of either form: its first word is an option, so no option's value can pass for a browser.
bool isBrowserStart(const UTL_WChar* commandLine);
