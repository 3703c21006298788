/*
 * Compares Cp1251ToUtf8 byte by byte with the CP1251 table of the C library's iconv, then with one
 * mixed sample.
 */
#include "app/cp1251.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

namespace kordan {
namespace {

// The C library's own table is an independent check of ours.
std::string LibcToUtf8(unsigned char byte, bool& defined) {
  iconv_t cd = iconv_open("UTF-8", "CP1251");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  char in[1] = {static_cast<char>(byte)};
  char out[8] = {};
  char* inPtr = in;
  char* outPtr = out;
  size_t inLeft = 1, outLeft = sizeof out;
  // iconv returns (size_t)-1 for a byte its table leaves undefined, and that case marks the byte
  // as not defined.
  defined = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1);
  iconv_close(cd);
  // The converted bytes are the first sizeof out - outLeft bytes of out.
  return std::string(out, sizeof out - outLeft);
}

TEST(Cp1251Test, EveryByteBecomesTheCharacterTheCodePageNames) {
  for (int byte = 1; byte < 256; ++byte) {
    bool defined = false;
    const std::string expected = LibcToUtf8(static_cast<unsigned char>(byte), defined);
    const std::string actual = Cp1251ToUtf8(std::string(1, static_cast<char>(byte)));
    if (defined) {
      EXPECT_EQ(actual, expected) << "byte " << byte;
    } else {
      // Only one byte may be missing from the C library's table, and the test names it.
      EXPECT_EQ(byte, 0x98);
      EXPECT_EQ(actual, "\xC2\x98");  // the hole keeps its value
    }
  }
  EXPECT_EQ(Cp1251ToUtf8("\xd2\xf0\xe5\xe2\xee\xe3\xe0! \xb9 1"), "Тревога! № 1");
}

}  // namespace
}  // namespace kordan
