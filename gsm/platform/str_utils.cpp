/*
 * String helpers with 1-based positions, where characters 0 to 32 count as blanks, case handling
 * through the C library's toupper and tolower, integer reading with "$" and "0x" hex prefixes,
 * case-blind replacement and line splitting. Each function works on a string_view and returns a
 * new string, a view or a number, and shares no state with the others.
 */
#include "gsm/platform/str_utils.h"

#include <cctype>
#include <limits>

namespace gsm {
namespace {

char Upper(char c) {
  return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}
char Lower(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}
bool Blank(char c) {
  // The cast to unsigned keeps bytes above 127, such as UTF-8 bytes, from counting as blank; only
  // codes 0 to 32 do.
  return static_cast<unsigned char>(c) <= ' ';
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

}  // namespace

std::string Trim(std::string_view s) {
  return std::string(TrimView(s));
}

std::string_view TrimView(std::string_view s) {
  size_t first = 0;
  size_t last = s.size();
  while (first < last && Blank(s[first]))
    ++first;
  // This loop stops at first, so an all-blank string gives an empty view instead of crossing the
  // two ends.
  while (last > first && Blank(s[last - 1]))
    --last;
  return s.substr(first, last - first);
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  // Only upper-case letters are accepted, so TryStrToInt upper-cases each character before it
  // calls this.
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void AppendHex2(std::string& out, unsigned value) {
  // Only the low eight bits of value are written, so 0x1AB appends "AB".
  out += kHexDigits[(value >> 4) & 0x0F];
  out += kHexDigits[value & 0x0F];
}

std::string Copy(std::string_view s, int index, int count) {
  // An index below 1 counts as 1, and substr clips count at the end, so Copy("abc", 0, 2) is "ab"
  // and Copy("abc", 2, 10) is "bc".
  if (index < 1) index = 1;
  if (count <= 0 || static_cast<size_t>(index) > s.size()) return "";
  return std::string(s.substr(static_cast<size_t>(index) - 1, static_cast<size_t>(count)));
}

int Pos(std::string_view sub, std::string_view s) {
  if (sub.empty()) return 0;
  const size_t at = s.find(sub);
  // find's 0-based offset becomes 1-based: "b" in "abc" is found at 1, so this returns 2.
  return at == std::string_view::npos ? 0 : static_cast<int>(at) + 1;
}

std::string UpperCase(std::string_view s) {
  std::string result(s);
  for (char& c : result)
    c = Upper(c);
  return result;
}

std::string LowerCase(std::string_view s) {
  std::string result(s);
  for (char& c : result)
    c = Lower(c);
  return result;
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

std::optional<int32_t> TryStrToInt(std::string_view s) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  int base = 10;
  if (i < s.size() && s[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && Upper(s[i + 1]) == 'X') {
    base = 16;
    i += 2;
  }
  // A sign or prefix with no digits after it, such as "-" or "$", fails.
  if (i >= s.size()) return std::nullopt;
  int64_t value = 0;
  for (; i < s.size(); ++i) {
    const int digit =
        base == 16 ? HexDigitValue(Upper(s[i])) : (s[i] >= '0' && s[i] <= '9' ? s[i] - '0' : -1);
    if (digit < 0) return std::nullopt;
    value = value * base + digit;
    // Capping at the uint32 maximum keeps the int64 from overflowing and still lets "$FFFFFFFF"
    // through; "-4294967295" passes this check and fails the range check below.
    if (value > static_cast<int64_t>(std::numeric_limits<uint32_t>::max())) return std::nullopt;
  }
  if (negative) value = -value;
  // Hexadecimal text may name the bit pattern of a negative number, as the class library allows.
  if (base == 16 && !negative && value > std::numeric_limits<int32_t>::max())
    return static_cast<int32_t>(static_cast<uint32_t>(value));
  // The check lets "-2147483648" through but rejects decimal "2147483648".
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
    return std::nullopt;
  return static_cast<int32_t>(value);
}

int32_t StrToIntDef(std::string_view s, int32_t def) {
  return TryStrToInt(s).value_or(def);
}

std::string ReplaceTextAll(std::string_view s, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(s);
  // Upper-casing maps one char to one char, so a match's offset in upperText is also its offset in
  // s.
  const std::string upperText = UpperCase(s);
  const std::string upperFrom = UpperCase(from);
  std::string result;
  result.reserve(s.size());
  size_t start = 0;
  for (size_t at = upperText.find(upperFrom); at != std::string::npos;
       at = upperText.find(upperFrom, start)) {
    result.append(s.substr(start, at - start));
    result.append(to);
    // The search goes on past the match, so replacing "aa" in "aaa" changes only the first two
    // characters.
    start = at + from.size();
  }
  result.append(s.substr(start));
  return result;
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\r' || text[i] == '\n') {
      lines.emplace_back(text.substr(start, i - start));
      // CR LF is one break, so "a\r\nb" gives "a" and "b", while "a\n\nb" gives "a", "" and "b".
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = ++i;
    } else {
      ++i;
    }
  }
  // Text after the last break becomes the final line, and an empty text gives no lines.
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

}  // namespace gsm
