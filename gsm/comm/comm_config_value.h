#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "gsm/platform/comm_types.h"

namespace gsm {

// The serial port's stored settings: the port number's low byte, the DCB and the time-outs, 49 bytes
// little-endian without padding, as earlier versions of the component wrote them.
struct TCommConfigValue {
  uint8_t Port = 0;
  DCB Dcb;
  COMMTIMEOUTS Timeouts;
};

inline constexpr size_t kCommConfigValueSize = 49;

std::string EncodeCommConfigValue(const TCommConfigValue& value);
// bytes must hold exactly kCommConfigValueSize bytes.
TCommConfigValue DecodeCommConfigValue(std::string_view bytes);
// Whether a decoded value is one the component could have saved: the DCB's own length, 4 to 8 data bits, a
// known parity and stop-bit code. Any port byte and any speed are: the port number's low byte of port 256
// is 0, and a speed of 0 is the component's until a valid one is set.
bool CommConfigValueInRange(const TCommConfigValue& value);

}  // namespace gsm
