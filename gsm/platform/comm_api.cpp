#include "gsm/platform/comm_api.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>

#include "gsm/platform/last_error.h"
#include "gsm/platform/serial_device.h"

namespace gsm {
namespace {

std::shared_ptr<SerialDevice> Device(THandle file) {
  std::shared_ptr<SerialDevice> device = LookupHandleAs<SerialDevice>(file);
  if (!device) SetLastError(EBADF);
  return device;
}

// Lets a blocking call notice that its handle was closed under it.
auto StillOpen(THandle file) {
  return [file] { return LookupHandle(file) != nullptr; };
}

bool IsComName(const char* name) {
  if (name == nullptr || strncasecmp(name, "COM", 3) != 0 || name[3] == '\0' || name[3] == '0') return false;
  for (const char* p = name + 3; *p != '\0'; ++p) {
    if (std::isdigit(static_cast<unsigned char>(*p)) == 0) return false;
  }
  return true;
}

}  // namespace

THandle OpenSerialDevice(const std::string& path) {
  std::shared_ptr<SerialDevice> device = SerialDevice::Open(path);
  return device ? RegisterHandle(std::move(device)) : INVALID_HANDLE_VALUE;
}

bool SetCommState(THandle file, const DCB& dcb) {
  auto device = Device(file);
  return device && device->SetState(dcb);
}

bool GetCommState(THandle file, DCB& dcb) {
  auto device = Device(file);
  if (!device) return false;
  dcb = device->State();
  return true;
}

bool SetupComm(THandle file, uint32_t inQueue, uint32_t outQueue) {
  auto device = Device(file);
  if (!device) return false;
  device->SetQueueSizes(inQueue, outQueue);
  return true;
}

bool SetCommTimeouts(THandle file, const COMMTIMEOUTS& timeouts) {
  auto device = Device(file);
  if (!device) return false;
  device->SetTimeouts(timeouts);
  return true;
}

bool GetCommTimeouts(THandle file, COMMTIMEOUTS& timeouts) {
  auto device = Device(file);
  if (!device) return false;
  timeouts = device->Timeouts();
  return true;
}

bool ClearCommError(THandle file, uint32_t* errors, COMSTAT* stat) {
  auto device = Device(file);
  return device && device->ClearError(errors, stat);
}

bool PurgeComm(THandle file, uint32_t flags) {
  auto device = Device(file);
  return device && device->Purge(flags);
}

bool EscapeCommFunction(THandle file, uint32_t function) {
  auto device = Device(file);
  return device && device->Escape(function);
}

bool GetCommModemStatus(THandle file, uint32_t& modemStatus) {
  auto device = Device(file);
  return device && device->ModemStatus(modemStatus);
}

bool SetCommMask(THandle file, uint32_t eventMask) {
  auto device = Device(file);
  if (!device) return false;
  device->SetMask(eventMask);
  return true;
}

bool GetCommMask(THandle file, uint32_t& eventMask) {
  auto device = Device(file);
  if (!device) return false;
  eventMask = device->Mask();
  return true;
}

bool WaitCommEvent(THandle file, uint32_t& eventMask) {
  eventMask = 0;
  auto device = Device(file);
  return device && device->WaitEvent(eventMask, StillOpen(file));
}

bool WakeCommEvent(THandle file) {
  auto device = Device(file);
  if (!device) return false;
  device->Wake();
  return true;
}

bool GetDefaultCommConfig(const char* name, COMMCONFIG* config, uint32_t* size) {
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
  written = 0;
  auto device = Device(file);
  return device && device->Write(buffer, count, written, StillOpen(file));
}

bool WriteCommNoWait(THandle file, const void* buffer, uint32_t count) {
  auto device = Device(file);
  return device && device->WriteNoWait(buffer, count);
}

bool ReadComm(THandle file, void* buffer, uint32_t count, uint32_t& got) {
  got = 0;
  auto device = Device(file);
  return device && device->Read(buffer, count, got, StillOpen(file));
}

bool CancelCommIo(THandle file) {
  auto device = Device(file);
  if (!device) return false;
  device->CancelThreadWrites();
  return true;
}

}  // namespace gsm
