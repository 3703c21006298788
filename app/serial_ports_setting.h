// GSM_SERIAL_PORTS, the map of COM numbers to tty paths that the library reads
// ("3=/dev/ttyUSB0;7=/dev/pts/4"). The library refuses the whole map for one entry it cannot read, and then
// lists no port; the program reads the variable only to say which entry that is.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kordan {

inline constexpr const char* kSerialPortsVariable = "GSM_SERIAL_PORTS";

// A line for the log box for each entry of the variable's text that the library cannot read, in order: one
// without "=", a number that is not one from 1 to 65535, an empty path, a number named before. Entries are
// separated by ";" and trimmed; empty ones are allowed.
std::vector<std::string> SerialPortsFaults(std::string_view text);

}  // namespace kordan
