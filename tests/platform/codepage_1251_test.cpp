/*
 * Checks the CP1251 conversions in both directions: every single byte is compared with what iconv
 * produces, and whole strings are checked for round trips, unmappable characters and embedded NUL
 * bytes.
 */
#include "gsm/platform/codepage_1251.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

namespace gsm {
namespace {

// The C library's own CP1251 table is an independent check of ours.
char16_t LibcWiden(unsigned char byte, bool& defined) {
  // A new converter is opened and closed for each byte, so no shift state carries from one call to
  // the next.
  iconv_t cd = iconv_open("UTF-16LE", "CP1251");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  char in[1] = {static_cast<char>(byte)};
  unsigned char out[4] = {};
  char* inPtr = in;
  char* outPtr = reinterpret_cast<char*>(out);
  size_t inLeft = 1, outLeft = sizeof out;
  // Here defined is false when iconv cannot convert the byte, and the output buffer then stays
  // zero.
  defined = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1);
  iconv_close(cd);
  // UTF-16LE puts the low byte first, so the two output bytes are joined little-endian.
  return static_cast<char16_t>(out[0] | out[1] << 8);
}

TEST(Codepage1251Test, EveryByteWidensAsTheCLibraryTableSaysAndComesBack) {
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    bool defined = false;
    const char16_t expected = LibcWiden(static_cast<unsigned char>(byte), defined);
    if (defined) {
      EXPECT_EQ(AnsiCharToWide(c), expected) << "byte " << byte;
    } else {
      EXPECT_EQ(byte, 0x98);  // the one hole in the code page keeps its value
      EXPECT_EQ(AnsiCharToWide(c), u'\u0098');
    }
    // Every byte, the unmapped one included, must come back unchanged through the wide form.
    EXPECT_EQ(WideCharToAnsi(AnsiCharToWide(c)), c) << "byte " << byte;
  }
}

TEST(Codepage1251Test, TextRoundTripsAndWhatTheCodePageLacksBecomesAQuestionMark) {
  const std::string ansi = "\xcf\xf0\xe8\xe2\xe5\xf2, \xb8\xa8 \xb9 \x88";  // "Привет, ёЁ № €"
  EXPECT_EQ(AnsiToWide(ansi), u"Привет, ёЁ № €");
  EXPECT_EQ(WideToAnsi(AnsiToWide(ansi)), ansi);
  // Any character outside the code page becomes one "?", whatever its size.
  EXPECT_EQ(WideToAnsi(u"Café Ω 漢"), "Caf? ? ?");
  EXPECT_EQ(WideToAnsi(std::u16string(1, u'\xD83D')), "?");  // a lone surrogate
  // An embedded NUL is kept, so the conversion goes by length and not by terminator.
  EXPECT_EQ(AnsiToWide(std::string("a\0b", 3)), std::u16string(u"a\0b", 3));
}

}  // namespace
}  // namespace gsm
