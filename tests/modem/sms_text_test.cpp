/*
 * Tests for the SMS text helpers: reading hex digits at a 1-based position, swapped BCD, hex to
 * bytes and UCS-2 and back, the two GSM alphabet tables, 7-bit septet packing with fill bits, and
 * the choice of the narrowest coding for a text. Each helper is called directly with literal
 * inputs, and the packing is also checked by round trips over random texts.
 */
#include "gsm/modem/sms_text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace gsm {
namespace {

using namespace std::string_literals;

// Two characters are read from the 1-based position. Lower-case digits, non-hex characters, a
// position with only one character left, and positions of 0 or below or past the end all give 0.
// For "00FF", position 3 gives 0xFF and position 4 gives 0.
TEST(SmsTextTest, HexByteAtReadsOnlyUpperCaseDigitsInsideTheText) {
  struct Case {
    std::string text;
    int pos;
    int expected;
  } cases[] = {
      {"1F", 1, 0x1F},   {"1f", 1, 0},   {"A", 1, 0},    {"G0", 1, 0},    {"0G", 1, 0},
      {"00FF", 3, 0xFF}, {"00FF", 4, 0}, {"00FF", 0, 0}, {"00FF", -7, 0}, {"00FF", 99, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(HexByteAt(c.text, c.pos), c.expected) << c.text << " @" << c.pos;
}

// The low nibble is the tens and the high nibble the units. For 0x42 that is 2*10 + 4 = 24, and
// for 0xFF it is 15*10 + 15 = 165.
TEST(SmsTextTest, SwappedBcdTakesTheTensFromTheLowSemiOctet) {
  EXPECT_EQ(SwappedBcdToInt(0x42), 24);
  EXPECT_EQ(SwappedBcdToInt(0x21), 12);
  EXPECT_EQ(SwappedBcdToInt(0x90), 9);
  EXPECT_EQ(SwappedBcdToInt(0xFF), 165);  // semi-octets need not be decimal
}

// BytesToHex writes two upper-case digits per byte. HexToBytes starts at a 1-based position, and a
// lone trailing digit still yields one zero byte, as "41424" shows. A start past the end gives an
// empty string.
TEST(SmsTextTest, BytesAndHexRoundTripAndShortHexGivesZeros) {
  std::string all;
  for (int b = 0; b < 256; ++b)
    all += static_cast<char>(b);
  const std::string hex = BytesToHex(all);
  EXPECT_EQ(hex.substr(0, 6), "000102");
  EXPECT_EQ(hex.substr(hex.size() - 4), "FEFF");
  EXPECT_EQ(HexToBytes(hex, 1), all);
  EXPECT_EQ(HexToBytes("41424", 1), "AB\0"s);
  EXPECT_EQ(HexToBytes("xx41", 3), "A");
  EXPECT_EQ(HexToBytes("4142", 9), "");
}

// Each UTF-16 unit becomes four hex digits, high octet first.
TEST(SmsTextTest, Ucs2HexBothWays) {
  EXPECT_EQ(Ucs2ToHex(u"АБ"), "04100411");
  EXPECT_EQ(HexToUcs2("04100411", 1), u"АБ");
  EXPECT_EQ(HexToUcs2("0", 1), u"");
  // The phone book's 80h mark is passed over; the last position still reads a (zero) unit.
  EXPECT_EQ(HexToUcs2("800043004400", 1), u"CD\0"s);
  // In message user data 80h is the high octet of the first character.
  EXPECT_EQ(HexToUcs2("80410042", 1, Ucs2Source::UserData), u"\u8041B");
  EXPECT_EQ(HexToUcs2("0041004", 1), u"A\0"s);  // missing digits read as 0
  const std::u16string sample = u"Привет, мир! \u20AC\uFFFF";
  // The round trip covers Cyrillic, ASCII punctuation, U+20AC and U+FFFF.
  EXPECT_EQ(HexToUcs2(Ucs2ToHex(sample), 1, Ucs2Source::UserData), sample);
}

// Extension characters are written as an escape byte 1B followed by a second code. Decoding keeps
// only the escape pairs listed in the table.
TEST(SmsTextTest, AlphabetConversionFollowsBothTables) {
  EXPECT_EQ(AnsiToGsm("{a}"), "\x1B\x28\x61\x1B\x29");
  EXPECT_EQ(GsmToAnsi("\x1B\x65"), "\xA4");
  EXPECT_EQ(GsmToAnsi("\x1B\x41"), "");  // an unlisted escape pair is dropped
  EXPECT_EQ(GsmToAnsi("x\x1B"), "x");    // a trailing escape gives nothing
  EXPECT_EQ(GsmToAnsi("\x00\x02\x11"s), "@$_");
  EXPECT_EQ(AnsiToGsm("\xA4"), "\x24");          // the main table is searched first
  EXPECT_EQ(GsmToAnsi("\x10\x12"), "\x10\x12");  // unlisted codes pass unchanged

  // Every character here lies in the extension table, so each one packs to exactly two bytes.
  const std::string extension = "\x0C^{}\\[~]|";
  EXPECT_EQ(AnsiToGsm(extension).size(), 2 * extension.size());
  EXPECT_EQ(GsmToAnsi(AnsiToGsm(extension)), extension);
  // Each of these bytes has a single-code entry below 80h and decodes back to the same byte.
  const std::string mainBytes =
      "@\xA3$\xA5\xE8\xE9\xF9\xEC\xF2\xC7\xD8\xF8\xC5\xE5_\xC6\xE6\xDF\xC9\xA4\xA1\xC4\xD6\xD1\xDC\xA7\xBF"
      "\xE4\xF6\xF1\xFC\xE0";
  const std::string codes = AnsiToGsm(mainBytes);
  ASSERT_EQ(codes.size(), mainBytes.size());
  for (char c : codes)
    EXPECT_LT(static_cast<unsigned char>(c), 0x80);
  EXPECT_EQ(GsmToAnsi(codes), mainBytes);
}

// Septets are packed least significant bit first. Fill bits are zero bits placed before the first
// septet, so with one fill bit the first octet E8 of "hello" becomes E8 << 1 = D0.
TEST(SmsTextTest, SeptetPackingVectors) {
  struct Case {
    std::string text;
    int fillBits;
    std::string hex;
  } cases[] = {
      {"hello", 0, "E8329BFD06"},
      {"hellohello", 0, "E8329BFD4697D9EC37"},
      {"ABCDEFGH", 0, "41E19058341E91"},
      {"hello", 1, "D06536FB0D"},
      {"", 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Pack7Bit(c.text, c.fillBits), c.hex) << c.text;
    EXPECT_EQ(Unpack7Bit(c.hex, 1, static_cast<int>(c.text.size()), c.fillBits), c.text) << c.hex;
  }
  // Five octets are 40 bits: five septets take 35, and the 5 bits left are not a whole septet, so
  // asking for 6 still yields 5 characters.
  EXPECT_EQ(Unpack7Bit("E8329BFD06", 1, 6, 0), "hello");  // five octets hold five whole septets
  EXPECT_EQ(Unpack7Bit("41E19058341E91", 1, 7, 0), "ABCDEFG");
  // A negative character count gives an empty string.
  EXPECT_EQ(Unpack7Bit("41E19058341E91", 1, -1, 0), "");
  EXPECT_EQ(Unpack7Bit("XXE8329BFD06", 3, 5, 0), "hello");
}

// The fixed seed makes the random texts the same on every run.
TEST(SmsTextTest, PackingRoundTripsForEveryLengthAndFill) {
  std::mt19937 random(7);
  for (int fill = 0; fill <= 6; ++fill) {
    for (int length = 0; length <= 24; ++length) {
      std::string text;
      for (int i = 0; i < length; ++i)
        text += static_cast<char>(random() % 128);
      const std::string hex = Pack7Bit(text, fill);
      // The length is fill plus 7 bits per character, rounded up to whole octets at two digits
      // each, and nothing at all for an empty text. For fill 6 and one character that is 13 bits,
      // so 2 octets and 4 digits.
      EXPECT_EQ(hex.size(), static_cast<size_t>((fill + 7 * length + 7) / 8 * 2 * (length > 0)));
      EXPECT_EQ(Unpack7Bit(hex, 1, length, fill), text) << "fill " << fill << " length " << length;
    }
  }
}

// A text stays GSM 7-bit while every character is in the GSM tables, the extension characters
// included. Otherwise one character that needs UCS-2 makes the whole text UCS-2, whatever order
// the characters come in.
TEST(SmsTextTest, DetectCodingPicksTheNarrowestForm) {
  EXPECT_EQ(DetectCoding(u""), kCodingGsm7);
  EXPECT_EQ(DetectCoding(u"abc{}"), kCodingGsm7);
  EXPECT_EQ(DetectCoding(u"é"), kCoding8Bit);
  EXPECT_EQ(DetectCoding(u"éЖ"), kCodingUcs2);
  EXPECT_EQ(DetectCoding(u"Жé"), kCodingUcs2);
}

}  // namespace
}  // namespace gsm
