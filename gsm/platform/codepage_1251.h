#pragma once

#include <string>
#include <string_view>

namespace gsm {

// Windows-1251 stands for the system's ANSI code page: every conversion between 8-bit and wide text in
// the library goes through these functions.

// Every byte has a wide counterpart; the one byte the code page leaves undefined (98h) keeps its value.
char16_t AnsiCharToWide(char c);
// A unit the code page lacks (and a lone surrogate) becomes '?'.
char WideCharToAnsi(char16_t c);

std::u16string AnsiToWide(std::string_view text);
std::string WideToAnsi(std::u16string_view text);

}  // namespace gsm
