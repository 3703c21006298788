/*
 * Windows-shaped serial records and code values, each record's size pinned by static_assert so a
 * saved record reads back field for field. The DCB flag word packs single-bit options together
 * with two multi-bit fields, DTR and RTS control, which DtrControl and RtsControl pull out by mask
 * and shift. The remaining constants are plain values for the comm calls and the termios mapping
 * to compare against.
 */
#pragma once

#include <cstdint>

namespace gsm {

// The records and codes of the Windows comm calls, laid out as Windows lays them out: the port component
// stores and saves them byte for byte.

// Line settings. The flag word is kept as one word, because the port component rebuilds it with masks.
struct DCB {
  uint32_t DCBlength = sizeof(DCB);
  uint32_t BaudRate = 0;
  uint32_t Flags = 0;
  uint16_t wReserved = 0;
  uint16_t XonLim = 0;
  uint16_t XoffLim = 0;
  uint8_t ByteSize = 0;
  uint8_t Parity = 0;
  uint8_t StopBits = 0;
  char XonChar = 0;
  char XoffChar = 0;
  char ErrorChar = 0;
  char EofChar = 0;
  char EvtChar = 0;
  uint16_t wReserved1 = 0;
};
// The fields add up to 4+4+4+2+2+2+1+1+1+5+2 = 28 bytes with no padding, so adding or reordering a
// field would change the size and break records saved byte for byte.
static_assert(sizeof(DCB) == 28);

// Bits of DCB::Flags.
inline constexpr uint32_t kDcbBinary = 0x0001;
inline constexpr uint32_t kDcbParity = 0x0002;
inline constexpr uint32_t kDcbOutxCtsFlow = 0x0004;
inline constexpr uint32_t kDcbOutxDsrFlow = 0x0008;
// This is a two-bit field, not a flag: it holds a DTR_CONTROL_ value shifted left by 4, so
// DTR_CONTROL_HANDSHAKE is stored as 0x0020.
inline constexpr uint32_t kDcbDtrControlMask = 0x0030;
inline constexpr int kDcbDtrControlShift = 4;
inline constexpr uint32_t kDcbDsrSensitivity = 0x0040;
inline constexpr uint32_t kDcbTXContinueOnXoff = 0x0080;
inline constexpr uint32_t kDcbOutX = 0x0100;
inline constexpr uint32_t kDcbInX = 0x0200;
inline constexpr uint32_t kDcbErrorChar = 0x0400;
inline constexpr uint32_t kDcbNull = 0x0800;
// Two bits hold an RTS_CONTROL_ value shifted left by 12; RTS_CONTROL_TOGGLE fills both bits,
// giving 0x3000.
inline constexpr uint32_t kDcbRtsControlMask = 0x3000;
inline constexpr int kDcbRtsControlShift = 12;
inline constexpr uint32_t kDcbAbortOnError = 0x4000;

inline constexpr uint32_t DTR_CONTROL_DISABLE = 0;
inline constexpr uint32_t DTR_CONTROL_ENABLE = 1;
inline constexpr uint32_t DTR_CONTROL_HANDSHAKE = 2;
inline constexpr uint32_t RTS_CONTROL_DISABLE = 0;
inline constexpr uint32_t RTS_CONTROL_ENABLE = 1;
inline constexpr uint32_t RTS_CONTROL_HANDSHAKE = 2;
inline constexpr uint32_t RTS_CONTROL_TOGGLE = 3;

// Masking before shifting keeps neighbouring bits out: Flags 0x0011 gives 0x0010 >> 4 = 1,
// DTR_CONTROL_ENABLE, with the binary bit dropped.
inline uint32_t DtrControl(const DCB& dcb) {
  return (dcb.Flags & kDcbDtrControlMask) >> kDcbDtrControlShift;
}
inline uint32_t RtsControl(const DCB& dcb) {
  return (dcb.Flags & kDcbRtsControlMask) >> kDcbRtsControlShift;
}

inline constexpr uint8_t NOPARITY = 0;
inline constexpr uint8_t ODDPARITY = 1;
inline constexpr uint8_t EVENPARITY = 2;
inline constexpr uint8_t MARKPARITY = 3;
inline constexpr uint8_t SPACEPARITY = 4;

// These are codes, not counts: ONE5STOPBITS is 1 and stands for one and a half stop bits.
inline constexpr uint8_t ONESTOPBIT = 0;
inline constexpr uint8_t ONE5STOPBITS = 1;
inline constexpr uint8_t TWOSTOPBITS = 2;

// Time-outs in milliseconds; a total is Multiplier * bytes + Constant, and 0 for both means none.
struct COMMTIMEOUTS {
  uint32_t ReadIntervalTimeout = 0;
  uint32_t ReadTotalTimeoutMultiplier = 0;
  uint32_t ReadTotalTimeoutConstant = 0;
  uint32_t WriteTotalTimeoutMultiplier = 0;
  uint32_t WriteTotalTimeoutConstant = 0;
};
static_assert(sizeof(COMMTIMEOUTS) == 20);

inline constexpr uint32_t MAXDWORD = 0xFFFFFFFFu;

// Queue state from ClearCommError; Flags holds the hold bits below.
struct COMSTAT {
  uint32_t Flags = 0;
  uint32_t cbInQue = 0;
  uint32_t cbOutQue = 0;
};
static_assert(sizeof(COMSTAT) == 12);

inline constexpr uint32_t kComStatCtsHold = 0x01;
inline constexpr uint32_t kComStatDsrHold = 0x02;
inline constexpr uint32_t kComStatRlsdHold = 0x04;
inline constexpr uint32_t kComStatXoffHold = 0x08;
inline constexpr uint32_t kComStatXoffSent = 0x10;
inline constexpr uint32_t kComStatEof = 0x20;
inline constexpr uint32_t kComStatTxim = 0x40;

struct COMMCONFIG {
  uint32_t dwSize = sizeof(COMMCONFIG);
  uint16_t wVersion = 0;
  uint16_t wReserved = 0;
  DCB dcb;
  uint32_t dwProviderSubType = 0;
  uint32_t dwProviderOffset = 0;
  uint32_t dwProviderSize = 0;
  // The array has one element, so the record itself has room for only one char16_t of provider
  // data.
  char16_t wcProviderData[1] = {0};
};
// The size field, version and reserved word (8 bytes), the 28-byte DCB, three 4-byte words and one
// char16_t come to 50 bytes; the 4-byte members align the total up to 52.
static_assert(sizeof(COMMCONFIG) == 52);

inline constexpr uint32_t PST_RS232 = 1;

// Serial events.
inline constexpr uint32_t EV_RXCHAR = 0x0001;
inline constexpr uint32_t EV_RXFLAG = 0x0002;
inline constexpr uint32_t EV_TXEMPTY = 0x0004;
inline constexpr uint32_t EV_CTS = 0x0008;
inline constexpr uint32_t EV_DSR = 0x0010;
inline constexpr uint32_t EV_RLSD = 0x0020;
inline constexpr uint32_t EV_BREAK = 0x0040;
inline constexpr uint32_t EV_ERR = 0x0080;
inline constexpr uint32_t EV_RING = 0x0100;
inline constexpr uint32_t EV_PERR = 0x0200;
inline constexpr uint32_t EV_RX80FULL = 0x0400;
inline constexpr uint32_t EV_EVENT1 = 0x0800;
inline constexpr uint32_t EV_EVENT2 = 0x1000;

// Communication errors.
inline constexpr uint32_t CE_RXOVER = 0x0001;
inline constexpr uint32_t CE_OVERRUN = 0x0002;
inline constexpr uint32_t CE_RXPARITY = 0x0004;
inline constexpr uint32_t CE_FRAME = 0x0008;
inline constexpr uint32_t CE_BREAK = 0x0010;

inline constexpr uint32_t PURGE_TXABORT = 0x0001;
inline constexpr uint32_t PURGE_RXABORT = 0x0002;
inline constexpr uint32_t PURGE_TXCLEAR = 0x0004;
inline constexpr uint32_t PURGE_RXCLEAR = 0x0008;

inline constexpr uint32_t MS_CTS_ON = 0x0010;
inline constexpr uint32_t MS_DSR_ON = 0x0020;
inline constexpr uint32_t MS_RING_ON = 0x0040;
inline constexpr uint32_t MS_RLSD_ON = 0x0080;

// EscapeCommFunction codes.
inline constexpr uint32_t SETXOFF = 1;
inline constexpr uint32_t SETXON = 2;
inline constexpr uint32_t SETRTS = 3;
inline constexpr uint32_t CLRRTS = 4;
inline constexpr uint32_t SETDTR = 5;
inline constexpr uint32_t CLRDTR = 6;
inline constexpr uint32_t RESETDEV = 7;
inline constexpr uint32_t SETBREAK = 8;
inline constexpr uint32_t CLRBREAK = 9;

}  // namespace gsm
