#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace gsm {

// COM number to tty path: the one answer to "which ports exist", read anew by every open and every scan
// because ports come and go.
using ComPortMap = std::map<uint32_t, std::string>;

// The environment variable that, when set, is the whole map: "3=/dev/serial/by-id/usb-...;7=/dev/pts/4".
inline constexpr const char* kSerialPortsVariable = "GSM_SERIAL_PORTS";

// The map from GSM_SERIAL_PORTS when it is set (listed paths that are no character device are left out,
// an unplugged modem), else discovered from sysfs. nullopt when the variable cannot be parsed.
std::optional<ComPortMap> ReadComPortMap();

// Parses the variable's text without looking at the paths; nullopt for anything malformed (a number
// outside 1..65535, a repeated number, an empty path).
std::optional<ComPortMap> ParseComPortList(std::string_view text);

// ttyS<k> with a real UART behind it (its `type` is not 0) is COM<k+1>; every other tty with a `device`
// link takes the lowest free numbers in natural order of the kernel names.
ComPortMap DiscoverComPorts(const std::string& sysfsRoot);

// The device that drives the tty whose sysfs directory is given, past serial-core's own port and controller
// devices; empty when there is none (a console, a pseudo-terminal).
std::string TtyDevicePath(const std::string& ttyDir);

// The sysfs root discovery reads ("/sys"); tests point it at a tree of their own.
std::string SysfsRoot();
void SetSysfsRoot(std::string root);

// Orders kernel names with their digit runs compared as numbers: ttyUSB2 before ttyUSB10.
bool NaturalLess(std::string_view a, std::string_view b);

}  // namespace gsm
