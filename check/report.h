#pragma once
#include <cstdio>
#include <string>

// The check's findings, one line each, as a support desk reads them out.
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
