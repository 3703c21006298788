#pragma once

#include <cstdint>
#include <string>

#include "gsm/comm/custom_comm.h"

namespace gsm {

// A serial port addressed by its COM number.
class TvqCustomSerialComm : public TvqCustomComm {
 public:
  static constexpr uint32_t kDefaultBaudRate = 19200;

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
