// The user's locale, taken only for the locale's character set.
#pragma once

namespace platform {

// The programs' narrow text is UTF-8 whatever the locale; the locale's character set is read only
// for a "REGEDIT4" registry file written in a legacy code page. A program asks for that locale once
// at start; it is loaded when such a file is first met, so most starts skip reading its files.
void useUserLocale();

// Takes the user's locale, once, if the program asked for it; the locale's character set calls it
// before a conversion.
void adoptUserLocaleIfWanted();

}  // namespace platform
