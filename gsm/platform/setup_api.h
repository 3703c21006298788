#pragma once

#include <cstdint>
#include <string>

#include "gsm/platform/handle_table.h"
#include "gsm/platform/registry.h"

namespace gsm {

// The few device-setup calls the port component's device list is built with, answered from sysfs with
// Windows' call shapes. The system's serial devices are the ttys of /sys/class/tty that a device drives;
// they form the ports class and carry the COM-port interface, and every other class or interface is empty.
// Failures answer false with an errno value as the thread's last error; ENOBUFS means a buffer was too
// small and the required size was stored.

struct GUID {
  uint32_t Data1 = 0;
  uint16_t Data2 = 0;
  uint16_t Data3 = 0;
  uint8_t Data4[8] = {};
  bool operator==(const GUID&) const = default;
};

inline constexpr GUID GUID_DEVINTERFACE_MODEM = {
    0x2C7089AA, 0x2E0E, 0x11D1, {0xB1, 0x14, 0x00, 0xC0, 0x4F, 0xC2, 0xAA, 0xE4}};
inline constexpr GUID GUID_DEVINTERFACE_COMPORT = {
    0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};
inline constexpr GUID GUID_DEVINTERFACE_SERENUM_BUS_ENUMERATOR = {
    0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
inline constexpr GUID GUID_DEVCLASS_PORTS = {
    0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
inline constexpr GUID GUID_DEVCLASS_INFRARED = {
    0x6BDD1FC5, 0x810F, 0x11D0, {0xBE, 0xC7, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F}};
inline constexpr GUID GUID_DEVCLASS_ADAPTER = {
    0x4D36E964, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
inline constexpr GUID GUID_DEVCLASS_BLUETOOTH = {
    0xE0CBF06C, 0xCD8B, 0x4647, {0xBB, 0x8A, 0x26, 0x3B, 0x43, 0xF0, 0xF9, 0x74}};
inline constexpr GUID GUID_DEVCLASS_MODEM = {
    0x4D36E96D, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
inline constexpr GUID GUID_DEVCLASS_MULTIFUNCTION = {
    0x4D36E971, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
inline constexpr GUID GUID_DEVCLASS_MULTIPORTSERIAL = {
    0x50906CB8, 0xBA12, 0x11D1, {0xBF, 0x5D, 0x00, 0x00, 0xF8, 0x05, 0xF5, 0x30}};
inline constexpr GUID GUID_DEVCLASS_LEGACYDRIVER = {
    0x8ECC055D, 0x047F, 0x11D1, {0xA5, 0x37, 0x00, 0x00, 0xF8, 0x75, 0x3E, 0xD1}};

using HDEVINFO = THandle;

inline constexpr uint32_t DIGCF_PRESENT = 0x02;
inline constexpr uint32_t DIGCF_ALLCLASSES = 0x04;
inline constexpr uint32_t DIGCF_DEVICEINTERFACE = 0x10;

// Device registry properties and what they hold here.
inline constexpr uint32_t SPDRP_DEVICEDESC = 0;                    // the USB product string
inline constexpr uint32_t SPDRP_SERVICE = 4;                       // the driver's kernel module
inline constexpr uint32_t SPDRP_DRIVER = 9;                        // the driver's name
inline constexpr uint32_t SPDRP_MFG = 11;                          // the USB manufacturer string
inline constexpr uint32_t SPDRP_PHYSICAL_DEVICE_OBJECT_NAME = 14;  // the tty's device node

inline constexpr uint32_t DICS_FLAG_GLOBAL = 1;
inline constexpr uint32_t DIREG_DEV = 1;

inline constexpr uint32_t CM_GETIDLIST_FILTER_REMOVALRELATIONS = 8;
inline constexpr uint32_t CM_GETIDLIST_FILTER_BUSRELATIONS = 32;
inline constexpr uint32_t CR_SUCCESS = 0;
inline constexpr uint32_t CR_FAILURE = 0x13;
inline constexpr uint32_t CR_BUFFER_SMALL = 0x1A;
inline constexpr uint32_t CR_NO_SUCH_DEVNODE = 0x0D;

// One device of a set; Reserved is its position in the set.
struct SP_DEVINFO_DATA {
  uint32_t cbSize = sizeof(SP_DEVINFO_DATA);
  GUID ClassGuid;
  uint32_t DevInst = 0;  // the tty's device number, major << 20 | minor
  uintptr_t Reserved = 0;
};

// One interface of a device of a set; Reserved is the device's position in the set.
struct SP_DEVICE_INTERFACE_DATA {
  uint32_t cbSize = sizeof(SP_DEVICE_INTERFACE_DATA);
  GUID InterfaceClassGuid;
  uint32_t Flags = 0;
  uintptr_t Reserved = 0;
};

// True when the system's device information can be read (sysfs has its tty class).
bool SetupApiAvailable();

// A snapshot of the devices of a setup class (classGuid, or every class with DIGCF_ALLCLASSES) or, with
// DIGCF_DEVICEINTERFACE, of the devices with that interface. Without DIGCF_PRESENT it also holds the ports
// that are known but have no hardware behind them (a UART whose chip was not found). INVALID_HANDLE_VALUE
// when sysfs cannot be read.
HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, const char* enumerator, uintptr_t parent,
                              uint32_t flags);
bool SetupDiDestroyDeviceInfoList(HDEVINFO set);
bool SetupDiEnumDeviceInfo(HDEVINFO set, uint32_t index, SP_DEVINFO_DATA* device);
// A text property with its NUL; ENOENT when the device has none.
bool SetupDiGetDeviceRegistryPropertyA(HDEVINFO set, SP_DEVINFO_DATA* device, uint32_t property,
                                       uint32_t* type, uint8_t* buffer, uint32_t size, uint32_t* required);
// The device's instance id with its NUL: the kernel's path of the device that drives the tty
// ("/devices/pci0000:00/.../ttyUSB0").
bool SetupDiGetDeviceInstanceIdA(HDEVINFO set, SP_DEVINFO_DATA* device, char* buffer, uint32_t size,
                                 uint32_t* required);
// The device's hardware key (see RegQueryDeviceValueA); INVALID_HANDLE_VALUE when it cannot be opened.
HKEY SetupDiOpenDevRegKey(HDEVINFO set, SP_DEVINFO_DATA* device, uint32_t scope, uint32_t profile,
                          uint32_t keyType, REGSAM access);
// The interface at memberIndex, of one device or, with device null, of the whole set.
bool SetupDiEnumDeviceInterfaces(HDEVINFO set, SP_DEVINFO_DATA* device, const GUID* interfaceGuid,
                                 uint32_t memberIndex, SP_DEVICE_INTERFACE_DATA* interface);
// The interface's device path with its NUL: the link udev makes under /dev/serial/by-id for a USB port,
// else the tty's node. The device record, when given, is filled even when the buffer is too small.
bool SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* interface, char* devicePath,
                                      uint32_t size, uint32_t* required, SP_DEVINFO_DATA* device);

// The instance ids of the devices right below the one with this id, each with its NUL, and a final NUL;
// the length counts characters. Bus and removal relations are the same here: what hangs below a device
// goes with it. An id that leads outside the sysfs tree names no device.
uint32_t CM_Get_Device_ID_List_SizeA(uint32_t* length, const char* id, uint32_t flags);
uint32_t CM_Get_Device_ID_ListA(const char* id, char* buffer, uint32_t length, uint32_t flags);

// A hardware key is the tty's sysfs directory; a path that leads outside the sysfs tree opens nothing. Its
// values are its attribute files as REG_SZ texts (up to the first line end) and "PortName", the COM name the
// port map gives the tty. Results are Windows error codes, with the registry view's buffer rules.
int32_t RegOpenDeviceKeyA(const char* path, HKEY* result);
int32_t RegQueryDeviceValueA(HKEY key, const char* valueName, uint32_t* type, uint8_t* data,
                             uint32_t* dataSize);
int32_t RegCloseDeviceKey(HKEY key);
// The key's full name: its sysfs path.
bool QueryDeviceKeyName(HKEY key, std::string& name);

}  // namespace gsm
