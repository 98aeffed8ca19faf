/* The least a connection program can do: load the skin library, ask the session library for its
   instantiator and start the session with the words it was given, joined by blanks. */
#include <windows.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

__declspec(dllimport) int32_t createSessionInstantiator(void** instantiator);
__declspec(dllimport) int32_t startExW(const wchar_t* commandLine, intptr_t reserved2, const wchar_t* reservedText3,
                                       intptr_t reserved4, intptr_t reserved5, intptr_t reserved6,
                                       intptr_t reserved7, intptr_t reserved8, void* instantiator);

int main(int argc, char** argv) {
  char self[MAX_PATH + 32];
  DWORD length = GetModuleFileNameA(NULL, self, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 2;
  strcpy(strrchr(self, '\\') + 1, "..\\bin\\skin.dll");
  LoadLibraryA(self);

  size_t size = 1;
  for (int i = 1; i < argc; ++i) size += strlen(argv[i]) + 1;
  wchar_t* line = calloc(size, sizeof *line);
  size_t at = 0;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line[at++] = L' ';
    for (const char* c = argv[i]; *c; ++c) line[at++] = (unsigned char)*c;
  }
  void* instantiator = NULL;
  createSessionInstantiator(&instantiator);
  startExW(line, 0, L"", 0, 0, 0, 0, 0, instantiator);
  free(line);
  return 0;
}
