/*
 * Converts between Windows-1251 bytes and UTF-16 units, one character at a time. Bytes below 80h
 * map to themselves, and the 64 bytes from C0h up are computed as one contiguous letter run, so
 * only 80h to BFh go through a table. The reverse direction uses the same arithmetic for the
 * letter run and otherwise binary-searches a copy of that table, sorted by unit at compile time.
 */
#include "gsm/platform/codepage_1251.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace gsm {
namespace {

// Bytes 80h to BFh; C0h to FFh are the 64 letters U+0410 to U+044F in order.
constexpr std::array<char16_t, 64> kHighHalf = {
    u'\u0402', u'\u0403', u'\u201A', u'\u0453', u'\u201E', u'\u2026', u'\u2020', u'\u2021',  // 80
    u'\u20AC', u'\u2030', u'\u0409', u'\u2039', u'\u040A', u'\u040C', u'\u040B', u'\u040F',  // 88
    u'\u0452', u'\u2018', u'\u2019', u'\u201C', u'\u201D', u'\u2022', u'\u2013', u'\u2014',  // 90
    u'\u0098', u'\u2122', u'\u0459', u'\u203A', u'\u045A', u'\u045C', u'\u045B', u'\u045F',  // 98
    u'\u00A0', u'\u040E', u'\u045E', u'\u0408', u'\u00A4', u'\u0490', u'\u00A6', u'\u00A7',  // A0
    u'\u0401', u'\u00A9', u'\u0404', u'\u00AB', u'\u00AC', u'\u00AD', u'\u00AE', u'\u0407',  // A8
    u'\u00B0', u'\u00B1', u'\u0406', u'\u0456', u'\u0491', u'\u00B5', u'\u00B6', u'\u00B7',  // B0
    u'\u0451', u'\u2116', u'\u0454', u'\u00BB', u'\u0458', u'\u0405', u'\u0455', u'\u0457',  // B8
};

constexpr char16_t kFirstLetter = u'\u0410';
constexpr char16_t kLastLetter = u'\u044F';
constexpr uint8_t kFirstLetterByte = 0xC0;

struct ReverseEntry {
  char16_t Unit;
  uint8_t Byte;
};

// The high half sorted by unit, for a binary search.
constexpr std::array<ReverseEntry, 64> BuildReverse() {
  std::array<ReverseEntry, 64> table{};
  for (size_t i = 0; i < kHighHalf.size(); ++i)
    table[i] = {kHighHalf[i], static_cast<uint8_t>(0x80 + i)};
  // WideCharToAnsi's lower_bound needs the entries in this order.
  std::sort(table.begin(), table.end(), [](ReverseEntry a, ReverseEntry b) { return a.Unit < b.Unit; });
  return table;
}

constexpr std::array<ReverseEntry, 64> kReverse = BuildReverse();

}  // namespace

char16_t AnsiCharToWide(char c) {
  const auto byte = static_cast<uint8_t>(c);
  if (byte < 0x80) return byte;
  // Example: byte C5h gives U+0410 + 5 = U+0415.
  if (byte >= kFirstLetterByte) return static_cast<char16_t>(kFirstLetter + (byte - kFirstLetterByte));
  return kHighHalf[byte - 0x80];
}

char WideCharToAnsi(char16_t c) {
  if (c < 0x80) return static_cast<char>(c);
  // The letter range is the exact inverse of the arithmetic in AnsiCharToWide.
  if (c >= kFirstLetter && c <= kLastLetter) return static_cast<char>(kFirstLetterByte + (c - kFirstLetter));
  const auto* it = std::lower_bound(kReverse.begin(), kReverse.end(), c,
                                    [](ReverseEntry e, char16_t unit) { return e.Unit < unit; });
  // lower_bound stops at the first unit that is not smaller, so a unit that is absent from the
  // table lands on a different unit or at the end.
  if (it != kReverse.end() && it->Unit == c) return static_cast<char>(it->Byte);
  return '?';
}

std::u16string AnsiToWide(std::string_view text) {
  std::u16string wide(text.size(), u'\0');
  std::transform(text.begin(), text.end(), wide.begin(), AnsiCharToWide);
  return wide;
}

std::string WideToAnsi(std::u16string_view text) {
  std::string ansi(text.size(), '\0');
  std::transform(text.begin(), text.end(), ansi.begin(), WideCharToAnsi);
  return ansi;
}

}  // namespace gsm
