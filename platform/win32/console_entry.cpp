#include <windows.h>

#include <string>
#include <vector>

#include "platform/program_entry.h"

// A console program starts here, the words of its command line already split (it links with
// -municode). They reach the program in the ANSI code page, as every narrow text of the programs,
// and so does what it prints: the console shows that code page while it runs.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    int size = WideCharToMultiByte(CP_ACP, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string word(size > 0 ? size : 1, '\0');
    if (size > 0) WideCharToMultiByte(CP_ACP, 0, argv[i], -1, &word[0], size, nullptr, nullptr);
    word.resize(word.size() - 1);
    words.push_back(word);
  }
  std::vector<const char*> pointers;
  for (const std::string& word : words) pointers.push_back(word.c_str());

  const UINT consolePage = GetConsoleOutputCP();
  if (consolePage != 0) SetConsoleOutputCP(GetACP());
  platform::StartupArguments startup;
  startup.wideCommandLine = nullptr;
  startup.argumentCount = static_cast<int>(pointers.size());
  startup.arguments = pointers.data();
  int result = programMain(startup);
  if (consolePage != 0) SetConsoleOutputCP(consolePage);
  return result;
}
