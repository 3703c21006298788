#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace gsm {

// The rules every exported Gsm_ function follows, kept apart from the functions so that they can be
// tested without the shared library: the export table, the buffer rule, Booleans, the port bit mask, the
// packed PIN, the transliteration and the memory names.

// One exported function and the ordinal it had in the original export table: ordinals 34 and 35 were
// never used, so the last function sits at 36. Linux shared libraries export by name only; the table
// documents the binding and lets the export test compare the library against it.
struct ExportEntry {
  uint16_t Ordinal;
  std::string_view Name;
};

inline constexpr std::array<ExportEntry, 34> kExportTable{{
    {1, "Gsm_Initialization"},
    {2, "Gsm_Finalization"},
    {3, "Gsm_ScanSerialPorts"},
    {4, "Gsm_Open"},
    {5, "Gsm_IsPortOpen"},
    {6, "Gsm_DeviceManufacturer"},
    {7, "Gsm_DeviceName"},
    {8, "Gsm_DeviceVersion"},
    {9, "Gsm_DeviceIMEI"},
    {10, "Gsm_CustomOpen"},
    {11, "Gsm_GetCurrentPortSettings"},
    {12, "Gsm_SendSms"},
    {13, "Gsm_PINStatus"},
    {14, "Gsm_BatteryIsCharging"},
    {15, "Gsm_BatteryLevel"},
    {16, "Gsm_SignalQuality"},
    {17, "Gsm_IsModemReady"},
    {18, "Gsm_PINEncode"},
    {19, "Gsm_PINDecode"},
    {20, "Gsm_TranslitToLat"},
    {21, "Gsm_SendSmsLat"},
    {22, "Gsm_SetLogFileName"},
    {23, "Gsm_LogDLL"},
    {24, "Gsm_LogSerialPort"},
    {25, "Gsm_LogModem"},
    {26, "Gsm_GetLogState"},
    {27, "Gsm_IsMemoryTypeExists"},
    {28, "Gsm_MemoryStatus"},
    {29, "Gsm_ReadFromMemory"},
    {30, "Gsm_GetMessageInfo"},
    {31, "Gsm_DeleteMessage"},
    {32, "Gsm_SetHangUpCommand"},
    {33, "Gsm_HangUp"},
    {36, "Gsm_ClearMemory"},
}};

// The port scan's error value: the port list could not be read. A system whose only port is COM32
// gives the same mask.
inline constexpr uint32_t kPortScanError = 0x80000000u;

// Texts out: a size counts characters without the NUL. When it is at least the text's length the text
// and a NUL are written and GSM_OK answered; otherwise GSM_ERR_COMMON_BUF_TOOSMALL and the buffer stays
// untouched. Size 0 therefore takes the empty text only.
int32_t CopyToBuffer(std::string_view text, char* buf, uint32_t size);

// Booleans in: only the low byte counts, so 256 is False.
constexpr bool BoolArg(int32_t value) {
  return (static_cast<uint32_t>(value) & 0xFFu) != 0;
}

// A text argument that may be nil: nil reads as the empty text.
inline std::string TextArg(const char* text) {
  return text != nullptr ? std::string(text) : std::string();
}

// The bit of COMn in a port mask: bit (n - 1) modulo 32, so COM33 shares COM1's bit and port 0 is bit 31.
constexpr uint32_t PortBit(int32_t portNo) {
  return 1u << ((static_cast<uint32_t>(portNo) - 1u) & 31u);
}

// The port mask read from HARDWARE\DEVICEMAP\SERIALCOMM, or kPortScanError when the key does not open or
// a value cannot be read. Values whose data holds no "COM" are skipped; one whose number after "COM"
// does not parse ends the scan with the ports found so far.
uint32_t ScanSerialPorts();

// The packed PIN: one digit per byte, the first in the most significant byte; the low byte of each
// argument is taken as it stands, so digits above 9 are refused only when the PIN is decoded.
constexpr uint32_t PinEncode(int32_t d1, int32_t d2, int32_t d3, int32_t d4) {
  const auto byte = [](int32_t d) { return static_cast<uint32_t>(d) & 0xFFu; };
  return byte(d1) << 24 | byte(d2) << 16 | byte(d3) << 8 | byte(d4);
}

// The four digit characters of a packed PIN, or nullopt when a byte is above 9. 0 gives "0000".
std::optional<std::string> PinDigits(uint32_t pin);

// One Cyrillic letter of Windows-1251 and its Latin spelling in each case.
struct TranslitEntry {
  uint8_t Lower;
  uint8_t Upper;
  std::string_view LatinLower;
  std::string_view LatinUpper;
};

extern const std::array<TranslitEntry, 33> kTranslitTable;

// Windows-1251 text with its Cyrillic letters spelt in Latin letters; every other byte is copied.
std::string TranslitToLat(std::string_view cp1251);

// The AT names of the memory types: 0 "SM", 1 "ME", 2 "SP". The name is cleared first; any other type
// leaves it empty and answers GSM_ERR_NO_MEM.
int32_t MemTypeToCode(int32_t memType, std::string& name);
// "SM" 0, "ME" 1, anything else (the empty name and a lower-case "sm" included) 2.
int32_t MemCodeToType(std::string_view name);

}  // namespace gsm
