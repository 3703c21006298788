#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace gsm {

// The few registry calls the port list is read through, with Windows' semantics: results are Windows error
// codes (not the thread's last error), names and data go into caller buffers whose sizes travel in and out.
// The only key is HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM, a read-only view of the COM port map
// taken when the key is opened: one REG_SZ value per port in ascending COM order, named after the kernel
// device path and holding "COMn" with its terminating NUL.
using HKEY = uintptr_t;
using REGSAM = uint32_t;

inline constexpr HKEY HKEY_CURRENT_USER = 0x80000001u;
inline constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;

inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_READ = 0x20019;

inline constexpr uint32_t REG_SZ = 1;
inline constexpr uint32_t REG_BINARY = 3;

inline constexpr int32_t ERROR_SUCCESS = 0;
inline constexpr int32_t ERROR_FILE_NOT_FOUND = 2;
inline constexpr int32_t ERROR_ACCESS_DENIED = 5;
inline constexpr int32_t ERROR_INVALID_HANDLE = 6;
inline constexpr int32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr int32_t ERROR_MORE_DATA = 234;
inline constexpr int32_t ERROR_NO_MORE_ITEMS = 259;

inline constexpr const char* kSerialCommKey = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

// Opens a subkey of HKEY_LOCAL_MACHINE for reading. An unreadable port map means the key does not open.
int32_t RegOpenKeyExA(HKEY key, const char* subKey, uint32_t options, REGSAM desired, HKEY* result);

// The value at index: its name (nameLength in: buffer characters with the NUL, out: characters without),
// type, and data (dataSize in: buffer bytes, out: bytes stored or needed). ERROR_MORE_DATA when either
// does not fit, ERROR_NO_MORE_ITEMS past the last value.
int32_t RegEnumValueA(HKEY key, uint32_t index, char* name, uint32_t* nameLength, uint32_t* reserved,
                      uint32_t* type, uint8_t* data, uint32_t* dataSize);

// The value of that name (letter case ignored), with the same buffer rules; ERROR_FILE_NOT_FOUND when absent.
int32_t RegQueryValueExA(HKEY key, const char* valueName, uint32_t* reserved, uint32_t* type, uint8_t* data,
                         uint32_t* dataSize);

int32_t RegCloseKey(HKEY key);

// Closes a key on every way out of the scope that opened it; a device key of the setup calls passes
// RegCloseDeviceKey as close.
class RegKeyCloser {
 public:
  explicit RegKeyCloser(HKEY key, int32_t (*close)(HKEY) = RegCloseKey) : key_(key), close_(close) {}
  ~RegKeyCloser() { close_(key_); }
  RegKeyCloser(const RegKeyCloser&) = delete;
  RegKeyCloser& operator=(const RegKeyCloser&) = delete;

 private:
  HKEY key_;
  int32_t (*close_)(HKEY);
};

// One value of the SERIALCOMM key; Data of a REG_SZ carries its terminating NUL.
struct RegistryValue {
  std::string Name;
  uint32_t Type = REG_SZ;
  std::string Data;
};

// Test seam: while set, the SERIALCOMM key shows these values instead of the COM port map, and
// std::nullopt inside means the key does not open. Reset with ClearSerialCommValues. Values that the port
// map cannot produce ("COMX", a value of another type) are how tests reach the readers' error paths.
void InjectSerialCommValues(std::optional<std::vector<RegistryValue>> values);
void ClearSerialCommValues();

}  // namespace gsm
