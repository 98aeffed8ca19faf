#pragma once
#include <cstdint>

#include "utl/utl_exception.h"
#include "base/wide_char.h"

enum : int32_t { UTL_NARROW = 1, UTL_WIDE = 2 };
const uint32_t UTL_NOT_FOUND = 0xFFFFFFFFu;

// The string of the whole system. It holds its text either as narrow characters (UTF-8 on every
// system, whatever its code page or locale) or as 16-bit wide characters, remembers which, and converts to the other
// form on demand into a scratch buffer that every converting call replaces.
class UTL_String {
 public:
  UTL_String();
  UTL_String(const char* text);
  UTL_String(const UTL_WChar* text);
  UTL_String(const UTL_String& other);
  explicit UTL_String(int value);
  virtual ~UTL_String();

  uint32_t length() const { return m_length; }
  int32_t kind() const { return m_kind; }

  // Never null. A pointer to the string's own form lives until the string changes; a converted
  // one only until the next call of the same accessor.
  const char* narrow() const;
  const UTL_WChar* wide() const;
  uint32_t convertedLength(int32_t target) const;

  UTL_String& assign(const UTL_String& other);
  UTL_String concat(const UTL_String& other) const;
  UTL_String& append(const UTL_String& other);
  UTL_String& operator=(const UTL_String& other) { return assign(other); }
  UTL_String operator+(const UTL_String& other) const { return concat(other); }
  UTL_String& operator+=(const UTL_String& other) { return append(other); }

  bool equals(const UTL_String& other) const;
  bool operator==(const UTL_String& other) const { return equals(other); }
  bool operator!=(const UTL_String& other) const { return !equals(other); }
  bool startsWith(const UTL_String& prefix) const;
  bool endsWith(const UTL_String& suffix) const;

  uint32_t find(const UTL_String& other, uint32_t from = 0) const;
  uint32_t findChar(char c, uint32_t from = 0) const;
  uint32_t findLast(const UTL_String& other, uint32_t lowest = 0) const;
  UTL_String substring(uint32_t start, uint32_t count) const;
  UTL_String unquote() const;

  void clear();

 private:
  // The authoritative text, never null; codes 5 and 6 when a non-empty string lost its buffer.
  const char* ownNarrow() const;
  const UTL_WChar* ownWide() const;
  // The text in the given form with its length in that form, converting when needed.
  const char* narrowText(uint32_t& bytes) const;
  const UTL_WChar* wideText(uint32_t& units) const;

 protected:
  // The wide and narrow buffers; the one that matches m_kind is authoritative, the other is the
  // scratch conversion. Mutable because the converting accessors replace the scratch buffer.
  mutable UTL_WChar* m_wide;
  mutable char* m_narrow;
  uint32_t m_length;
  int32_t m_kind;
};
