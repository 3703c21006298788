#pragma once

#include <cstdint>
#include <string>

#include "gsm/comm/custom_comm.h"

namespace gsm {

// How the device list is built: from the system's port list alone, or merged with the device records of
// all or only of the present devices.
enum TvqEnumPorts : uint8_t { epQuickAll = 0, epFullInfo = 1, epFullPresent = 2 };

// A serial port addressed by its COM number.
class TvqCustomSerialComm : public TvqCustomComm {
 public:
  static constexpr uint32_t kDefaultBaudRate = 19200;

  TvqEnumPorts EnumPorts = epQuickAll;

  TvqCustomSerialComm();
  ~TvqCustomSerialComm() override { Shutdown(); }

  uint16_t ComPortNo() const { return comPortNo_; }
  // Closes the port, stores the number, restores Active (reopening on the new number) and tells the
  // processors the port changed - also when the number stays the same.
  void SetComPortNo(uint16_t value);
  TComPort ComPort() const;
  void SetComPort(TComPort value);

  std::string GetDeviceName() const override;
  int IndexOfCurrentDevice() override;
  void EnumerateDevices() override;

 protected:
  THandle OpenHandle() override;

 private:
  uint16_t comPortNo_ = 1;
};

// The port component the library core creates; it adds no behaviour.
class TvqComm : public TvqCustomSerialComm {
 public:
  ~TvqComm() override { Shutdown(); }
};

}  // namespace gsm
