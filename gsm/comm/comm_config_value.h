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
// Whether a decoded value describes a port and line the component can take: a port number, the DCB's own
// length, a speed, 4 to 8 data bits, a known parity and stop-bit code.
bool CommConfigValueInRange(const TCommConfigValue& value);

}  // namespace gsm
