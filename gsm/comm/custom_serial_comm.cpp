#include "gsm/comm/custom_serial_comm.h"

#include "gsm/comm/win32_utils.h"
#include "gsm/platform/comm_api.h"

namespace gsm {
namespace {
constexpr uint16_t kHighestNamedPort = 8;
}

TvqCustomSerialComm::TvqCustomSerialComm() {
  SetLogPrefix("Comm: ");
  // The flag bits and characters that ApplyDCB leaves alone come from the system's default configuration.
  uint32_t size = sizeof(COMMCONFIG);
  COMMCONFIG defaults;
  if (GetDefaultCommConfig("COM1", &defaults, &size)) {
    MutableCommConfig() = defaults;
  }
  MutableCommConfig().dwSize = sizeof(COMMCONFIG);
  MutableDcb().DCBlength = sizeof(DCB);
  SetComPort(cpCOM1);
  SetBaudRate(kDefaultBaudRate);
  SetByteSize(8);
  SetParity(pNone);
  SetStopBits(sbOne);
  SetStreamProtocol(spHardware);
  SetEventChar('\0');
}

void TvqCustomSerialComm::SetComPortNo(uint16_t value) {
  const bool wasActive = Active();
  SetActive(false);
  comPortNo_ = value;
  SetActive(wasActive);
  Notify(kNotifyDevicesChanged);
}

TComPort TvqCustomSerialComm::ComPort() const {
  return comPortNo_ >= 1 && comPortNo_ <= kHighestNamedPort ? static_cast<TComPort>(comPortNo_ - 1) : cpCOMxx;
}

void TvqCustomSerialComm::SetComPort(TComPort value) {
  if (value != cpCOMxx) SetComPortNo(static_cast<uint16_t>(value + 1));
}

std::string TvqCustomSerialComm::GetDeviceName() const {
  return ComPortName(comPortNo_);
}

int TvqCustomSerialComm::IndexOfCurrentDevice() {
  return IndexOfPort(comPortNo_);
}

// The device list of the port is filled by port discovery.
void TvqCustomSerialComm::EnumerateDevices() {}

THandle TvqCustomSerialComm::OpenHandle() {
  return OpenComPort(comPortNo_);
}

}  // namespace gsm
