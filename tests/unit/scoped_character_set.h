#pragma once
#include <clocale>
#include <string>

// Sets the character set of the program's locale for one test. Only the POSIX layer reads it;
// Windows converts with the system's ANSI code page whatever the locale says.
class ScopedCharacterSet {
 public:
  explicit ScopedCharacterSet(const char* locale) : m_previous(std::setlocale(LC_CTYPE, nullptr)) {
    m_active = std::setlocale(LC_CTYPE, locale) != nullptr;
  }
  ~ScopedCharacterSet() { std::setlocale(LC_CTYPE, m_previous.c_str()); }
  bool active() const { return m_active; }

 private:
  std::string m_previous;
  bool m_active = false;
};
