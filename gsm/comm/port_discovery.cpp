/*
 * Builds two lists for the comm layer: the machine's COM ports, read from the serial-port registry
 * key and kept in port-number order, and device records found through the setup API.
 * EnumSetupDevices opens a device set, which a guard destroys on every exit, then walks it either
 * device by device or interface by interface. Each walk fills a TvqDevice from its properties, its
 * device registry key and its instance id, and appends it to the list under its Driver text. All
 * calls share one flag that LoadSetupApi sets once the setup API has been found.
 */
#include "gsm/comm/port_discovery.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>

#include "gsm/platform/exception.h"
#include "gsm/platform/format.h"
#include "gsm/platform/last_error.h"
#include "gsm/platform/str_utils.h"

namespace gsm {
namespace {

// Size of both the name buffer and the data buffer in ListComPorts.
constexpr uint32_t kPortKeyBufferSize = 260;
// Largest property GetDeviceProperty can return, its NUL included; a longer one gives "".
constexpr uint32_t kPropertyBufferSize = 512;
constexpr uint32_t kInstanceIdBufferSize = 256;
// Lengths that RegKeyPath cuts off a full key name: "\REGISTRY\MACHINE\SYSTEM\X" loses its first
// 18 characters and leaves "SYSTEM\X".
constexpr size_t kMachinePrefixLength = 18;  // "\REGISTRY\MACHINE\"
constexpr size_t kUserPrefixLength = 15;     // "\REGISTRY\USER\"
constexpr size_t kRootNamePosition = 9;      // where "\MACHINE\" or "\USER\" begins

// Once true it is never cleared, so later LoadSetupApi calls skip the check.
std::atomic<bool> setupApiBound{false};

// The class library's string to integer conversion, which raises for anything that is not a number.
int StrToInt(const std::string& text) {
  // "12" gives 12; "X" raises.
  const std::optional<int32_t> value = TryStrToInt(text);
  if (!value) throw Exception(Format("'%s' is not a valid integer value", {text}));
  return *value;
}

bool HasPortNamed(const TPortList& list, const std::string& name) {
  // Compares only the part before "=", letter case ignored, so "com3" finds "COM3=dev".
  return std::any_of(list.begin(), list.end(),
                     [&](const TPortEntry& entry) { return SameText(PortEntryName(entry), name); });
}

// Destroys the device set however EnumSetupDevices leaves, by return or by exception; copying is
// deleted so the set is destroyed exactly once.
class DeviceSetGuard {
 public:
  explicit DeviceSetGuard(HDEVINFO set) : set_(set) {}
  ~DeviceSetGuard() { SetupDiDestroyDeviceInfoList(set_); }
  DeviceSetGuard(const DeviceSetGuard&) = delete;
  DeviceSetGuard& operator=(const DeviceSetGuard&) = delete;

 private:
  HDEVINFO set_;
};

// Each property is "" when it cannot be read, so a device that lacks some still gets a record.
void ReadProperties(HDEVINFO set, SP_DEVINFO_DATA& info, TvqDevice& device) {
  device.Driver = GetDeviceProperty(set, info, SPDRP_DRIVER);
  device.Service = GetDeviceProperty(set, info, SPDRP_SERVICE);
  device.ObjectName = GetDeviceProperty(set, info, SPDRP_PHYSICAL_DEVICE_OBJECT_NAME);
  device.Description = GetDeviceProperty(set, info, SPDRP_DEVICEDESC);
  device.Manufacturer = GetDeviceProperty(set, info, SPDRP_MFG);
}

// Resolves the device's hardware key to its full path and reads SymbolicName and PortName by that
// path; the key is closed first because RegReadString opens its own. Without a key all three
// fields stay empty.
void ReadHardwareKey(HDEVINFO set, SP_DEVINFO_DATA& info, TvqDevice& device) {
  const HKEY key = SetupDiOpenDevRegKey(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
  if (key == static_cast<HKEY>(INVALID_HANDLE_VALUE)) return;
  HKEY root = 0;
  RegKeyPath(key, &root, device.RegKey);
  RegCloseDeviceKey(key);
  device.SymbolicName = RegReadString(HKEY_LOCAL_MACHINE, device.RegKey, "SymbolicName");
  device.PortName = RegReadString(HKEY_LOCAL_MACHINE, device.RegKey, "PortName");
}

void ReadInstance(HDEVINFO set, SP_DEVINFO_DATA& info, TvqDevice& device) {
  char id[kInstanceIdBufferSize];
  uint32_t required = 0;
  // required counts the terminating NUL, so the id is required - 1 characters; on failure DevInst
  // and Children stay unset as well.
  if (!SetupDiGetDeviceInstanceIdA(set, &info, id, sizeof id, &required) || required == 0) return;
  device.InstanceId.assign(id, required - 1);
  device.DevInst = info.DevInst;
  // The ids of the bus-related children, joined by ";".
  device.Children = DeviceIdList(device.InstanceId, ";", true);
}

// The device path of an interface, asked for its size first; "" when either call fails.
std::string InterfaceDevicePath(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& interface, SP_DEVINFO_DATA* info) {
  uint32_t required = 0;
  // The first call only asks for the size; its result is ignored and required alone decides.
  SetupDiGetDeviceInterfaceDetailA(set, &interface, nullptr, 0, &required, info);
  if (required == 0) return "";
  std::string path(required, '\0');
  if (!SetupDiGetDeviceInterfaceDetailA(set, &interface, path.data(), required, nullptr, info)) return "";
  // Drops the NUL and anything after it.
  path.resize(path.find('\0'));
  return path;
}

void AddRecord(TSetupList& list, std::unique_ptr<TvqDevice> device) {
  // The entry's text is copied from Driver before the device is moved into the list.
  std::string text = device->Driver;
  list.push_back(TSetupEntry{std::move(text), std::move(device)});
}

void EnumByDeviceInfo(HDEVINFO set, const GUID* guid, bool interfaces, TSetupList& list) {
  SP_DEVINFO_DATA info;
  // Walks indices from 0 until enumeration fails. With Interfaces, the device's first interface of
  // guid replaces the SymbolicName read from the registry, unless its path comes back empty.
  for (uint32_t index = 0; SetupDiEnumDeviceInfo(set, index, &info); ++index) {
    auto device = std::make_unique<TvqDevice>();
    ReadProperties(set, info, *device);
    ReadHardwareKey(set, info, *device);
    ReadInstance(set, info, *device);
    SP_DEVICE_INTERFACE_DATA interface;
    if (interfaces && SetupDiEnumDeviceInterfaces(set, &info, guid, 0, &interface)) {
      std::string path = InterfaceDevicePath(set, interface, nullptr);
      if (!path.empty()) device->SymbolicName = std::move(path);
    }
    AddRecord(list, std::move(device));
  }
}

void EnumByInterface(HDEVINFO set, const GUID* guid, TSetupList& list) {
  SP_DEVICE_INTERFACE_DATA interface;
  // Walks every interface of guid in the set without a device filter. The size call must fail with
  // ENOBUFS and report a size; an interface that does not, or whose detail read then fails, gets
  // no record. Only the properties and SymbolicName are filled: no registry key or instance id.
  for (uint32_t index = 0; SetupDiEnumDeviceInterfaces(set, nullptr, guid, index, &interface); ++index) {
    SP_DEVINFO_DATA info;
    uint32_t required = 0;
    const bool sized = !SetupDiGetDeviceInterfaceDetailA(set, &interface, nullptr, 0, &required, &info) &&
                       required > 0 && GetLastError() == ENOBUFS;
    if (!sized) continue;
    std::string path(required, '\0');
    if (!SetupDiGetDeviceInterfaceDetailA(set, &interface, path.data(), required, nullptr, &info)) continue;
    auto device = std::make_unique<TvqDevice>();
    ReadProperties(set, info, *device);
    device->SymbolicName = path.substr(0, path.find('\0'));
    AddRecord(list, std::move(device));
  }
}

}  // namespace

std::string PortEntryName(const TPortEntry& entry) {
  // "COM3=dev" gives "COM3"; with no "=" find returns npos and the whole text comes back.
  return entry.Text.substr(0, entry.Text.find('='));
}

std::string PortEntryValue(const TPortEntry& entry) {
  const size_t equals = entry.Text.find('=');
  // No "=" gives "", so "COM3" has an empty value.
  return equals == std::string::npos ? std::string() : entry.Text.substr(equals + 1);
}

std::string PortListValue(const TPortList& list, const std::string& name) {
  for (const TPortEntry& entry : list) {
    // Entries without "=" are skipped, so a list of bare names always gives "".
    if (entry.Text.find('=') != std::string::npos && SameText(PortEntryName(entry), name)) {
      return PortEntryValue(entry);
    }
  }
  return "";
}

void ListComPorts(TPortList& List, bool WithDeviceNames) {
  // Cleared first, so a missing key leaves an empty list rather than the previous one.
  List.clear();
  HKEY key = 0;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSerialCommKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return;
  const RegKeyCloser closer(key);
  char name[kPortKeyBufferSize];
  uint8_t data[kPortKeyBufferSize];
  // Walks the value indices until a call does not return ERROR_SUCCESS; each value's data is the
  // port name and its value name the kernel device name.
  for (uint32_t index = 0;; ++index) {
    uint32_t nameLength = kPortKeyBufferSize;
    uint32_t dataSize = kPortKeyBufferSize;
    uint32_t type = 0;
    if (RegEnumValueA(key, index, name, &nameLength, nullptr, &type, data, &dataSize) != ERROR_SUCCESS) break;
    const std::string raw(reinterpret_cast<const char*>(data), dataSize);
    // Cut at the first NUL, since the data size counts the terminator.
    const std::string port = UpperCase(raw.substr(0, raw.find('\0')));
    // Names not starting with "COM" and repeated ports are skipped; the repeat check uses only the
    // part before "=".
    if (port.rfind("COM", 0) != 0 || HasPortNamed(List, port)) continue;
    // "COM12" gives 12, the key that keeps the list in order.
    const int number = StrToInt(port.substr(3));
    AddSortedPort(WithDeviceNames ? port + "=" + std::string(name, nameLength) : port, number, List);
  }
}

void AddSortedPort(const std::string& Entry, int Number, TPortList& List) {
  const bool listed = std::any_of(List.begin(), List.end(),
                                  [&](const TPortEntry& entry) { return SameText(entry.Text, Entry); });
  if (listed) return;
  // A number above the last one is appended. Otherwise the entry goes before the first larger
  // number, and when none is larger (the number equals the last) nothing is added. With numbers 1,
  // 4: adding 3 gives 1, 3, 4; adding 4 changes nothing.
  if (List.empty() || List.back().Number < Number) {
    List.push_back({Entry, Number});
    return;
  }
  const auto larger =
      std::find_if(List.begin(), List.end(), [&](const TPortEntry& entry) { return entry.Number > Number; });
  if (larger != List.end()) List.insert(larger, {Entry, Number});
}

void EnumSetupDevices(const GUID* Guid, bool Present, bool ByDeviceInfo, bool Interfaces, TSetupList& List) {
  if (!LoadSetupApi()) return;
  // DIGCF_PRESENT keeps only attached devices, DIGCF_DEVICEINTERFACE makes Guid an interface
  // class, and a null Guid asks for all classes.
  uint32_t flags = 0;
  if (Present) flags |= DIGCF_PRESENT;
  if (Interfaces) flags |= DIGCF_DEVICEINTERFACE;
  if (Guid == nullptr) flags |= DIGCF_ALLCLASSES;
  const HDEVINFO set = SetupDiGetClassDevsA(Guid, nullptr, 0, flags);
  if (set == INVALID_HANDLE_VALUE) return;
  const DeviceSetGuard guard(set);
  if (ByDeviceInfo) {
    EnumByDeviceInfo(set, Guid, Interfaces, List);
  } else {
    EnumByInterface(set, Guid, List);
  }
}

std::string GetDeviceProperty(HDEVINFO DevInfo, SP_DEVINFO_DATA& DeviceInfoData, uint32_t Property) {
  uint8_t buffer[kPropertyBufferSize];
  uint32_t required = 0;
  // One read into a fixed buffer; required counts the NUL, so required - 1 bytes are kept.
  if (!SetupDiGetDeviceRegistryPropertyA(DevInfo, &DeviceInfoData, Property, nullptr, buffer, sizeof buffer,
                                         &required) ||
      required == 0) {
    return "";
  }
  return std::string(reinterpret_cast<const char*>(buffer), required - 1);
}

void RegKeyPath(HKEY Key, HKEY* Root, std::string& Path) {
  // Both outputs are reset first, so every early return leaves Path empty and Root 0.
  Path.clear();
  if (Root != nullptr) *Root = 0;
  if (Key == 0 || Key == static_cast<HKEY>(INVALID_HANDLE_VALUE)) return;
  std::string name;
  if (!QueryDeviceKeyName(Key, name) || name.empty()) return;
  // A root is looked for only when the caller asks for one and the name reaches past its
  // "\REGISTRY" part; otherwise the whole name is the path.
  const bool rooted = name.size() > kRootNamePosition;
  if (Root == nullptr || !rooted) {
    Path = name;
  } else if (name.compare(kRootNamePosition, 9, "\\MACHINE\\") == 0) {
    *Root = HKEY_LOCAL_MACHINE;
    Path = name.substr(std::min(kMachinePrefixLength, name.size()));
  } else if (name.compare(kRootNamePosition, 6, "\\USER\\") == 0) {
    // Behind the root comes the user's own key, which the path does not keep.
    *Root = HKEY_CURRENT_USER;
    // "\REGISTRY\USER\U\Software\X" gives HKEY_CURRENT_USER and "Software\X"; with no slash after
    // the user's key the path is "".
    const std::string rest = name.substr(std::min(kUserPrefixLength, name.size()));
    const size_t slash = rest.find('\\');
    Path = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
  } else {
    // Under neither root: a sysfs name, kept whole with Root 0.
    Path = name;
  }
}

std::string RegReadString(HKEY /*Root*/, const std::string& SubKey, const std::string& ValueName) {
  // A device key's name is a whole sysfs path: the root adds nothing to it.
  HKEY key = 0;
  if (RegOpenDeviceKeyA(SubKey.c_str(), &key) != ERROR_SUCCESS) return "";
  const RegKeyCloser closer(key, RegCloseDeviceKey);
  uint32_t type = 0;
  uint32_t size = 0;
  // Size first, then a read into size + 1 bytes, so a value without its own terminator still fits.
  if (RegQueryDeviceValueA(key, ValueName.c_str(), &type, nullptr, &size) != ERROR_SUCCESS) return "";
  std::string buffer(size + 1, ' ');
  uint32_t got = size + 1;
  if (RegQueryDeviceValueA(key, ValueName.c_str(), &type, reinterpret_cast<uint8_t*>(buffer.data()), &got) !=
      ERROR_SUCCESS) {
    return "";
  }
  // Text stops at its first NUL; other types keep every byte the read reported.
  if (type == REG_SZ) return buffer.substr(0, buffer.find('\0'));
  return buffer.substr(0, got);
}

std::string DeviceIdList(const std::string& Id, const std::string& Separator, bool BusRelations) {
  const uint32_t filter =
      BusRelations ? CM_GETIDLIST_FILTER_BUSRELATIONS : CM_GETIDLIST_FILTER_REMOVALRELATIONS;
  uint32_t length = 0;
  // The size counts the list's final NUL; a failure or zero length gives "".
  if (CM_Get_Device_ID_List_SizeA(&length, Id.c_str(), filter) != CR_SUCCESS || length == 0) return "";
  std::string buffer(length, '\0');
  if (CM_Get_Device_ID_ListA(Id.c_str(), buffer.data(), length, filter) != CR_SUCCESS) return "";
  return MultiSzToText(buffer.data(), length, Separator);
}

std::string MultiSzToText(const char* Buffer, uint32_t Length, const std::string& Separator) {
  std::string text;
  // Fewer than two characters cannot hold a list, so "".
  if (Buffer == nullptr || Length < 2) return text;
  // "a\0b\0\0" with Length 5 copies "a", adds Separator at 1, copies "b" and stops at 3, giving
  // "a;b".
  for (uint32_t i = 0; i + 1 < Length; ++i) {
    if (Buffer[i] != '\0') {
      text.push_back(Buffer[i]);
    } else if (i == Length - 2) {
      break;
    } else {
      text += Separator;
    }
  }
  return text;
}

bool LoadSetupApi() {
  if (setupApiBound.load()) return true;
  if (!SetupApiAvailable()) return false;
  setupApiBound.store(true);
  return true;
}

}  // namespace gsm
