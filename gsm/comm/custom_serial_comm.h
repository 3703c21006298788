#pragma once

#include <cstdint>
#include <string>

#include "gsm/comm/custom_comm.h"
#include "gsm/platform/registry.h"

namespace gsm {

// How EnumerateDevices builds the device list: from the port list alone, merged with the device
// information of every known device, or of the present ones only (and then only ports that have one).
enum TvqEnumPorts : uint8_t { epQuickAll, epFullInfo, epFullPresent };

// A serial port addressed by its COM number.
class TvqCustomSerialComm : public TvqCustomComm {
 public:
  static constexpr uint32_t kDefaultBaudRate = 19200;

  TvqCustomSerialComm();
  ~TvqCustomSerialComm() override { Shutdown(); }

  TvqEnumPorts EnumPorts = epQuickAll;

  uint16_t ComPortNo() const { return comPortNo_; }
  // Closes the port, stores the number, restores Active (reopening on the new number) and tells the
  // processors the port changed - also when the number stays the same.
  void SetComPortNo(uint16_t value);
  TComPort ComPort() const;
  void SetComPort(TComPort value);

  std::string GetDeviceName() const override;
  int IndexOfCurrentDevice() override;
  void EnumerateDevices() override;
  void DevicesChanged() override;
  void SelectDevice(int Index) override;

  // The port number, line settings and time-outs as one stored value under the caller's key and name.
  virtual void SaveConfig(HKEY RootKey, const std::string& Key, const std::string& ValueName);
  virtual void LoadConfig(HKEY RootKey, const std::string& Key, const std::string& ValueName);
  // The identification text an external Plug and Play device sends after the DTR/RTS sequence, or "".
  virtual void ReadPnPId(std::string& Id);
  // Raises DTR and looks for the device's DSR on the open port.
  virtual void TestConnection();

 protected:
  THandle OpenHandle() override;

 private:
  // Both probes: the buffers purged, DTR on and RTS off; false (after the fatal error) when DSR does not
  // follow.
  bool DeviceRaisesDsr();
  std::string ReadIdentification();

  uint16_t comPortNo_ = 1;
};

// The port component the library core creates; it adds no behaviour.
class TvqComm : public TvqCustomSerialComm {
 public:
  ~TvqComm() override { Shutdown(); }
};

}  // namespace gsm
