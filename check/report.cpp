/*
 * Writes each finding as a line the moment it is added and counts it by kind; the closing summary
 * and exit code come from those counts alone, so finish() belongs after the last add().
 */
#include "check/report.h"

namespace {

const char* label(Finding finding) {
  switch (finding) {
    case Finding::Ok:
      return "ok";
    case Finding::Warning:
      return "warning";
    case Finding::Problem:
      return "problem";
  }
  return "";
}

std::string counted(unsigned count, const char* one, const char* many) {
  // Zero takes the plural: 0 gives "0 problems", 1 gives "1 problem".
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

// The programs' narrow text is UTF-8 on every system.
std::string printable(const std::string& text) { return printable(text, TextForm::Utf8); }

void Report::add(Finding finding, const std::string& subject, const std::string& text) {
  ++(finding == Finding::Ok ? m_ok : finding == Finding::Warning ? m_warnings : m_problems);
  // Pads the label to eight columns, one more than "warning", so that subjects line up.
  std::fprintf(m_out, "%-8s %s: %s\n", label(finding), printable(subject).c_str(), printable(text).c_str());
}

int Report::finish() {
  std::string counts = counted(m_ok, "ok", "ok") + ", " + counted(m_warnings, "warning", "warnings") + ", " +
                       counted(m_problems, "problem", "problems");
  // Warnings alone do not fail the check: two warnings and no problem still return 0.
  if (m_problems == 0) {
    std::fprintf(m_out, "summary: %s. A launch can work.\n", counts.c_str());
  } else {
    std::fprintf(m_out, "summary: %s. A launch cannot work until the problems above are fixed.\n", counts.c_str());
  }
  std::fflush(m_out);
  return m_problems == 0 ? 0 : 1;
}
