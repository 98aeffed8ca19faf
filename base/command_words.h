#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The one rule for the words of a command line, both ways: how a text is cut into words, and how a
// word is written so that cutting gives it back. There is no escape character:
// - A word starts after any delimiters and ends at the next delimiter, except that the first
//   double quote at or after its start opens a section, up to the next double quote anywhere
//   after it, in which delimiters do not end the word. Only that first section protects; a quote
//   without a partner protects nothing, nor does a quote that is itself a delimiter.
// - A word written wholly between double quotes (at least two characters, a quote at each end)
//   comes back without them, but only when its quote opened a section.
// - A word is written bare, or between double quotes when it is empty or holds a blank, tab,
//   carriage return or line feed. Some words cannot be written so that they come back.
namespace base {

// The delimiters between the words of a command line.
inline constexpr char COMMAND_LINE_BLANKS[] = " \t\r\n";

// Where one word lies in its text: [start, end) as written, quotes included.
struct WordSpan {
  size_t start;
  size_t end;        // the delimiter that ended the word, or the end of the text
  bool whollyQuoted; // the word itself is what lies between the first and last character

  std::string_view in(std::string_view text) const {
    return whollyQuoted ? text.substr(start + 1, end - start - 2) : text.substr(start, end - start);
  }
};

// The word at or after `at`: delimiters skipped, then one word. At the end of the text the span
// is empty and starts at the end.
WordSpan scanWord(std::string_view text, size_t at, std::string_view delimiters);

// Every word of a command line, cut at COMMAND_LINE_BLANKS. A word of two quotes alone is an empty
// word, and is kept.
std::vector<std::string> splitCommandWords(std::string_view text);

// Whether a word is written between double quotes rather than bare.
bool needsQuotes(std::string_view word);

// True when the written form of `word` cuts back into exactly that one word, whatever words
// written by this rule stand before and after it. It errs on the side of refusing: between quotes
// it takes no quote at all, though "a \"b" would in fact come back.
bool readsBackWhole(std::string_view word);

// Appends the written form of `word`: bare or between double quotes. It comes back whole when
// readsBackWhole says so.
void appendCommandWord(std::string& line, std::string_view word);

}  // namespace base
