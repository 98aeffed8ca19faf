#include "options/utl_tokenizer.h"

#include <cstring>

#include "base/command_words.h"

// Converting once here keeps every later step a plain walk over bytes: reconverting a wide text
// for each token would make a long command line quadratic.
UTL_Tokenizer::UTL_Tokenizer(const UTL_String& text) : m_text(text.narrow()), m_position(0) {}

UTL_String UTL_Tokenizer::nextToken(const UTL_String& delimiters) {
  const char* delimiterSet = delimiters.narrow();
  const base::WordSpan span = base::scanWord(std::string_view(m_text.narrow(), m_text.length()), m_position,
                                             std::string_view(delimiterSet, std::strlen(delimiterSet)));
  m_position = static_cast<uint32_t>(span.end);
  const uint32_t start = static_cast<uint32_t>(span.start);
  const uint32_t count = static_cast<uint32_t>(span.end - span.start);
  return span.whollyQuoted ? m_text.substring(start + 1, count - 2) : m_text.substring(start, count);
}
