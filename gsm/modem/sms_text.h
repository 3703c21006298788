#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace gsm {

// The text side of the SMS codec. Hexadecimal text is two digits per octet, high digit first, written in
// upper case and read in upper case only; positions are 1-based (a start below 1 reads from 1). Nothing
// here fails: characters that are not upper-case hexadecimal digits, and positions past the end, read as 0.

// Message codings: 0 not chosen yet, 1 GSM default alphabet (7-bit), 2 8-bit data, 3 UCS2.
inline constexpr uint8_t kCodingNone = 0;
inline constexpr uint8_t kCodingGsm7 = 1;
inline constexpr uint8_t kCoding8Bit = 2;
inline constexpr uint8_t kCodingUcs2 = 3;

// The GSM escape that introduces a character of the extension table.
inline constexpr char kGsmEscape = 0x1B;

uint8_t HexByteAt(std::string_view text, int pos);
// An octet whose tens digit sits in the low semi-octet; the semi-octets need not be decimal.
int SwappedBcdToInt(uint8_t octet);

std::string BytesToHex(std::string_view text);
// One byte per two digits from start to the end; a last single digit gives a 0 byte.
std::string HexToBytes(std::string_view hex, int start);

// Each UTF-16 unit as four digits, high octet first.
std::string Ucs2ToHex(std::u16string_view text);

// The SIM phone book marks a UCS2 text with a leading 80h octet; short message user data has no such
// mark, and there a first character U+80xx is text.
enum class Ucs2Source { PhoneBook, UserData };
// Units of four digits from start to the end; digits missing at the end read as 0.
std::u16string HexToUcs2(std::string_view hex, int start, Ucs2Source source = Ucs2Source::PhoneBook);

// 8-bit text whose bytes mean Latin-1 to GSM default-alphabet codes (an extension character as the escape
// and its code), and back. A code or byte that no table lists passes unchanged.
std::string AnsiToGsm(std::string_view text);
std::string GsmToAnsi(std::string_view gsmText);

// Septets packed least significant bit first after fillBits (0 to 6) zero bits.
std::string Pack7Bit(std::string_view gsmText, int fillBits);
// At most count septets of the octets from start to the end, after fillBits zero bits.
std::string Unpack7Bit(std::string_view hex, int start, int count, int fillBits);

// 3 when a unit is above FFh, else 2 when a unit is 80h or above, else 1.
uint8_t DetectCoding(std::u16string_view text);

// The GSM alphabet tables give bytes their Latin-1 meaning; these carry that meaning to and from wide
// text, so that it survives the ANSI code page. A unit above FFh becomes '?'.
std::u16string Latin1ToWide(std::string_view text);
std::string WideToLatin1(std::u16string_view text);

// Appending forms for the decoder, which reuses its strings.
void AppendUnpack7Bit(std::string& out, std::string_view hex, int start, int count, int fillBits);
void AppendGsmToAnsi(std::string& out, std::string_view gsmText);
// GsmToAnsi widened by the Latin-1 meaning of its bytes.
void AppendGsmToWide(std::u16string& out, std::string_view gsmText);

}  // namespace gsm
