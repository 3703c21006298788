/*
 * Converts SMS text between hexadecimal digit strings, UTF-16 units, Latin-1 bytes and GSM
 * default-alphabet codes, and packs and unpacks 7-bit septets. The two code-pair tables are turned
 * at compile time into four 256-entry lookup arrays, which AnsiToGsm and the shared ForEachGsmByte
 * walker index directly. Every reader of hexadecimal text goes through HexByteAt and OctetsFrom,
 * so positions are 1-based, and anything out of range or not a digit reads as a 0 octet instead of
 * failing. The appending forms let the decoder build one string from several pieces, and the plain
 * forms wrap them.
 */
#include "gsm/modem/sms_text.h"

#include <algorithm>
#include <array>
#include <climits>

#include "gsm/platform/str_utils.h"

namespace gsm {
namespace {

// One pair of a GSM code and the byte it stands for.
struct CodePair {
  uint8_t Gsm;
  uint8_t Byte;
};

// GSM 03.38 codes whose Latin-1 byte differs from the code itself.
constexpr CodePair kMainTable[] = {
    {0x00, 0x40}, {0x01, 0xA3}, {0x02, 0x24}, {0x03, 0xA5}, {0x04, 0xE8}, {0x05, 0xE9}, {0x06, 0xF9},
    {0x07, 0xEC}, {0x08, 0xF2}, {0x09, 0xC7}, {0x0B, 0xD8}, {0x0C, 0xF8}, {0x0E, 0xC5}, {0x0F, 0xE5},
    {0x11, 0x5F}, {0x1C, 0xC6}, {0x1D, 0xE6}, {0x1E, 0xDF}, {0x1F, 0xC9}, {0x24, 0xA4}, {0x40, 0xA1},
    {0x5B, 0xC4}, {0x5C, 0xD6}, {0x5D, 0xD1}, {0x5E, 0xDC}, {0x5F, 0xA7}, {0x60, 0xBF}, {0x7B, 0xE4},
    {0x7C, 0xF6}, {0x7D, 0xF1}, {0x7E, 0xFC}, {0x7F, 0xE0},
};

// Codes that follow the escape. The last pair only decodes: the byte A4h finds the main table first.
constexpr CodePair kExtensionTable[] = {
    {0x0A, 0x0C}, {0x14, 0x5E}, {0x28, 0x7B}, {0x29, 0x7D}, {0x2F, 0x5C},
    {0x3C, 0x5B}, {0x3D, 0x7E}, {0x3E, 0x5D}, {0x40, 0x7C}, {0x65, 0xA4},
};
// BuildMaps uses this count to leave the last extension pair out of ByteToExtension, so that pair
// is never chosen when encoding.
constexpr size_t kEncodableExtensions = std::size(kExtensionTable) - 1;

// Marks a lookup slot with no entry; HexByteAt also compares HexDigitValue's result with it to
// detect a character that is not a digit.
constexpr int kNone = -1;

// Lookups by value, built once from the tables above.
struct AlphabetMaps {
  std::array<uint8_t, 256> GsmToByte{};
  std::array<int, 256> ExtensionToByte{};
  std::array<int, 256> ByteToGsm{};  // the code, or kEscapeFlag | extension code
  std::array<int, 256> ByteToExtension{};
};

constexpr AlphabetMaps BuildMaps() {
  AlphabetMaps maps;
  // GsmToByte starts as the identity so unlisted codes map to themselves; every other array starts
  // empty, so only the listed pairs change a lookup.
  for (int v = 0; v < 256; ++v) {
    maps.GsmToByte[v] = static_cast<uint8_t>(v);
    maps.ExtensionToByte[v] = kNone;
    maps.ByteToGsm[v] = kNone;
    maps.ByteToExtension[v] = kNone;
  }
  for (const CodePair& p : kMainTable) {
    maps.GsmToByte[p.Gsm] = p.Byte;
    maps.ByteToGsm[p.Byte] = p.Gsm;
  }
  for (size_t i = 0; i < std::size(kExtensionTable); ++i) {
    const CodePair& p = kExtensionTable[i];
    maps.ExtensionToByte[p.Gsm] = p.Byte;
    if (i < kEncodableExtensions) maps.ByteToExtension[p.Byte] = p.Gsm;
  }
  return maps;
}

// Filled at compile time, so no conversion can run before the maps exist.
constexpr AlphabetMaps kMaps = BuildMaps();

// The number of octet positions from start up to the end of the text; a last single digit counts.
int OctetsFrom(std::string_view hex, int start) {
  const auto size = static_cast<long long>(hex.size());
  if (start > size) return 0;
  // Example: 5 digits from start 1 give (5-1)/2+1 = 3 octets, the third built from a lone digit; a
  // start equal to the size still gives 1 octet, which HexByteAt reads as 0.
  return static_cast<int>(std::min<long long>((size - start) / 2 + 1, INT_MAX));
}

}  // namespace

uint8_t HexByteAt(std::string_view text, int pos) {
  // pos is the 1-based place of the high digit, so the low digit is text[pos] in 0-based terms;
  // both digits must exist, or the octet is 0.
  if (pos < 1 || static_cast<size_t>(pos) >= text.size()) return 0;
  const int high = HexDigitValue(text[pos - 1]);
  if (high == kNone) return 0;
  const int low = HexDigitValue(text[pos]);
  if (low == kNone) return 0;
  return static_cast<uint8_t>(high * 16 + low);
}

int SwappedBcdToInt(uint8_t octet) {
  // Example: 21h gives 1*10 + 2 = 12.
  return (octet & 0x0F) * 10 + (octet >> 4);
}

std::string BytesToHex(std::string_view text) {
  std::string hex;
  hex.reserve(text.size() * 2);
  for (char c : text)
    AppendHex2(hex, static_cast<uint8_t>(c));
  return hex;
}

std::string HexToBytes(std::string_view hex, int start) {
  start = std::max(start, 1);
  const int count = OctetsFrom(hex, start);
  std::string bytes;
  bytes.reserve(count);
  for (int i = 0; i < count; ++i)
    bytes += static_cast<char>(HexByteAt(hex, start + 2 * i));
  return bytes;
}

std::string Ucs2ToHex(std::u16string_view text) {
  std::string hex;
  hex.reserve(text.size() * 4);
  for (char16_t unit : text) {
    AppendHex2(hex, unit >> 8);
    AppendHex2(hex, unit & 0xFF);
  }
  return hex;
}

std::u16string HexToUcs2(std::string_view hex, int start, Ucs2Source source) {
  std::u16string text;
  if (hex.size() < 2) return text;
  start = std::max(start, 1);
  constexpr uint8_t kPhoneBookUcs2Mark = 0x80;
  // The mark is looked for only at the start position and only for phone-book text; skipping it
  // moves start by one octet, two digits.
  if (source == Ucs2Source::PhoneBook && HexByteAt(hex, start) == kPhoneBookUcs2Mark) start += 2;
  const int octets = OctetsFrom(hex, start);
  text.reserve((octets + 1) / 2);
  // i counts octets, two per unit, so pos steps four digits. An odd last octet pairs with a
  // missing one that reads as 0: "004142" gives units 0041h and 4200h.
  for (int i = 0; i < octets; i += 2) {
    const int pos = start + 2 * i;
    text += static_cast<char16_t>(HexByteAt(hex, pos) * 256 + HexByteAt(hex, pos + 2));
  }
  return text;
}

std::string AnsiToGsm(std::string_view text) {
  std::string gsm;
  gsm.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<uint8_t>(c);
    // The main map is asked first, so a byte listed in both tables gets its main code; a byte in
    // neither passes unchanged.
    if (const int code = kMaps.ByteToGsm[byte]; code != kNone) {
      gsm += static_cast<char>(code);
    } else if (const int ext = kMaps.ByteToExtension[byte]; ext != kNone) {
      gsm += kGsmEscape;
      gsm += static_cast<char>(ext);
    } else {
      gsm += c;
    }
  }
  return gsm;
}

namespace {

template <typename Emit>
void ForEachGsmByte(std::string_view gsmText, Emit emit) {
  bool escaped = false;
  for (char c : gsmText) {
    const auto code = static_cast<uint8_t>(c);
    if (escaped) {
      escaped = false;
      // A code after the escape that has no extension entry emits nothing, so both are dropped; an
      // escape that ends the text also emits nothing.
      if (const int byte = kMaps.ExtensionToByte[code]; byte != kNone) emit(static_cast<uint8_t>(byte));
    } else if (c == kGsmEscape) {
      escaped = true;
    } else {
      emit(kMaps.GsmToByte[code]);
    }
  }
}

}  // namespace

void AppendGsmToAnsi(std::string& out, std::string_view gsmText) {
  ForEachGsmByte(gsmText, [&out](uint8_t byte) { out += static_cast<char>(byte); });
}

void AppendGsmToWide(std::u16string& out, std::string_view gsmText) {
  ForEachGsmByte(gsmText, [&out](uint8_t byte) { out += static_cast<char16_t>(byte); });
}

std::string GsmToAnsi(std::string_view gsmText) {
  std::string text;
  text.reserve(gsmText.size());
  AppendGsmToAnsi(text, gsmText);
  return text;
}

std::string Pack7Bit(std::string_view gsmText, int fillBits) {
  std::string hex;
  if (gsmText.empty()) return hex;
  // The clamp keeps at most 6 fill bits, and the reserve counts two digits per octet that fill
  // plus septets occupy.
  fillBits = std::clamp(fillBits, 0, 6);
  hex.reserve((fillBits + 7 * gsmText.size() + 7) / 8 * 2);
  unsigned buffer = 0;  // bits not yet written, lowest first
  int bits = fillBits;
  for (char c : gsmText) {
    // Each septet goes in above the bits still pending, and whole octets leave from the bottom.
    // Example: codes 41h and 42h with no fill give octets 41h and 21h, "4121".
    buffer |= (static_cast<unsigned>(c) & 0x7F) << bits;
    bits += 7;
    while (bits >= 8) {
      AppendHex2(hex, buffer & 0xFF);
      buffer >>= 8;
      bits -= 8;
    }
  }
  // A part-filled last octet is written with its unused high bits at 0.
  if (bits > 0) AppendHex2(hex, buffer & 0xFF);
  return hex;
}

void AppendUnpack7Bit(std::string& out, std::string_view hex, int start, int count, int fillBits) {
  start = std::max(start, 1);
  fillBits = std::clamp(fillBits, 0, 6);
  const int octets = OctetsFrom(hex, start);
  // Septets that fit in the octets after the fill bits: 3 octets with 2 fill bits hold (24-2)/7 =
  // 3. A negative count reads none.
  const long long available = (8LL * octets - fillBits) / 7;
  const long long septets = std::min<long long>(count, available);
  for (long long i = 0; i < septets; ++i) {
    const long long bit = fillBits + 7 * i;
    const int index = static_cast<int>(bit / 8);
    const int shift = static_cast<int>(bit % 8);
    unsigned value = HexByteAt(hex, start + 2 * index) >> shift;
    // With shift 0 or 1 the current octet holds all 7 bits; otherwise the remaining bits come from
    // the next octet's low bits. Example: septet 1 with no fill starts at bit 7, taking bit 7 of
    // octet 0 and octet 1 shifted left by 1.
    if (shift > 1) value |= static_cast<unsigned>(HexByteAt(hex, start + 2 * (index + 1))) << (8 - shift);
    out += static_cast<char>(value & 0x7F);
  }
}

std::string Unpack7Bit(std::string_view hex, int start, int count, int fillBits) {
  std::string text;
  AppendUnpack7Bit(text, hex, start, count, fillBits);
  return text;
}

uint8_t DetectCoding(std::u16string_view text) {
  uint8_t coding = kCodingGsm7;
  for (char16_t unit : text) {
    // A unit above FFh settles UCS2 at once; a unit from 80h to FFh only raises 7-bit to 8-bit.
    if (unit > 0xFF) return kCodingUcs2;
    if (unit >= 0x80) coding = kCoding8Bit;
  }
  return coding;
}

std::u16string Latin1ToWide(std::string_view text) {
  std::u16string wide(text.size(), u'\0');
  std::transform(text.begin(), text.end(), wide.begin(),
                 [](char c) { return static_cast<char16_t>(static_cast<uint8_t>(c)); });
  return wide;
}

std::string WideToLatin1(std::u16string_view text) {
  std::string latin1(text.size(), '\0');
  std::transform(text.begin(), text.end(), latin1.begin(),
                 [](char16_t unit) { return unit > 0xFF ? '?' : static_cast<char>(unit); });
  return latin1;
}

}  // namespace gsm
