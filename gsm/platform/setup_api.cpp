/*
 * Answers the Windows device-setup, config-manager and device-key calls by reading the sysfs tree.
 * SetupDiGetClassDevsA takes a snapshot of the serial ttys under class/tty, sorted by name, and
 * registers it in the handle table as a DeviceInfoSet. The enumeration and query calls look that
 * set up by its handle and use the records' Reserved field as an index into the snapshot.
 * Properties, instance ids and interface paths are read from the device's sysfs directories on
 * each call. Device keys are DeviceKey handles over a sysfs directory that InsideSysfs has
 * checked. A set has to be destroyed with SetupDiDestroyDeviceInfoList, and a key has to be closed
 * with RegCloseDeviceKey.
 */
#include "gsm/platform/setup_api.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "gsm/platform/com_port_map.h"
#include "gsm/platform/last_error.h"

namespace gsm {
namespace {

namespace fs = std::filesystem;

// The one value name that RegQueryDeviceValueA answers from the COM port map rather than from an
// attribute file.
constexpr const char* kPortNameValue = "PortName";

// One serial tty of a set, with the sysfs directories its properties are read from.
struct SetupDevice {
  // The entry's name under class/tty, such as ttyUSB0. It is used for the /dev node, for sorting
  // and for the port map lookup.
  std::string TtyName;
  std::string TtyDir;     // the tty's own directory: its hardware key
  std::string DeviceDir;  // the device that drives it
  // Set from DeviceNumber. It stays 0 when the tty's dev attribute holds no colon.
  uint32_t DevInst = 0;
};

// The set's Root is kept from creation, so every later call on the set derives its paths from the
// same tree. Devices is const, so the positions handed out as Reserved stay valid for as long as
// the set lives.
class DeviceInfoSet : public HandleObject {
 public:
  DeviceInfoSet(std::string root, std::vector<SetupDevice> devices)
      : Root(std::move(root)), Devices(std::move(devices)) {}
  const std::string Root;
  const std::vector<SetupDevice> Devices;
};

// Path is the canonical directory that InsideSysfs accepted when the key was opened.
class DeviceKey : public HandleObject {
 public:
  explicit DeviceKey(std::string path) : Path(std::move(path)) {}
  const std::string Path;
};

// Key paths and device ids come from callers: they are taken only when they name a folder inside the sysfs
// tree once every link and ".." is resolved, so no caller's text reaches another file of the machine.
std::optional<fs::path> InsideSysfs(const fs::path& path) {
  std::error_code ec;
  const fs::path root = fs::canonical(SysfsRoot(), ec);
  if (ec) return std::nullopt;
  fs::path resolved = fs::canonical(path, ec);
  if (ec || !fs::is_directory(resolved, ec)) return std::nullopt;
  // The paths are compared component by component, so the root must be a whole-component prefix of
  // the path. For example, with root /sys, the path /sys/devices/x passes, but /sysfoo fails
  // because "sysfoo" is not "sys". The root itself also passes.
  const auto [rootLeft, pathLeft] = std::mismatch(root.begin(), root.end(), resolved.begin(), resolved.end());
  if (rootLeft != root.end()) return std::nullopt;
  return resolved;
}

// An attribute file up to its first line end, as sysfs writes one value per file.
std::optional<std::string> ReadAttribute(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  // getline drops the line end. An empty file gives nullopt, while a file holding only a line end
  // gives "".
  if (!in || !std::getline(in, line)) return std::nullopt;
  return line;
}

std::string AttributeOrEmpty(const fs::path& file) {
  // Callers cannot tell a missing attribute from an empty one.
  return ReadAttribute(file).value_or("");
}

// Gives the last component of the link's target. For example, driver ->
// ../../bus/usb-serial/drivers/option1 gives "option1". The result is "" when the path is not a
// readable link.
std::string LinkName(const fs::path& link) {
  std::error_code ec;
  const fs::path target = fs::read_symlink(link, ec);
  return ec ? std::string() : target.filename().string();
}

// The tty's device number as the kernel keeps it inside: major << 20 | minor.
uint32_t DeviceNumber(const fs::path& ttyDir) {
  const std::string dev = AttributeOrEmpty(ttyDir / "dev");
  const size_t colon = dev.find(':');
  if (colon == std::string::npos) return 0;
  const auto major = static_cast<uint32_t>(std::strtoul(dev.substr(0, colon).c_str(), nullptr, 10));
  const auto minor = static_cast<uint32_t>(std::strtoul(dev.substr(colon + 1).c_str(), nullptr, 10));
  // For example, dev "188:0" gives 188 << 20 = 197132288, and "4:64" gives 4194368. strtoul stops
  // at the first non-digit, so a trailing line end does no harm.
  return major << 20 | (minor & 0xFFFFF);
}

// A UART that serial-core knows but found no chip for (type 0) is a port without hardware.
bool Present(const std::string& ttyName, const fs::path& ttyDir) {
  // Only ttyS names are checked against the type attribute. Every other tty counts as present, and
  // a ttyS with no type attribute counts as absent.
  if (ttyName.rfind("ttyS", 0) != 0) return true;
  const std::string type = AttributeOrEmpty(ttyDir / "type");
  return !type.empty() && std::strtol(type.c_str(), nullptr, 10) != 0;
}

std::vector<SetupDevice> SerialDevices(const std::string& root, bool presentOnly) {
  std::vector<SetupDevice> devices;
  std::error_code ec;
  // If class/tty cannot be listed, the iterator is at its end from the start, so the set comes out
  // empty.
  for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(root) / "class" / "tty", ec)) {
    const std::string name = entry.path().filename().string();
    const std::string deviceDir = TtyDevicePath(entry.path().string());
    // Entries for which TtyDevicePath gives "" are skipped, since the set holds only ttys that
    // some device drives.
    if (deviceDir.empty() || (presentOnly && !Present(name, entry.path()))) continue;
    std::error_code canonicalError;
    // Resolves the class link into the tty's directory under devices, which becomes its hardware
    // key.
    const fs::path ttyDir = fs::canonical(entry.path(), canonicalError);
    if (canonicalError) continue;
    devices.push_back({name, ttyDir.string(), deviceDir, DeviceNumber(ttyDir)});
  }
  // This order fixes the positions that SetupDiEnumDeviceInfo hands out as indices.
  std::sort(devices.begin(), devices.end(),
            [](const SetupDevice& a, const SetupDevice& b) { return NaturalLess(a.TtyName, b.TtyName); });
  return devices;
}

bool IsSerialSet(const GUID* guid, uint32_t flags) {
  // A null guid gets here only with DIGCF_ALLCLASSES, and then the serial ttys are the whole set.
  // Otherwise the guid is compared with the COM-port interface or the ports class, depending on
  // DIGCF_DEVICEINTERFACE.
  if (guid == nullptr) return true;
  return (flags & DIGCF_DEVICEINTERFACE) != 0 ? *guid == GUID_DEVINTERFACE_COMPORT
                                              : *guid == GUID_DEVCLASS_PORTS;
}

std::shared_ptr<DeviceInfoSet> OpenSet(HDEVINFO set) {
  // Null both for an unknown handle and for a handle of another kind, which makes both cases
  // EBADF.
  std::shared_ptr<DeviceInfoSet> open = LookupHandleAs<DeviceInfoSet>(set);
  if (!open) SetLastError(EBADF);
  return open;
}

// The index is a record's Reserved field. Past the end of the snapshot, the last error is set to
// EINVAL.
const SetupDevice* DeviceOf(const DeviceInfoSet& set, uintptr_t index) {
  if (index >= set.Devices.size()) {
    SetLastError(EINVAL);
    return nullptr;
  }
  return &set.Devices[index];
}

// The USB device above a tty's device, where there is one: the first parent with a vendor id.
struct UsbPlace {
  fs::path Device;
  fs::path Interface;  // the directory right below Device on the way to the tty's device
};

std::optional<UsbPlace> FindUsb(const std::string& root, const std::string& deviceDir) {
  const fs::path top = fs::path(root) / "devices";
  fs::path below;
  // Walks up from the device until it reaches root/devices or the filesystem root, and remembers
  // the previous directory. For example, .../1-1/1-1:1.2/ttyUSB0 gives Device 1-1 and Interface
  // 1-1:1.2. When the device directory itself has idVendor, Interface is empty.
  for (fs::path dir = deviceDir; !dir.empty() && dir != top && dir != dir.root_path();
       dir = dir.parent_path()) {
    std::error_code ec;
    if (fs::exists(dir / "idVendor", ec)) return UsbPlace{dir, below};
    below = dir;
  }
  return std::nullopt;
}

// An id text as udev puts it into a link name: blanks at the ends dropped, runs of blanks inside and
// every character a name should not carry become "_".
std::string UdevIdText(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  std::string result;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (std::isspace(c)) {
      // Only the first blank of a run adds "_". For example, "  Acme  Modem/X " becomes
      // "Acme_Modem_X".
      if (i == 0 || !std::isspace(static_cast<unsigned char>(text[i - 1]))) result.push_back('_');
    } else if (std::isalnum(c) || std::strchr("#+-.:=@_", c) != nullptr) {
      result.push_back(static_cast<char>(c));
    } else {
      result.push_back('_');
    }
  }
  return result;
}

// The path of the device's COM-port interface: udev's by-id link for a USB port, else the tty's node.
std::string InterfacePath(const std::string& root, const SetupDevice& device) {
  const std::optional<UsbPlace> usb = FindUsb(root, device.DeviceDir);
  if (!usb) return "/dev/" + device.TtyName;
  // When a descriptor string is missing, the raw id attribute is used, without being passed
  // through UdevIdText.
  auto idText = [&](const char* attribute, const char* fallback) {
    const std::string text = UdevIdText(AttributeOrEmpty(usb->Device / attribute));
    return text.empty() ? AttributeOrEmpty(usb->Device / fallback) : text;
  };
  // For example, manufacturer "Acme", product "LTE Modem", serial "123" and bInterfaceNumber "02"
  // give /dev/serial/by-id/usb-Acme_LTE_Modem_123-if02. A "-port" part follows when the device has
  // port_number.
  std::string serial = idText("manufacturer", "idVendor") + "_" + idText("product", "idProduct");
  const std::string serialNumber = UdevIdText(AttributeOrEmpty(usb->Device / "serial"));
  if (!serialNumber.empty()) serial += "_" + serialNumber;
  std::string path = "/dev/serial/by-id/usb-" + serial;
  const std::string interfaceNumber = AttributeOrEmpty(usb->Interface / "bInterfaceNumber");
  if (!interfaceNumber.empty()) path += "-if" + interfaceNumber;
  const std::string port = AttributeOrEmpty(fs::path(device.DeviceDir) / "port_number");
  if (!port.empty()) path += "-port" + port;
  return path;
}

std::string PropertyText(const std::string& root, const SetupDevice& device, uint32_t property) {
  const fs::path deviceDir = device.DeviceDir;
  // Each property comes out "" when its source is missing, and the caller turns that into ENOENT.
  // The USB strings are returned raw, not in udev's form.
  switch (property) {
    case SPDRP_DEVICEDESC:
    case SPDRP_MFG: {
      const std::optional<UsbPlace> usb = FindUsb(root, device.DeviceDir);
      if (!usb) return "";
      return AttributeOrEmpty(usb->Device / (property == SPDRP_MFG ? "manufacturer" : "product"));
    }
    case SPDRP_SERVICE: {
      std::error_code ec;
      const fs::path driver = fs::canonical(deviceDir / "driver", ec);
      if (ec) return "";
      const std::string module = LinkName(driver / "module");
      return module.empty() ? driver.filename().string() : module;
    }
    case SPDRP_DRIVER:
      return LinkName(deviceDir / "driver");
    case SPDRP_PHYSICAL_DEVICE_OBJECT_NAME:
      return "/dev/" + device.TtyName;
    default:
      return "";
  }
}

// Copies text and its NUL when it fits; the required size is stored either way.
bool CopyText(const std::string& text, char* buffer, uint32_t size, uint32_t* required) {
  // The count includes the NUL, so "abc" needs 4. The count is stored before the size check, so a
  // caller can size its buffer and call again. A null buffer counts as too small.
  const auto needed = static_cast<uint32_t>(text.size() + 1);
  if (required != nullptr) *required = needed;
  if (buffer == nullptr || size < needed) return FailWith(ENOBUFS);
  std::memcpy(buffer, text.c_str(), needed);
  return true;
}

std::string InstanceIdOf(const std::string& root, const SetupDevice& device) {
  std::error_code ec;
  const fs::path top = fs::canonical(root, ec);
  if (ec) return "";
  // The root is canonicalized so that it has the same form as the resolved device directory. For
  // example, root /sys and /sys/devices/pci0000:00/x give "/devices/pci0000:00/x".
  return "/" + fs::path(device.DeviceDir).lexically_relative(top).string();
}

// The devices right below dir: directories with a uevent file, looked for through the plain directories
// between (a tty's "tty" folder); links lead elsewhere and are not followed.
void ChildDevices(const fs::path& dir, const fs::path& root, std::vector<std::string>& ids) {
  std::vector<fs::path> subdirs;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec)) {
    // Links are skipped, so the walk only moves down the tree and cannot loop. Errors leave an
    // entry out rather than ending the walk.
    if (entry.is_symlink(ec) || !entry.is_directory(ec)) continue;
    subdirs.push_back(entry.path());
  }
  // Sorting the subdirectories makes the order of the returned ids fixed across calls.
  std::sort(subdirs.begin(), subdirs.end(), [](const fs::path& a, const fs::path& b) {
    return NaturalLess(a.filename().string(), b.filename().string());
  });
  for (const fs::path& sub : subdirs) {
    if (fs::exists(sub / "uevent", ec)) {
      // The id has the same form as InstanceIdOf, so it can be passed back in as an id.
      ids.push_back("/" + sub.lexically_relative(root).string());
    } else {
      ChildDevices(sub, root, ids);
    }
  }
}

std::optional<std::string> ChildIdList(const char* id) {
  if (id == nullptr || id[0] != '/') return std::nullopt;
  std::error_code ec;
  const fs::path root = fs::canonical(SysfsRoot(), ec);
  if (ec) return std::nullopt;
  // relative_path drops the id's leading "/", so it is joined below the root rather than replacing
  // it. InsideSysfs then rejects any id that ".." or a link leads out of the tree.
  const std::optional<fs::path> dir = InsideSysfs(root / fs::path(id).relative_path());
  if (!dir) return std::nullopt;
  std::vector<std::string> ids;
  ChildDevices(*dir, root, ids);
  std::string list;
  for (const std::string& child : ids) {
    list += child;
    list.push_back('\0');
  }
  // This is the list's final NUL. A device with no children gives just this one NUL, a length of
  // 1.
  list.push_back('\0');
  return list;
}

// The COM name the port map gives the tty; "" when the map does not list it.
std::string PortNameOf(const std::string& ttyName) {
  const std::optional<ComPortMap> map = ReadComPortMap();
  if (!map) return "";
  const std::string node = "/dev/" + ttyName;
  for (const auto& [number, path] : *map) {
    char resolved[PATH_MAX];
    // realpath resolves a mapped link, such as a by-id link, so that it can be compared with the
    // tty's node. The first matching map entry wins.
    const bool same = path == node || (::realpath(path.c_str(), resolved) != nullptr && node == resolved);
    if (same) return "COM" + std::to_string(number);
  }
  return "";
}

}  // namespace

bool SetupApiAvailable() {
  std::error_code ec;
  // The check looks only for the tty class directory. Other parts of sysfs may still be
  // unreadable.
  return fs::is_directory(fs::path(SysfsRoot()) / "class" / "tty", ec);
}

HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, const char* /*enumerator*/, uintptr_t /*parent*/,
                              uint32_t flags) {
  // Without a guid, only an all-classes request has a meaning.
  if (classGuid == nullptr && (flags & DIGCF_ALLCLASSES) == 0) {
    SetLastError(EINVAL);
    return INVALID_HANDLE_VALUE;
  }
  const std::string root = SysfsRoot();
  if (!SetupApiAvailable()) {
    SetLastError(ENOENT);
    return INVALID_HANDLE_VALUE;
  }
  std::vector<SetupDevice> devices;
  // A class or interface other than the serial one gives a valid but empty set rather than a
  // failure. The enumerator and parent arguments play no part.
  if (IsSerialSet(classGuid, flags)) devices = SerialDevices(root, (flags & DIGCF_PRESENT) != 0);
  return RegisterHandle(std::make_shared<DeviceInfoSet>(root, std::move(devices)));
}

bool SetupDiDestroyDeviceInfoList(HDEVINFO set) {
  // The handle is checked first so that CloseHandle only ever closes a device-info set here.
  if (!OpenSet(set)) return false;
  return CloseHandle(set);
}

bool SetupDiEnumDeviceInfo(HDEVINFO set, uint32_t index, SP_DEVINFO_DATA* device) {
  const std::shared_ptr<DeviceInfoSet> open = OpenSet(set);
  if (!open) return false;
  if (device == nullptr) return FailWith(EINVAL);
  // Callers step the index up from 0 until this ENOENT.
  if (index >= open->Devices.size()) return FailWith(ENOENT);
  device->ClassGuid = GUID_DEVCLASS_PORTS;
  device->DevInst = open->Devices[index].DevInst;
  // The later calls take the position back from Reserved through DeviceOf.
  device->Reserved = index;
  return true;
}

bool SetupDiGetDeviceRegistryPropertyA(HDEVINFO set, SP_DEVINFO_DATA* device, uint32_t property,
                                       uint32_t* type, uint8_t* buffer, uint32_t size, uint32_t* required) {
  const std::shared_ptr<DeviceInfoSet> open = OpenSet(set);
  if (!open) return false;
  if (device == nullptr) return FailWith(EINVAL);
  const SetupDevice* found = DeviceOf(*open, device->Reserved);
  if (found == nullptr) return false;
  const std::string text = PropertyText(open->Root, *found, property);
  // An empty attribute is reported the same as a missing one.
  if (text.empty()) return FailWith(ENOENT);
  // The type is set before the buffer check, so it is known even when ENOBUFS follows.
  if (type != nullptr) *type = REG_SZ;
  return CopyText(text, reinterpret_cast<char*>(buffer), size, required);
}

bool SetupDiGetDeviceInstanceIdA(HDEVINFO set, SP_DEVINFO_DATA* device, char* buffer, uint32_t size,
                                 uint32_t* required) {
  const std::shared_ptr<DeviceInfoSet> open = OpenSet(set);
  if (!open) return false;
  if (device == nullptr) return FailWith(EINVAL);
  const SetupDevice* found = DeviceOf(*open, device->Reserved);
  if (found == nullptr) return false;
  return CopyText(InstanceIdOf(open->Root, *found), buffer, size, required);
}

// The scope, profile, key type and access arguments are ignored. The key is opened through
// RegOpenDeviceKeyA, so the same sysfs check applies, and every failure there becomes ENOENT.
HKEY SetupDiOpenDevRegKey(HDEVINFO set, SP_DEVINFO_DATA* device, uint32_t /*scope*/, uint32_t /*profile*/,
                          uint32_t /*keyType*/, REGSAM /*access*/) {
  const auto invalid = static_cast<HKEY>(INVALID_HANDLE_VALUE);
  const std::shared_ptr<DeviceInfoSet> open = OpenSet(set);
  if (!open) return invalid;
  if (device == nullptr) {
    SetLastError(EINVAL);
    return invalid;
  }
  const SetupDevice* found = DeviceOf(*open, device->Reserved);
  if (found == nullptr) return invalid;
  HKEY key = 0;
  const int32_t result = RegOpenDeviceKeyA(found->TtyDir.c_str(), &key);
  if (result != ERROR_SUCCESS) {
    SetLastError(ENOENT);
    return invalid;
  }
  return key;
}

bool SetupDiEnumDeviceInterfaces(HDEVINFO set, SP_DEVINFO_DATA* device, const GUID* interfaceGuid,
                                 uint32_t memberIndex, SP_DEVICE_INTERFACE_DATA* interface) {
  const std::shared_ptr<DeviceInfoSet> open = OpenSet(set);
  if (!open) return false;
  if (interfaceGuid == nullptr || interface == nullptr) return FailWith(EINVAL);
  // Every serial tty has exactly the one COM-port interface.
  if (*interfaceGuid != GUID_DEVINTERFACE_COMPORT) return FailWith(ENOENT);
  // Without a device, memberIndex is a position in the whole set, so 3 names the set's fourth tty.
  // With a device, only member 0 exists, and it is that device's position.
  uintptr_t index = memberIndex;
  if (device != nullptr) {
    if (memberIndex != 0) return FailWith(ENOENT);
    index = device->Reserved;
  }
  if (index >= open->Devices.size()) return FailWith(ENOENT);
  interface->InterfaceClassGuid = GUID_DEVINTERFACE_COMPORT;
  interface->Flags = 0;
  // Reserved carries the device's position on to SetupDiGetDeviceInterfaceDetailA.
  interface->Reserved = index;
  return true;
}

bool SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* interface, char* devicePath,
                                      uint32_t size, uint32_t* required, SP_DEVINFO_DATA* device) {
  const std::shared_ptr<DeviceInfoSet> open = OpenSet(set);
  if (!open) return false;
  if (interface == nullptr) return FailWith(EINVAL);
  const SetupDevice* found = DeviceOf(*open, interface->Reserved);
  if (found == nullptr) return false;
  if (device != nullptr) {
    device->ClassGuid = GUID_DEVCLASS_PORTS;
    device->DevInst = found->DevInst;
    device->Reserved = interface->Reserved;
  }
  return CopyText(InterfacePath(open->Root, *found), devicePath, size, required);
}

uint32_t CM_Get_Device_ID_List_SizeA(uint32_t* length, const char* id, uint32_t /*flags*/) {
  // Zeroed before the lookup, so a failed lookup leaves a length of 0.
  if (length == nullptr) return CR_FAILURE;
  *length = 0;
  const std::optional<std::string> list = ChildIdList(id);
  if (!list) return CR_NO_SUCH_DEVNODE;
  *length = static_cast<uint32_t>(list->size());
  return CR_SUCCESS;
}

uint32_t CM_Get_Device_ID_ListA(const char* id, char* buffer, uint32_t length, uint32_t /*flags*/) {
  // The list is built again, so the size from the first call must still be enough to hold it.
  const std::optional<std::string> list = ChildIdList(id);
  if (!list) return CR_NO_SUCH_DEVNODE;
  if (buffer == nullptr || length < list->size()) return CR_BUFFER_SMALL;
  std::memcpy(buffer, list->data(), list->size());
  return CR_SUCCESS;
}

int32_t RegOpenDeviceKeyA(const char* path, HKEY* result) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = 0;
  // The path kept in the key is the canonical directory, so QueryDeviceKeyName reports that
  // resolved form.
  const std::optional<fs::path> dir = path != nullptr ? InsideSysfs(path) : std::nullopt;
  if (!dir) return ERROR_FILE_NOT_FOUND;
  *result = static_cast<HKEY>(RegisterHandle(std::make_shared<DeviceKey>(dir->string())));
  return ERROR_SUCCESS;
}

int32_t RegQueryDeviceValueA(HKEY key, const char* valueName, uint32_t* type, uint8_t* data,
                             uint32_t* dataSize) {
  const std::shared_ptr<DeviceKey> open = LookupHandleAs<DeviceKey>(static_cast<THandle>(key));
  if (!open) return ERROR_INVALID_HANDLE;
  // A data buffer is only accepted together with its size.
  if (valueName == nullptr || (data != nullptr && dataSize == nullptr)) return ERROR_INVALID_PARAMETER;
  std::optional<std::string> text;
  if (std::string_view(valueName) == kPortNameValue) {
    // The tty name is the last component of the key's path, such as ttyUSB0.
    std::string portName = PortNameOf(fs::path(open->Path).filename().string());
    if (!portName.empty()) text = std::move(portName);
  } else if (std::strchr(valueName, '/') == nullptr && std::string_view(valueName) != "..") {
    text = ReadAttribute(fs::path(open->Path) / valueName);
  }
  if (!text) return ERROR_FILE_NOT_FOUND;
  // The NUL is counted in the size that is reported.
  text->push_back('\0');
  if (type != nullptr) *type = REG_SZ;
  // With no size pointer, only the type is reported. With a null data pointer, the required size
  // is stored and the call succeeds. For example, "0x12d1" needs 7, and a *dataSize of 4 becomes 7
  // with ERROR_MORE_DATA.
  if (dataSize == nullptr) return ERROR_SUCCESS;
  const auto size = static_cast<uint32_t>(text->size());
  const bool fits = *dataSize >= size;
  *dataSize = size;
  if (data == nullptr) return ERROR_SUCCESS;
  if (!fits) return ERROR_MORE_DATA;
  std::memcpy(data, text->data(), size);
  return ERROR_SUCCESS;
}

int32_t RegCloseDeviceKey(HKEY key) {
  // Looking the handle up as a DeviceKey first means that only device keys are closed here.
  if (!LookupHandleAs<DeviceKey>(static_cast<THandle>(key))) return ERROR_INVALID_HANDLE;
  CloseHandle(static_cast<THandle>(key));
  return ERROR_SUCCESS;
}

bool QueryDeviceKeyName(HKEY key, std::string& name) {
  const std::shared_ptr<DeviceKey> open = LookupHandleAs<DeviceKey>(static_cast<THandle>(key));
  if (!open) return FailWith(EBADF);
  name = open->Path;
  return true;
}

}  // namespace gsm
