// UTF-8 text as the wide text the Windows calls take, and back.
#pragma once
#include <windows.h>

#include <string>

#include "platform/code_page.h"

namespace platform {

// The programs' narrow text is UTF-8, so every call into Windows takes the wide form: the ANSI
// calls would read the bytes in the system's code page and map what it lacks to look-alikes.
// False when the text is not UTF-8; the caller's call then fails with ERROR_NO_UNICODE_TRANSLATION.
inline bool wideOf(const char* narrow, size_t length, std::wstring& wide) {
  wide.clear();
  if (length == 0) return true;
  if (length > UINT32_MAX) return false;
  uint32_t error = 0;
  const uint32_t bytes = static_cast<uint32_t>(length);
  uint32_t units = codePage().narrowToWide(narrow, bytes, nullptr, 0, error);
  if (units == 0) return false;
  wide.assign(units, L'\0');
  return codePage().narrowToWide(narrow, bytes, reinterpret_cast<UTL_WChar*>(&wide[0]), units, error) == units;
}

inline bool wideOf(const char* narrow, std::wstring& wide) {
  return wideOf(narrow ? narrow : "", narrow ? std::char_traits<char>::length(narrow) : 0, wide);
}

// Wide text from Windows as narrow text; false when it holds a lone surrogate.
inline bool narrowOf(const wchar_t* wide, size_t length, std::string& narrow) {
  narrow.clear();
  if (length == 0) return true;
  if (length > UINT32_MAX) return false;
  uint32_t error = 0;
  const auto* units = reinterpret_cast<const UTL_WChar*>(wide);
  const uint32_t count = static_cast<uint32_t>(length);
  uint32_t bytes = codePage().wideToNarrow(units, count, nullptr, 0, error);
  if (bytes == 0) return false;
  narrow.assign(bytes, '\0');
  return codePage().wideToNarrow(units, count, &narrow[0], bytes, error) == bytes;
}

}  // namespace platform
