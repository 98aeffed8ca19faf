#pragma once

namespace platform {

// Narrow text is in the character set of the user's locale, as it is in the ANSI code page on
// Windows. A program asks for that locale once at start; it is loaded when a text beyond plain
// ASCII is first converted, so a start that never meets such a text skips reading its files.
void useUserLocale();

// Takes the user's locale, once, if the program asked for it; the code page calls it before a
// conversion that needs the locale's character set.
void adoptUserLocaleIfWanted();

}  // namespace platform
