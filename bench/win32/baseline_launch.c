/* The least a launcher can do: make the option set its command line is read into, read the "Client"
   value from the registry, in the 32-bit view where the product keeps it, and start that program
   with the rest of its own command line. */
#include <windows.h>
#include <stdio.h>

#include "../option_set.h"

int main(void) {
  struct option* options = makeOptionSet();
  if (!options) return 5;
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Morvane\\Telvio", 0, KEY_READ | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS) return 2;
  char client[MAX_PATH];
  DWORD size = sizeof client - 1;
  DWORD type;
  LONG status = RegQueryValueExA(key, "Client", NULL, &type, (BYTE*)client, &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_SZ) return 3;
  client[size] = '\0';

  /* Our own command line after the program name, which may be quoted. */
  const char* rest = GetCommandLineA();
  if (*rest == '"') {
    rest = strchr(rest + 1, '"');
    rest = rest ? rest + 1 : "";
  } else {
    while (*rest && *rest != ' ' && *rest != '\t') ++rest;
  }
  static char line[32768];
  if (snprintf(line, sizeof line, "\"%s\"%s", client, rest) >= (int)sizeof line) return 4;
  STARTUPINFOA startup = {sizeof startup};
  PROCESS_INFORMATION process;
  BOOL started = CreateProcessA(client, line, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process);
  if (started) {
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  free(options);
  return started ? 1 : 0;
}
