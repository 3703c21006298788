#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gsm/comm/device.h"
#include "gsm/platform/registry.h"
#include "gsm/platform/setup_api.h"

namespace gsm {

// One entry of the port list: "COM3", or "COM3=" followed by the kernel's device name, with its number.
struct TPortEntry {
  std::string Text;
  int Number = 0;
};
// Ascending by number.
using TPortList = std::vector<TPortEntry>;

// The entry's text before its first "=" (all of it when it has none), and after it.
std::string PortEntryName(const TPortEntry& entry);
std::string PortEntryValue(const TPortEntry& entry);
// The value of the first entry with that name, letter case ignored; "" when there is none.
std::string PortListValue(const TPortList& list, const std::string& name);

// One record that EnumSetupDevices found, listed under its Driver text; the list owns the record.
struct TSetupEntry {
  std::string Text;
  std::unique_ptr<TvqDevice> Device;
};
using TSetupList = std::vector<TSetupEntry>;

// The machine's COM ports from the port key, ascending by number; with device names each entry is
// "COMn=" and the kernel's device name. A missing key gives an empty list; a "COM" name whose rest is no
// number raises.
void ListComPorts(TPortList& List, bool WithDeviceNames);

// Adds Entry unless the list has it already (letter case ignored), in number order; an entry whose number
// equals the last entry's is not added.
void AddSortedPort(const std::string& Entry, int Number, TPortList& List);

// Appends a record for every device of the class (or, with Interfaces, interface class) Guid; nothing when
// the device information cannot be read.
void EnumSetupDevices(const GUID* Guid, bool Present, bool ByDeviceInfo, bool Interfaces, TSetupList& List);

// A text property of a device; "" when it cannot be read or is longer than 511 bytes.
std::string GetDeviceProperty(HDEVINFO DevInfo, SP_DEVINFO_DATA& DeviceInfoData, uint32_t Property);

// The full name of an open device key and, when asked, its root; a name that lies under no registry root
// (a sysfs directory) gives root 0 and stays whole.
void RegKeyPath(HKEY Key, HKEY* Root, std::string& Path);

// A value of the device key at SubKey: a text up to its terminating NUL, other types with all their bytes;
// "" when it cannot be read.
std::string RegReadString(HKEY Root, const std::string& SubKey, const std::string& ValueName);

// The ids of the devices related to the one with Id, joined by Separator.
std::string DeviceIdList(const std::string& Id, const std::string& Separator, bool BusRelations);

// A list of NUL-ended texts in Length characters (the last one the list's own NUL), joined by Separator.
std::string MultiSzToText(const char* Buffer, uint32_t Length, const std::string& Separator);

// True when the device information can be read; a failure is tried again by the next call.
bool LoadSetupApi();

}  // namespace gsm
