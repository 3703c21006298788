/*
 * Imitates the read side of the Windows registry over the COM port map. Opening the SERIALCOMM key
 * takes a snapshot of its values and registers it in the handle table. The values are the injected
 * ones while a test has set them, otherwise they are built from the port map. Enumeration and
 * queries read that snapshot through the handle, and closing the key removes it from the table.
 * Every call answers with a Windows error code.
 */
#include "gsm/platform/registry.h"

#include <strings.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gsm/platform/com_port_map.h"
#include "gsm/platform/handle_table.h"
#include "gsm/platform/mutex.h"

namespace gsm {
namespace {

// The outer optional of injection tells "nothing injected" apart from an injected nullopt, which
// makes the key fail to open.
struct Injection {
  std::optional<std::vector<RegistryValue>> Values;
};

Mutex injectionMutex;
std::optional<Injection> injection GSM_GUARDED_BY(injectionMutex);

// An open key: the values as they were when it was opened; nothing changes under an enumeration.
class RegistryKey : public HandleObject {
 public:
  explicit RegistryKey(std::vector<RegistryValue> values) : Values(std::move(values)) {}
  // Const after construction, so every holder of the shared object reads the same list.
  const std::vector<RegistryValue> Values;
};

// The device path a map entry resolves to; a by-id link names the kernel's /dev/ttyUSB0.
std::string KernelDevicePath(const std::string& path) {
  char resolved[PATH_MAX];
  // When realpath fails, for example because the link is gone, the path from the map is used
  // unchanged.
  return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

std::vector<RegistryValue> SerialCommValues(const ComPortMap& map) {
  std::vector<RegistryValue> values;
  for (const auto& [number, path] : map) {
    // Port 3 gives "COM3" plus its NUL, five bytes in all.
    std::string data = "COM" + std::to_string(number);
    data.push_back('\0');
    values.push_back({KernelDevicePath(path), REG_SZ, std::move(data)});
  }
  return values;
}

// The key's values when it opens: injected ones while a test set them, else the port map's; nullopt
// when the key does not open.
std::optional<std::vector<RegistryValue>> SerialCommSnapshot() {
  {
    MutexLock lock(injectionMutex);
    // Returns the injected values as they are, so an injected nullopt stops the key from opening.
    if (injection) return injection->Values;
  }
  const std::optional<ComPortMap> map = ReadComPortMap();
  if (!map) return std::nullopt;
  return SerialCommValues(*map);
}

std::shared_ptr<RegistryKey> OpenKey(HKEY key) {
  // HKEY_LOCAL_MACHINE is a root key and is never in the handle table. A handle that is open but
  // is not a RegistryKey also gives null here, through the dynamic cast.
  if (key == HKEY_LOCAL_MACHINE) return nullptr;
  return LookupHandleAs<RegistryKey>(static_cast<THandle>(key));
}

int32_t CopyData(const RegistryValue& value, uint32_t* type, uint8_t* data, uint32_t* dataSize) {
  if (data != nullptr && dataSize == nullptr) return ERROR_INVALID_PARAMETER;
  if (type != nullptr) *type = value.Type;
  if (dataSize == nullptr) return ERROR_SUCCESS;
  const auto size = static_cast<uint32_t>(value.Data.size());
  // fits is taken before *dataSize is overwritten, and the needed size is reported on success and
  // on ERROR_MORE_DATA alike. For example, "COM3" with its NUL and a 4-byte buffer: *dataSize
  // becomes 5 and the call answers ERROR_MORE_DATA.
  const bool fits = *dataSize >= size;
  *dataSize = size;
  if (data == nullptr) return ERROR_SUCCESS;
  if (!fits) return ERROR_MORE_DATA;
  std::memcpy(data, value.Data.data(), size);
  return ERROR_SUCCESS;
}

}  // namespace

int32_t RegOpenKeyExA(HKEY key, const char* subKey, uint32_t /*options*/, REGSAM /*desired*/, HKEY* result) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = 0;
  // An open key has no subkeys, so this is not found; a number that is not an open key is an
  // invalid handle.
  if (key != HKEY_LOCAL_MACHINE) return OpenKey(key) ? ERROR_FILE_NOT_FOUND : ERROR_INVALID_HANDLE;
  if (subKey == nullptr || strcasecmp(subKey, kSerialCommKey) != 0) return ERROR_FILE_NOT_FOUND;
  std::optional<std::vector<RegistryValue>> values = SerialCommSnapshot();
  if (!values) return ERROR_FILE_NOT_FOUND;
  *result = static_cast<HKEY>(RegisterHandle(std::make_shared<RegistryKey>(std::move(*values))));
  return ERROR_SUCCESS;
}

int32_t RegEnumValueA(HKEY key, uint32_t index, char* name, uint32_t* nameLength, uint32_t* /*reserved*/,
                      uint32_t* type, uint8_t* data, uint32_t* dataSize) {
  // The shared pointer keeps the snapshot alive even if another thread closes the key during the
  // call.
  const std::shared_ptr<RegistryKey> open = OpenKey(key);
  if (!open) return ERROR_INVALID_HANDLE;
  if (name == nullptr || nameLength == nullptr) return ERROR_INVALID_PARAMETER;
  if (index >= open->Values.size()) return ERROR_NO_MORE_ITEMS;
  const RegistryValue& value = open->Values[index];
  // The name needs room for its NUL, so a 12-character name needs a nameLength of at least 13.
  if (value.Name.size() + 1 > *nameLength) return ERROR_MORE_DATA;
  const int32_t result = CopyData(value, type, data, dataSize);
  if (result != ERROR_SUCCESS) return result;
  // The name is copied only after the data succeeded, so on ERROR_MORE_DATA the name buffer is
  // left alone, although the type and size may already be written.
  std::memcpy(name, value.Name.c_str(), value.Name.size() + 1);
  *nameLength = static_cast<uint32_t>(value.Name.size());
  return ERROR_SUCCESS;
}

int32_t RegQueryValueExA(HKEY key, const char* valueName, uint32_t* /*reserved*/, uint32_t* type,
                         uint8_t* data, uint32_t* dataSize) {
  const std::shared_ptr<RegistryKey> open = OpenKey(key);
  if (!open) return ERROR_INVALID_HANDLE;
  // A null value name is looked up as the empty name.
  const char* wanted = valueName != nullptr ? valueName : "";
  for (const RegistryValue& value : open->Values) {
    if (strcasecmp(value.Name.c_str(), wanted) == 0) return CopyData(value, type, data, dataSize);
  }
  return ERROR_FILE_NOT_FOUND;
}

void InjectSerialCommValues(std::optional<std::vector<RegistryValue>> values) {
  MutexLock lock(injectionMutex);
  // Replaces any earlier injection.
  injection = Injection{std::move(values)};
}

void ClearSerialCommValues() {
  MutexLock lock(injectionMutex);
  injection.reset();
}

int32_t RegCloseKey(HKEY key) {
  // The root key is never opened, so closing it succeeds and does nothing.
  if (key == HKEY_LOCAL_MACHINE) return ERROR_SUCCESS;
  // The check goes through OpenKey, so a handle of another kind of device object is refused here
  // and is not closed through this call.
  if (!OpenKey(key)) return ERROR_INVALID_HANDLE;
  CloseHandle(static_cast<THandle>(key));
  return ERROR_SUCCESS;
}

}  // namespace gsm
