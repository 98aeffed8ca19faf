#pragma once
#include <cstdint>

// The one exception of the utilities, thrown by value with a code.
class UTL_Exception {
 public:
  UTL_Exception() : m_code(0) {}
  explicit UTL_Exception(int32_t code) : m_code(code) {}
  UTL_Exception(const UTL_Exception& other) = default;
  UTL_Exception& operator=(const UTL_Exception& other) = default;
  virtual ~UTL_Exception() { m_code = 0; }

  int32_t code() const { return m_code; }

 private:
  int32_t m_code;
};

// The codes of UTL_Exception.
enum : int32_t {
  UTL_ERR_TO_WIDE_QUERY = 1,          // narrow-to-wide size query failed otherwise
  UTL_ERR_NO_MEMORY = 3,              // an allocation yielded nothing
  UTL_ERR_BAD_TARGET_KIND = 4,        // convertedLength asked for a kind other than 1 or 2
  UTL_ERR_NO_NARROW_BUFFER = 5,       // a non-empty narrow string without its buffer
  UTL_ERR_NO_WIDE_BUFFER = 6,         // a non-empty wide string without its buffer
  UTL_ERR_TO_WIDE_BUFFER = 8,         // narrow-to-wide size query: insufficient buffer
  UTL_ERR_TO_WIDE_COUNT = 9,          // narrow-to-wide conversion wrote another count
  UTL_ERR_TO_WIDE_TRANSLATION = 12,   // narrow-to-wide size query: no translation
  UTL_ERR_TO_NARROW_QUERY = 13,       // wide-to-narrow size query failed
  UTL_ERR_TO_NARROW_COUNT = 14,       // wide-to-narrow conversion wrote another count
  UTL_ERR_BAD_KIND = 15,              // the string's kind is neither narrow nor wide
};
