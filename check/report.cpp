#include "check/report.h"

#include "base/unicode.h"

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
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

std::string printable(const std::string& text, TextForm form) {
  static const char DIGITS[] = "0123456789abcdef";
  std::string out;
  for (size_t at = 0; at < text.size();) {
    const size_t start = at;
    uint32_t codePoint = 0;
    bool wellFormed = true;
    if (form == TextForm::Ansi) {
      codePoint = static_cast<unsigned char>(text[at++]);
      if (codePoint >= 0x80) codePoint = base::REPLACEMENT_CHARACTER;  // a character of the code page
    } else {
      wellFormed = base::decodeUtf8(text, at, codePoint);
    }
    // C0, DEL and C1 controls steer a terminal; so does a lone byte of C1's range where the
    // terminal does not read UTF-8.
    if (wellFormed && codePoint >= 0x20 && (codePoint < 0x7F || codePoint > 0x9F)) {
      out.append(text, start, at - start);
      continue;
    }
    for (size_t i = start; i < at; ++i) {
      const unsigned char byte = static_cast<unsigned char>(text[i]);
      out += std::string("\\x") + DIGITS[byte >> 4] + DIGITS[byte & 15];
    }
  }
  return out;
}

// The programs' narrow text is UTF-8 on every system.
std::string printable(const std::string& text) { return printable(text, TextForm::Utf8); }

void Report::add(Finding finding, const std::string& subject, const std::string& text) {
  ++(finding == Finding::Ok ? m_ok : finding == Finding::Warning ? m_warnings : m_problems);
  std::fprintf(m_out, "%-8s %s: %s\n", label(finding), printable(subject).c_str(), printable(text).c_str());
}

int Report::finish() {
  std::string counts = counted(m_ok, "ok", "ok") + ", " + counted(m_warnings, "warning", "warnings") + ", " +
                       counted(m_problems, "problem", "problems");
  if (m_problems == 0) {
    std::fprintf(m_out, "summary: %s. A launch can work.\n", counts.c_str());
  } else {
    std::fprintf(m_out, "summary: %s. A launch cannot work until the problems above are fixed.\n", counts.c_str());
  }
  std::fflush(m_out);
  return m_problems == 0 ? 0 : 1;
}
