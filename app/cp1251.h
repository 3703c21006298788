// Texts from the library are Windows-1251; the window works in UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace kordan {

// Every byte has a character; the one byte the code page leaves undefined (98h) keeps its value.
std::string Cp1251ToUtf8(std::string_view text);

}  // namespace kordan
