#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gsm {

// The class library's string helpers that the modem layer leans on, with their 1-based positions and their
// rule that "blank" means every character up to and including the space.

// Removes every character with a code up to 32 at both ends.
std::string Trim(std::string_view s);
// The same, as a view into s.
std::string_view TrimView(std::string_view s);

// The count characters from 1-based position index on, clipped to the string.
std::string Copy(std::string_view s, int index, int count);

// The 1-based position of the first occurrence of sub in s; 0 when there is none (or sub is empty).
int Pos(std::string_view sub, std::string_view s);

// ASCII case mapping, as the class library's UpperCase and LowerCase do.
std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);

// Equal without regard to ASCII case.
bool SameText(std::string_view a, std::string_view b);

// The class library's string-to-integer reading: an optional sign, then decimal digits or a "$" or "0x"
// hexadecimal number, nothing else; the default (nullopt) for anything that is not a 32-bit integer.
int32_t StrToIntDef(std::string_view s, int32_t def);
std::optional<int32_t> TryStrToInt(std::string_view s);

// Hexadecimal digits: the value of an upper-case digit ('0'-'9', 'A'-'F'), -1 for anything else; and an
// octet appended as two upper-case digits, high digit first.
int HexDigitValue(char c);
void AppendHex2(std::string& out, unsigned value);

// Every occurrence of from replaced by to, found without regard to ASCII case (a replaced text is not
// searched again).
std::string ReplaceTextAll(std::string_view s, std::string_view from, std::string_view to);

// The lines of a text: CR LF, a lone CR or a lone LF ends a line; a text that ends with a line break has no
// empty line after it.
std::vector<std::string> SplitLines(std::string_view text);

}  // namespace gsm
