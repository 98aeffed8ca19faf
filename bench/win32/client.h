/* What the least launcher does for every launch: read the "Client" value from the registry, in the
   32-bit view where the product keeps it, and start that program. */
#pragma once
#include <windows.h>
#include <stdio.h>
#include <string.h>

/* The value, read afresh; the empty text when the key or the value is missing. */
static inline void readClient(char* client, DWORD size) {
  client[0] = '\0';
  HKEY key;
  LONG opened = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Morvane\\Telvio", 0, KEY_READ | KEY_WOW64_32KEY, &key);
  if (opened != ERROR_SUCCESS) return;
  DWORD length = size - 1;
  DWORD type;
  LONG status = RegQueryValueExA(key, "Client", NULL, &type, (BYTE*)client, &length);
  RegCloseKey(key);
  client[status == ERROR_SUCCESS && type == REG_SZ ? length : 0] = '\0';
}

/* Whether the program words[0] names started, its command line the quoted program and then the
   other words, each one with a blank quoted. */
static inline int startClient(const char* const* words) {
  static char line[32768];
  int length = snprintf(line, sizeof line, "\"%s\"", words[0]);
  for (int i = 1; words[i] && length < (int)sizeof line; ++i) {
    const char* form = strpbrk(words[i], " \t") ? " \"%s\"" : " %s";
    length += snprintf(line + length, sizeof line - length, form, words[i]);
  }
  if (length >= (int)sizeof line) return 0;
  STARTUPINFOA startup = {0};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  BOOL started = CreateProcessA(words[0], line, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process);
  /* Wine fails a start now and then with its internal error (the new process's shared page could
     not be placed), and one of hundreds of starts would end a whole run: such a start is tried
     once more. */
  if (!started && GetLastError() == ERROR_INTERNAL_ERROR)
    started = CreateProcessA(words[0], line, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process);
  if (!started) return 0;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return 1;
}
