#pragma once
#include <cstdint>

#include "utl/utl_string.h"

// Cuts a text into tokens at a set of delimiter characters, by the command-word rule of
// base/command_words.h: delimiters inside the first double-quoted section that begins in a token
// do not end it, and a token written wholly between double quotes comes back without them.
//
// The text is held in its narrow form and walked byte by byte, so positions are bytes of that
// form; every delimiter and the double quote are ASCII, so no character is ever cut in two.
class UTL_Tokenizer {
 public:
  explicit UTL_Tokenizer(const UTL_String& text);

  // Every character of `delimiters` is a delimiter. Afterwards the read position stands on the
  // delimiter that ended the token, or at the end of the text.
  UTL_String nextToken(const UTL_String& delimiters);

  // True once nothing but the end is left at the read position. A token can be empty without the
  // text being used up: a word of two double quotes unquotes to nothing.
  bool atEnd() const { return m_position >= m_text.length(); }

  // The read position: where the last token ended.
  uint32_t position() const { return m_position; }

 private:
  UTL_String m_text;
  uint32_t m_position;
};
