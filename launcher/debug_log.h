#pragma once

// The launcher's one diagnostic line, printf-style, on the debugger output. Every format begins
// with the logging function's name and a colon and ends with its own line feed; a text longer
// than 1023 characters is cut there. Controls and bytes that are no text are shown as "\xNN".
void debugLog(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
