#pragma once

#include <termios.h>

#include <cstdint>

#include "gsm/platform/comm_types.h"

namespace gsm {

// What SetCommState hands the tty driver for a DCB.
struct TermiosSettings {
  int Error = 0;                // an errno value when a field is refused; then nothing else is meaningful
  termios Tio{};                // raw mode with the DCB's framing, handshake and Xon/Xoff characters
  uint32_t ArbitrarySpeed = 0;  // the speed, when it lies outside the Bnnn set and needs termios2
  int DtrLine = -1;             // 1 raise, 0 drop, -1 leave DTR alone
  int RtsLine = -1;             // the same for RTS
};

// Maps a DCB onto the current termios. What termios has no place for (Xon/Xoff limits, DSR sensitivity,
// the error, EOF and event characters, RS485 toggling) stays in the record and is not applied.
TermiosSettings DcbToTermios(const DCB& dcb, const termios& current);

// The DCB that describes a line as the driver has it now; arbitrarySpeed is the termios2 speed when the
// line runs at one.
DCB TermiosToDcb(const termios& tio, uint32_t arbitrarySpeed);

}  // namespace gsm
