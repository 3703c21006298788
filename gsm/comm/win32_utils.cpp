/*
 * Wraps port work on the platform's comm calls: opening by COM number through the port map, and
 * blocking or unwaited transfers that use an OVERLAPPED record only to hold their result. It also
 * formats error texts and port names and finds the texts of compiled-in resources.
 */
#include "gsm/comm/win32_utils.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include "gsm/comm/embedded_resources.h"
#include "gsm/platform/com_port_map.h"
#include "gsm/platform/comm_api.h"
#include "gsm/platform/format.h"
#include "gsm/platform/last_error.h"
#include "gsm/platform/str_utils.h"

namespace gsm {
namespace {

void ClearTransferRecord(OVERLAPPED& overlapped) {
  overlapped.Internal = 0;
  overlapped.InternalHigh = 0;
  overlapped.Offset = 0;
  overlapped.OffsetHigh = 0;
}

}  // namespace

std::string LastErrorText() {
  char buffer[256];
  std::string text = strerror_r(GetLastError(), buffer, sizeof buffer);
  // Trims trailing spaces, control characters and full stops: "Timed out.\n" gives "Timed out".
  while (!text.empty() && (static_cast<unsigned char>(text.back()) <= 32 || text.back() == '.'))
    text.pop_back();
  return text;
}

std::string ComPortName(uint32_t portNumber) {
  return Format("COM%u", {portNumber});
}

uintptr_t ForegroundWindowHandle() {
  return 0;
}

THandle OpenComPort(uint32_t portNumber) {
  const std::optional<ComPortMap> map = ReadComPortMap();
  // Without a map the iterator stays default and is never used, since !map is tested first.
  const auto port = map ? map->find(portNumber) : ComPortMap::const_iterator();
  if (!map || port == map->end()) {
    SetLastError(ENOENT);
    return INVALID_HANDLE_VALUE;
  }
  return OpenSerialDevice(port->second);
}

bool WriteOverlappedWait(THandle handle, const void* buffer, uint32_t count, OVERLAPPED& overlapped) {
  ClearTransferRecord(overlapped);
  uint32_t written = 0;
  const bool ok = WriteComm(handle, buffer, count, written);
  // InternalHigh carries the count written, failure included.
  overlapped.InternalHigh = written;
  return ok;
}

bool WriteOverlappedNoWait(THandle handle, const void* buffer, uint32_t count, OVERLAPPED& overlapped) {
  ClearTransferRecord(overlapped);
  return WriteCommNoWait(handle, buffer, count);
}

bool ReadOverlappedWait(THandle handle, void* buffer, uint32_t count, OVERLAPPED& overlapped,
                        uint32_t& bytesRead) {
  ClearTransferRecord(overlapped);
  const bool ok = ReadComm(handle, buffer, count, bytesRead);
  overlapped.InternalHigh = bytesRead;
  return ok;
}

bool CancelPortIo(THandle handle) {
  return CancelCommIo(handle);
}

std::string LoadResourceText(const std::string& name) {
  // The table ends at an entry without a name; a match returns Size bytes of Data, which may hold
  // NULs.
  for (const EmbeddedResource* resource = EmbeddedResources(); resource->Name != nullptr; ++resource) {
    if (SameText(resource->Name, name)) {
      return std::string(reinterpret_cast<const char*>(resource->Data), resource->Size);
    }
  }
  return "";
}

}  // namespace gsm
