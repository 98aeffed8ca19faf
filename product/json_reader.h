#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/wide_char.h"

// One JSON reader for every JSON the programs and the check read, with the rules of the reader
// whose verdict matters as its parameter: a host manifest is read as the browser that will read it
// reads it, a browser's message as JSON. Every value is checked, also those nobody asks for,
// since a browser drops the whole file for a fault anywhere in it.
namespace json {

using Text = std::basic_string<UTL_WChar>;

// What a reader allows beyond RFC 8259; with every rule off it reads RFC 8259 exactly.
struct Dialect {
  bool byteOrderMark;        // one UTF-8 byte-order mark before the text
  bool comments;             // "// ..." to the line's end and "/* ... */", wherever white space may stand
  bool lineBreaksInStrings;  // a raw CR or LF inside a string
  bool xEscapes;             // "\xNN", the code point NN
  bool loneSurrogates;       // a \u escape of a lone surrogate, kept as that unit (JavaScript strings hold them)
  bool finiteNumbers;        // only numbers a double can hold: one too large is refused
  bool replaceIllFormed;     // ill-formed UTF-8 and lone surrogate escapes read as U+FFFD instead of refused
  uint32_t maxDepth;         // arrays and objects nested deeper are refused; 0 for no limit
};

// Firefox: the file decoded as UTF-8, then JSON.parse.
extern const Dialect FIREFOX;
// Chrome, Edge and Chromium: comments, raw line breaks in strings and \x escapes, 200 levels.
extern const Dialect CHROMIUM;
// A browser's message: RFC 8259, written by the browser itself; text that is not well formed is
// refused, never mended into another text.
extern const Dialect MESSAGE;

enum class Kind { Null, Boolean, Number, String, Array, Object };

// A member of the top-level object, as far as anyone reads one: a string's text, an array's strings.
struct Member {
  Text name;
  Kind kind = Kind::Null;
  Text text;
  std::vector<Text> strings;
  bool onlyStrings = true;  // an array that holds strings alone
};

struct Document {
  Kind kind = Kind::Null;
  Text text;                    // a top-level string's
  std::vector<Member> members;  // a top-level object's, in order, repeated names kept

  // The member of that name; of several, the last, as every browser reads it. Null when missing.
  const Member* member(const char* name) const;
};

// Where reading stopped and why. Lines count from 1 at each LF; columns count characters from 1.
struct Fault {
  uint32_t line = 0;
  uint32_t column = 0;
  std::string reason;
};

// Reads the whole text. False, with `fault` saying where and why, when it is not JSON by `dialect`.
bool read(std::string_view bytes, const Dialect& dialect, Document& document, Fault& fault);

// The text as UTF-8, a lone surrogate as U+FFFD.
std::string utf8(const Text& text);

// Whether the text is exactly the ASCII text `ascii`.
bool equals(const Text& text, const char* ascii);

}  // namespace json
