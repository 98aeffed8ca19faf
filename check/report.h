#pragma once
#include <cstdio>
#include <string>

// UTF-8 text, or text in a Windows ANSI code page, whose bytes above 0x7F are all characters.
enum class TextForm { Utf8, Ansi };

// The text with every byte that could steer a terminal, or end the line, written as "\xNN": C0
// controls and DEL, and in UTF-8 the C1 controls and bytes that are not UTF-8 (a terminal that
// reads Latin-1 takes such a byte for a C1 control). What the check prints comes from files and
// values anyone may have written; each finding stays one line, and says only what it says.
std::string printable(const std::string& text, TextForm form);

// The same for the text this system gives the check.
std::string printable(const std::string& text);

// The check's findings, one line each, as a support desk reads them out; their text is printable.
enum class Finding { Ok, Warning, Problem };

class Report {
 public:
  explicit Report(std::FILE* out) : m_out(out) {}

  // `subject` names the link ("Chrome: manifest"), `text` says what was found and what to do.
  void add(Finding finding, const std::string& subject, const std::string& text);

  // The closing line; the program's exit code: 0 when a launch can work, 1 when a problem stops it.
  int finish();

 private:
  std::FILE* m_out;
  unsigned m_ok = 0;
  unsigned m_warnings = 0;
  unsigned m_problems = 0;
};
