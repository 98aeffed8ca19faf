#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// UTF-8 text, or text in a Windows ANSI code page, whose bytes above 0x7F are all characters.
enum class TextForm { Utf8, Ansi };

// The text with every byte that could steer a terminal, or end the line, written as "\xNN": C0
// controls and DEL, and in UTF-8 the C1 controls and bytes that are not UTF-8 (a terminal that
// reads Latin-1 takes such a byte for a C1 control). For text from files, values and peers
// that anyone may have written: each line stays one line, and says only what it says. With a
// `limit`, the text is cut before the first character or escape that would go beyond it.
std::string printable(std::string_view text, TextForm form, size_t limit = std::string::npos);
