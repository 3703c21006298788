/*
 * Implements Win32-style serial calls over SerialDevice objects kept in the handle registry. Each
 * call finds its device through WithDevice, which sets EBADF and fails for an unknown handle and
 * otherwise forwards to one SerialDevice method. Blocking calls also get StillOpen, a check that
 * the handle is still registered, so they can end when the handle is closed meanwhile.
 * GetDefaultCommConfig needs no device: it checks only the name and the buffer size.
 */
#include "gsm/platform/comm_api.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <type_traits>

#include "gsm/platform/last_error.h"
#include "gsm/platform/serial_device.h"

namespace gsm {
namespace {

// Looks the handle's device up (EBADF when the handle is no open serial device) and runs the call on it;
// a call that answers nothing succeeds.
template <typename Call>
bool WithDevice(THandle file, Call&& call) {
  // Holding the shared_ptr keeps the device alive for the whole call, even if its handle is closed
  // meanwhile.
  std::shared_ptr<SerialDevice> device = LookupHandleAs<SerialDevice>(file);
  if (!device) {
    SetLastError(EBADF);
    return false;
  }
  // A call that returns nothing counts as success.
  if constexpr (std::is_void_v<std::invoke_result_t<Call, SerialDevice&>>) {
    call(*device);
    return true;
  } else {
    return call(*device);
  }
}

// Lets a blocking call notice that its handle was closed under it.
auto StillOpen(THandle file) {
  // The lookup runs again on each check rather than being cached.
  return [file] { return LookupHandle(file) != nullptr; };
}

bool IsComName(const char* name) {
  // Accepts "COM" in any case followed by one or more digits with no leading zero: "com3" and
  // "COM12" pass, while "COM", "COM0" and "COM03" do not.
  if (name == nullptr || strncasecmp(name, "COM", 3) != 0 || name[3] == '\0' || name[3] == '0') return false;
  for (const char* p = name + 3; *p != '\0'; ++p) {
    if (std::isdigit(static_cast<unsigned char>(*p)) == 0) return false;
  }
  return true;
}

}  // namespace

THandle OpenSerialDevice(const std::string& path) {
  std::shared_ptr<SerialDevice> device = SerialDevice::Open(path);
  // A failed open registers nothing.
  return device ? RegisterHandle(std::move(device)) : INVALID_HANDLE_VALUE;
}

bool SetCommState(THandle file, const DCB& dcb) {
  return WithDevice(file, [&](SerialDevice& device) { return device.SetState(dcb); });
}

bool GetCommState(THandle file, DCB& dcb) {
  return WithDevice(file, [&](SerialDevice& device) { dcb = device.State(); });
}

bool SetupComm(THandle file, uint32_t inQueue, uint32_t outQueue) {
  return WithDevice(file, [&](SerialDevice& device) { device.SetQueueSizes(inQueue, outQueue); });
}

bool SetCommTimeouts(THandle file, const COMMTIMEOUTS& timeouts) {
  return WithDevice(file, [&](SerialDevice& device) { device.SetTimeouts(timeouts); });
}

bool GetCommTimeouts(THandle file, COMMTIMEOUTS& timeouts) {
  return WithDevice(file, [&](SerialDevice& device) { timeouts = device.Timeouts(); });
}

bool ClearCommError(THandle file, uint32_t* errors, COMSTAT* stat) {
  return WithDevice(file, [&](SerialDevice& device) { return device.ClearError(errors, stat); });
}

bool PurgeComm(THandle file, uint32_t flags) {
  return WithDevice(file, [&](SerialDevice& device) { return device.Purge(flags); });
}

bool EscapeCommFunction(THandle file, uint32_t function) {
  return WithDevice(file, [&](SerialDevice& device) { return device.Escape(function); });
}

bool GetCommModemStatus(THandle file, uint32_t& modemStatus) {
  return WithDevice(file, [&](SerialDevice& device) { return device.ModemStatus(modemStatus); });
}

bool SetCommMask(THandle file, uint32_t eventMask) {
  return WithDevice(file, [&](SerialDevice& device) { device.SetMask(eventMask); });
}

bool GetCommMask(THandle file, uint32_t& eventMask) {
  return WithDevice(file, [&](SerialDevice& device) { eventMask = device.Mask(); });
}

bool WaitCommEvent(THandle file, uint32_t& eventMask) {
  // Cleared first, so that a bad handle leaves 0.
  eventMask = 0;
  return WithDevice(file, [&](SerialDevice& device) { return device.WaitEvent(eventMask, StillOpen(file)); });
}

bool WakeCommEvent(THandle file) {
  return WithDevice(file, [&](SerialDevice& device) { device.Wake(); });
}

bool GetDefaultCommConfig(const char* name, COMMCONFIG* config, uint32_t* size) {
  // The checks run in order: pointers, then name, then size. A size that is too small is reported
  // only for a valid name, and *size then receives the size needed.
  if (config == nullptr || size == nullptr) {
    SetLastError(EINVAL);
    return false;
  }
  if (!IsComName(name)) {
    SetLastError(ENOENT);
    return false;
  }
  if (*size < sizeof(COMMCONFIG)) {
    *size = sizeof(COMMCONFIG);
    SetLastError(ENOBUFS);
    return false;
  }
  COMMCONFIG defaults;
  defaults.wVersion = 1;
  defaults.dwProviderSubType = PST_RS232;
  defaults.dcb.BaudRate = 9600;
  defaults.dcb.ByteSize = 8;
  defaults.dcb.Flags =
      kDcbBinary | (DTR_CONTROL_ENABLE << kDcbDtrControlShift) | (RTS_CONTROL_ENABLE << kDcbRtsControlShift);
  defaults.dcb.XonChar = 0x11;
  defaults.dcb.XoffChar = 0x13;
  std::memcpy(config, &defaults, sizeof defaults);
  *size = sizeof(COMMCONFIG);
  return true;
}

bool WriteComm(THandle file, const void* buffer, uint32_t count, uint32_t& written) {
  // Zeroed first, so that a bad handle reports nothing written; ReadComm does the same with got.
  written = 0;
  return WithDevice(
      file, [&](SerialDevice& device) { return device.Write(buffer, count, written, StillOpen(file)); });
}

bool WriteCommNoWait(THandle file, const void* buffer, uint32_t count) {
  return WithDevice(file, [&](SerialDevice& device) { return device.WriteNoWait(buffer, count); });
}

bool ReadComm(THandle file, void* buffer, uint32_t count, uint32_t& got) {
  got = 0;
  return WithDevice(file,
                    [&](SerialDevice& device) { return device.Read(buffer, count, got, StillOpen(file)); });
}

bool CancelCommIo(THandle file) {
  // The device call returns nothing, so any open handle gives true.
  return WithDevice(file, [&](SerialDevice& device) { device.CancelThreadWrites(); });
}

}  // namespace gsm
