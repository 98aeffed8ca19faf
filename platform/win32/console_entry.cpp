// A console program's entry: the Windows half of platform/program_entry.h.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/program_entry.h"
#include "platform/win32/wide_text.h"

// A console program starts here, the words of its command line already split (it links with
// -municode). They reach the program as UTF-8, as every narrow text of the programs, and so does
// what it prints: the console shows UTF-8 while it runs.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    std::string word;
    if (!platform::narrowOf(argv[i], wcslen(argv[i]), word)) {
      // A lone surrogate: no text of ours can hold it, and none is put in its place.
      std::fprintf(stderr, "argument %d is not Unicode text (it holds a lone surrogate); nothing was done\n", i);
      return 2;
    }
    words.push_back(word);
  }
  std::vector<const char*> pointers;
  for (const std::string& word : words) pointers.push_back(word.c_str());

  const UINT consolePage = GetConsoleOutputCP();
  if (consolePage != 0) SetConsoleOutputCP(CP_UTF8);
  platform::StartupArguments startup;
  startup.wideCommandLine = nullptr;
  startup.argumentCount = static_cast<int>(pointers.size());
  startup.arguments = pointers.data();
  int result = programMain(startup);
  if (consolePage != 0) SetConsoleOutputCP(consolePage);
  return result;
}
