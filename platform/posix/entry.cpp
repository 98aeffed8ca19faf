// The program's entry: the POSIX half of platform/program_entry.h.
#include <cstring>
#include <string>

#include "base/command_words.h"
#include "platform/posix/user_locale.h"
#include "platform/program_entry.h"

namespace {

// The words after the program's name joined into one text, as Windows would hand it over. Every
// word is written, even one that will not read back whole: the text stands for all of them.
std::string joinArguments(int count, char** words) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += ' ';
    base::appendCommandWord(text, words[i]);
  }
  return text;
}

char** g_words = nullptr;
int g_wordCount = 0;

// The kernel shows the argument memory itself, so the words are overwritten where they lie; the
// area cannot grow, so a mask as long as the word is all that fits.
void concealArguments(const std::vector<int>& positions) {
  for (int position : positions) {
    if (position >= 0 && position < g_wordCount) std::memset(g_words[position], '*', std::strlen(g_words[position]));
  }
}

}  // namespace

int main(int argc, char** argv) {
  platform::useUserLocale();
  int count = argc > 0 ? argc - 1 : 0;
  char** words = argc > 0 ? argv + 1 : argv;
  g_words = words;
  g_wordCount = count;
  std::string text = joinArguments(count, words);
  platform::StartupArguments startup;
  startup.commandLine = text.c_str();
  startup.argumentCount = count;
  startup.arguments = words;
  startup.concealArguments = concealArguments;
  return programMain(startup);
}
