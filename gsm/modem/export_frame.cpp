/*
 * Applies the argument and result rules shared by the exported functions. These cover copying
 * texts into caller buffers, reading the registry's serial-comm values into a port mask, and
 * unpacking a packed PIN into digits. They also cover spelling Windows-1251 Cyrillic in Latin
 * letters and mapping memory types to their AT names. The functions keep no state; the
 * transliteration reads the constant kTranslitTable.
 */
#include "gsm/modem/export_frame.h"

#include <cstring>

#include "gsm/modem/gsm_api.h"
#include "gsm/platform/registry.h"
#include "gsm/platform/str_utils.h"

namespace gsm {

namespace {

constexpr size_t kRegistryBufferSize = 256;

// One value's data as the scan reads it: the text of the returned size, whose last character is the
// NUL; the number stands from the fourth character up to that last one.
std::optional<int32_t> PortNumberOf(std::string_view data) {
  // For "COM12" with its NUL, the size is 6, so two characters are taken from the fourth, giving
  // "12".
  return TryStrToInt(Copy(data, 4, static_cast<int>(data.size()) - 4));
}

}  // namespace

int32_t CopyToBuffer(std::string_view text, char* buf, uint32_t size) {
  // The buffer needs size + 1 bytes, because the NUL follows the text: "abc" with size 3 passes
  // and four bytes are written.
  if (size < text.size()) return GSM_ERR_COMMON_BUF_TOOSMALL;
  std::memcpy(buf, text.data(), text.size());
  buf[text.size()] = '\0';
  return GSM_OK;
}

uint32_t ScanSerialPorts() {
  HKEY key = 0;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSerialCommKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return kPortScanError;
  // Closes the key on every return below, the error returns included.
  const RegKeyCloser closer(key);
  uint32_t mask = 0;
  for (uint32_t index = 0;; ++index) {
    char name[kRegistryBufferSize];
    uint8_t data[kRegistryBufferSize];
    // Both lengths are reset on each pass because RegEnumValueA overwrites them with the lengths
    // it actually returned.
    uint32_t nameLength = kRegistryBufferSize;
    uint32_t dataSize = kRegistryBufferSize;
    uint32_t type = 0;
    const int32_t result = RegEnumValueA(key, index, name, &nameLength, nullptr, &type, data, &dataSize);
    if (result == ERROR_NO_MORE_ITEMS) break;
    if (result != ERROR_SUCCESS) return kPortScanError;
    const std::string_view text(reinterpret_cast<const char*>(data), dataSize);
    if (text.find("COM") == std::string_view::npos) continue;
    const std::optional<int32_t> number = PortNumberOf(text);
    if (!number) break;
    mask |= PortBit(*number);
  }
  return mask;
}

std::optional<std::string> PinDigits(uint32_t pin) {
  std::string digits;
  // Shifts 24, 16, 8, 0 read the bytes from most to least significant: 0x01020304 gives "1234".
  for (int shift = 24; shift >= 0; shift -= 8) {
    const uint32_t digit = (pin >> shift) & 0xFFu;
    if (digit > 9) return std::nullopt;
    digits.push_back(static_cast<char>('0' + digit));
  }
  return digits;
}

const std::array<TranslitEntry, 33> kTranslitTable{{
    {0xE0, 0xC0, "a", "A"},   {0xE1, 0xC1, "b", "B"},   {0xE2, 0xC2, "v", "V"},
    {0xE3, 0xC3, "g", "G"},   {0xE4, 0xC4, "d", "D"},   {0xE5, 0xC5, "e", "E"},
    {0xB8, 0xA8, "yo", "Yo"}, {0xE6, 0xC6, "zh", "Zh"}, {0xE7, 0xC7, "z", "Z"},
    {0xE8, 0xC8, "i", "I"},   {0xE9, 0xC9, "y", "Y"},   {0xEA, 0xCA, "k", "K"},
    {0xEB, 0xCB, "l", "L"},   {0xEC, 0xCC, "m", "M"},   {0xED, 0xCD, "n", "N"},
    {0xEE, 0xCE, "o", "O"},   {0xEF, 0xCF, "p", "P"},   {0xF0, 0xD0, "r", "R"},
    {0xF1, 0xD1, "s", "S"},   {0xF2, 0xD2, "t", "T"},   {0xF3, 0xD3, "u", "U"},
    {0xF4, 0xD4, "f", "F"},   {0xF5, 0xD5, "kh", "Kh"}, {0xF6, 0xD6, "ts", "Ts"},
    {0xF7, 0xD7, "ch", "Ch"}, {0xF8, 0xD8, "sh", "Sh"}, {0xF9, 0xD9, "shch", "Shch"},
    {0xFC, 0xDC, "'", "'"},   {0xFB, 0xDB, "y", "Y"},   {0xFA, 0xDA, "'", "'"},
    {0xFD, 0xDD, "e", "E"},   {0xFE, 0xDE, "yu", "Yu"}, {0xFF, 0xDF, "ya", "Ya"},
}};

std::string TranslitToLat(std::string_view cp1251) {
  std::string result;
  // One byte can become up to four characters, so the result may outgrow this starting capacity.
  result.reserve(cp1251.size());
  for (const char ch : cp1251) {
    const auto byte = static_cast<uint8_t>(ch);
    std::string_view latin;
    for (const TranslitEntry& entry : kTranslitTable) {
      if (byte == entry.Lower) latin = entry.LatinLower;
      if (byte == entry.Upper) latin = entry.LatinUpper;
      // Stops at the first entry whose lower or upper byte matches; unmatched bytes leave latin
      // empty and are copied as they are.
      if (!latin.empty()) break;
    }
    if (latin.empty()) {
      result.push_back(ch);
    } else {
      result.append(latin);
    }
  }
  return result;
}

int32_t MemTypeToCode(int32_t memType, std::string& name) {
  name.clear();
  switch (memType) {
    case GSM_MEM_SIM:
      name = "SM";
      return GSM_OK;
    case GSM_MEM_PHONE:
      name = "ME";
      return GSM_OK;
    case GSM_MEM_SPECIAL:
      name = "SP";
      return GSM_OK;
    default:
      return GSM_ERR_NO_MEM;
  }
}

int32_t MemCodeToType(std::string_view name) {
  if (name == "SM") return GSM_MEM_SIM;
  if (name == "ME") return GSM_MEM_PHONE;
  return GSM_MEM_SPECIAL;
}

}  // namespace gsm
