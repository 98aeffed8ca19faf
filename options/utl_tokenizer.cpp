#include "options/utl_tokenizer.h"

#include <cstring>

namespace {

bool isDelimiter(char c, const char* delimiters, uint32_t count) {
  return std::memchr(delimiters, static_cast<unsigned char>(c), count) != nullptr;
}

}  // namespace

// Converting once here keeps every later step a plain walk over bytes: reconverting a wide text
// for each token would make a long command line quadratic.
UTL_Tokenizer::UTL_Tokenizer(const UTL_String& text) : m_text(text.narrow()), m_position(0) {}

UTL_String UTL_Tokenizer::nextToken(const UTL_String& delimiters) {
  const char* text = m_text.narrow();
  const uint32_t length = m_text.length();
  const char* delimiterSet = delimiters.narrow();
  const uint32_t delimiterCount = static_cast<uint32_t>(std::strlen(delimiterSet));

  while (m_position < length && isDelimiter(text[m_position], delimiterSet, delimiterCount)) ++m_position;

  const uint32_t start = m_position;
  // A quote that is itself a delimiter protects nothing.
  const bool quotesProtect = !isDelimiter('"', delimiterSet, delimiterCount);
  bool quoting = false;
  while (m_position < length) {
    // Only the first quote of the token opens a section; it runs to the next quote anywhere after
    // it. Looking for the partner only once the scan reaches the opening quote keeps the walk
    // linear: a partner found is skipped to, and a missing partner means no quote follows at all.
    if (quotesProtect && !quoting && text[m_position] == '"') {
      quoting = true;
      const void* closing = std::memchr(text + m_position + 1, '"', length - m_position - 1);
      if (closing != nullptr) m_position = static_cast<uint32_t>(static_cast<const char*>(closing) - text);
    }
    if (isDelimiter(text[m_position], delimiterSet, delimiterCount)) break;
    ++m_position;
  }

  UTL_String token = m_text.substring(start, m_position - start);
  // Only a token that begins with its quote can be wholly quoted.
  if (quoting) return token.unquote();
  return token;
}
