#pragma once
#include <cstdio>
#include <string>

#include "base/printable.h"

// The text this system gives the check, made printable in the form its narrow text takes here.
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
